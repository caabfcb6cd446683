#include "tools/tarvo-harness/log_watch.hpp"

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <mutex>

namespace tarvo::harness {

namespace {

// Lines no await has taken are kept up to this many, the oldest dropped
// first, so a long run that never awaits does not grow without end.
constexpr std::size_t kKeptLines = 10000;

class WatchSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit WatchSink(std::shared_ptr<LogWatch::Lines> lines) : lines_(std::move(lines)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    {
      std::lock_guard lock(lines_->mutex);
      if (lines_->untaken.size() == kKeptLines) lines_->untaken.pop_front();
      lines_->untaken.emplace_back(msg.payload.data(), msg.payload.size());
    }
    lines_->written.notify_all();
  }
  void flush_() override {}

 private:
  std::shared_ptr<LogWatch::Lines> lines_;
};

}  // namespace

bool log_line_has_message(std::string_view line, std::string_view message) {
  if (!line.starts_with(message)) return false;
  const auto rest = line.substr(message.size());
  if (rest.empty()) return true;
  if (rest.front() != ' ') return false;
  // The next word must be a field, not more words of a longer message.
  const auto field = rest.substr(1, rest.find(' ', 1) - 1);
  const auto equals = field.find('=');
  return equals != std::string_view::npos && equals > 0;
}

LogWatch::LogWatch() : lines_(std::make_shared<Lines>()), sink_(std::make_shared<WatchSink>(lines_)) {}

std::optional<std::string> LogWatch::await(std::string_view message, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(lines_->mutex);
  std::optional<std::string> taken;
  lines_->written.wait_until(lock, deadline, [&] {
    auto found = std::find_if(lines_->untaken.begin(), lines_->untaken.end(),
                              [&](const std::string& line) { return log_line_has_message(line, message); });
    if (found == lines_->untaken.end()) return false;
    taken = std::move(*found);
    lines_->untaken.erase(found);
    return true;
  });
  return taken;
}

}  // namespace tarvo::harness
