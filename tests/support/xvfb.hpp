#pragma once

// A private X server for tests that need a display: Xvfb started on a free
// display number (it picks one itself and reports it), stopped with the
// object. Tests that use GTK call it before the toolkit opens a display.

#include <tl/expected.hpp>

#include <sys/types.h>

#include <string>

namespace tarvo::test {

class Xvfb {
 public:
  // Starts the server with one screen of `width` x `height` x 24 bits and
  // waits until it accepts clients (at most 20 s). The server is killed
  // when the calling thread ends, so start it from the thread that runs the
  // tests (the main thread), never from a short-lived helper thread.
  static tl::expected<Xvfb, std::string> start(int width = 1920, int height = 1080);

  Xvfb(Xvfb&& other) noexcept;
  Xvfb& operator=(Xvfb&& other) noexcept;
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb();

  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }

 private:
  Xvfb(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
  void stop();

  pid_t pid_ = -1;
  std::string display_{};
};

// Starts one server for the whole test process and points DISPLAY at it
// (before any thread exists); aborts the process when no server starts.
// For the main() of test executables that need a display.
const Xvfb& start_process_display();

}  // namespace tarvo::test
