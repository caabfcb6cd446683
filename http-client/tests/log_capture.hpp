#pragma once

// The client's log lines while a test runs: debug level on, a ring of the
// formatted lines beside the real sinks, both put back at the end.

#include "common/logging/logging.hpp"

#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::http_client {

class CapturedLog {
 public:
  explicit CapturedLog(std::size_t capacity = 256)
      : log_(common::logger("tarvo::http_client")),
        previous_level_(log_->level()),
        sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(capacity)) {
    log_->set_level(spdlog::level::debug);
    log_->sinks().push_back(sink_);
  }
  ~CapturedLog() {
    std::erase(log_->sinks(), sink_);
    log_->set_level(previous_level_);
  }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  std::vector<std::string> lines_with(std::string_view text) const {
    std::vector<std::string> found;
    for (auto& line : lines()) {
      if (line.find(text) != std::string::npos) found.push_back(std::move(line));
    }
    return found;
  }

 private:
  std::shared_ptr<spdlog::logger> log_;
  spdlog::level::level_enum previous_level_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace tarvo::http_client
