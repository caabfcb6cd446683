#pragma once

// The service's side of its input guardian: the child started after the
// hello with the secret of its markers, the thread that reads its reports,
// the markers that make the count current, and the stop sequence when the
// connection ends. The thread is the only writer of the connected flag, the
// activity count and the reported marker; the serving thread reads them.

#include "platform/desktop/input_xtest.hpp"

#include <tl/expected.hpp>

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <memory>
#include <string>

namespace tarvo::cua::service {

struct GuardianReports {
  std::atomic<bool> connected{false};
  std::atomic<std::uint64_t> activity_count{0};
  // The latest marker the guardian reported; waited for under the mutex.
  std::atomic<std::uint64_t> marker{0};
  std::mutex mutex;
  std::condition_variable changed;
};

class InputGuardian {
 public:
  // Starts `program` (this program when empty) with "--input-guardian" and
  // waits at most 3 seconds for its first report.
  static tl::expected<std::unique_ptr<InputGuardian>, std::string> start(const std::string& program = {});
  // Closes the guardian's input, gives it 500 ms to release and exit, and
  // kills it after that.
  ~InputGuardian();
  InputGuardian(const InputGuardian&) = delete;
  InputGuardian& operator=(const InputGuardian&) = delete;

  bool connected() const { return reports_->connected.load(); }
  // The count of the user's input the X server handled before this call:
  // a numbered marker goes to the server and the count is the guardian's
  // report of it (waited for at most 1 s; a marker never reported moves the
  // count, as a lost guardian does).
  std::uint64_t activity_count() const;
  pid_t pid() const { return pid_; }

  // Tells the guardian the key's auto-repeat is off from now on (before it
  // is turned off) or given back (after): the guardian turns back on, at
  // its end, every key still noted off.
  void note_repeat(unsigned keycode, bool off) const;

  // The marker that makes an X connection the service's for the guardian
  // that runs now; empty while none runs. Every connection that injects
  // input sends it before its first event.
  static std::string current_marker();

 private:
  InputGuardian(pid_t pid, int input, std::shared_ptr<GuardianReports> reports, std::string marker,
                std::unique_ptr<platform::XTestInput> markers)
      : pid_(pid), input_(input), reports_(std::move(reports)), marker_(std::move(marker)), markers_(std::move(markers)) {}

  pid_t pid_;
  int input_;
  std::shared_ptr<GuardianReports> reports_;
  std::string marker_;
  // The connection the numbered markers go through, one at a time.
  std::unique_ptr<platform::XTestInput> markers_;
  mutable std::mutex marker_mutex_;
  mutable std::uint64_t markers_sent_ = 0;
  mutable std::uint64_t markers_missed_ = 0;
};

inline constexpr std::string_view kGuardianUnavailable = "X11 input guardian is unavailable on this desktop";
inline constexpr std::string_view kGuardianDisconnected = "X11 input guardian disconnected; stop and reconnect";

}  // namespace tarvo::cua::service
