#pragma once

// The service's side of its input guardian: the child started after the
// hello, the thread that reads its reports, and the stop sequence when the
// connection ends. The thread is the only writer of the connected flag and
// the activity count; the serving thread reads them.

#include <tl/expected.hpp>

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace tarvo::cua::service {

struct GuardianReports {
  std::atomic<bool> connected{false};
  std::atomic<std::uint64_t> activity_count{0};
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
  // The count once every report the guardian has written is taken in: a
  // report still in the pipe is user input the count does not show yet, so
  // it is waited for (at most 100 ms).
  std::uint64_t activity_count() const;
  pid_t pid() const { return pid_; }

 private:
  InputGuardian(pid_t pid, int input, int reports_pipe, std::shared_ptr<GuardianReports> reports)
      : pid_(pid), input_(input), reports_pipe_(reports_pipe), reports_(std::move(reports)) {}
  bool report_pending() const;

  pid_t pid_;
  int input_;
  int reports_pipe_;  // read by the reader thread, which closes it at the end
  std::shared_ptr<GuardianReports> reports_;
};

inline constexpr std::string_view kGuardianUnavailable = "X11 input guardian is unavailable on this desktop";
inline constexpr std::string_view kGuardianDisconnected = "X11 input guardian disconnected; stop and reconnect";

}  // namespace tarvo::cua::service
