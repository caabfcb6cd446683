#pragma once

// The harness's "await_log" line: lets a script wait for background work by
// the log line it writes when done.
//
//   {"await_log": "continuous reconciler scan complete", "timeout_ms": 5000}
//
// A log line has a message and then fields ("message key=value ..."). Each
// await takes the oldest line with that message that no earlier await took,
// so a line written before the script asked for it is not missed, and two
// awaits of one message need two lines.

#include <spdlog/common.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::harness {

// True when `line` is `message` alone or followed by its fields.
bool log_line_has_message(std::string_view line, std::string_view message);

class LogWatch {
 public:
  LogWatch();

  // The sink to add to the log (common::add_log_sink).
  spdlog::sink_ptr sink() const { return sink_; }

  // The whole text of the line taken; nullopt when none came within `timeout`.
  std::optional<std::string> await(std::string_view message, std::chrono::milliseconds timeout);

  struct Lines {
    std::mutex mutex;
    std::condition_variable written;
    std::deque<std::string> untaken;
  };

 private:
  std::shared_ptr<Lines> lines_;
  spdlog::sink_ptr sink_;
};

}  // namespace tarvo::harness
