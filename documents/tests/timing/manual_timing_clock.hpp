#pragma once

// A timing clock that moves only when the test says so, and the helpers that
// read a turn's log back.

#include "documents/timing/task_timing.hpp"
#include "documents/timing/timing_clock.hpp"
#include "tests/support/temp_dir.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarvo::documents::testing {

// The heartbeat's wait ends when advance() reaches its deadline or a stop
// message arrives. The clock counts waits so a test can tell when the
// heartbeat thread has written its beat (it starts the next wait) or ended.
class ManualTimingClock final : public TimingClock {
 public:
  static constexpr std::chrono::milliseconds kWallStart{1'750'000'000'000};

  std::chrono::steady_clock::time_point monotonic_now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  std::chrono::system_clock::time_point wall_now() override {
    std::lock_guard lock(mutex_);
    return std::chrono::system_clock::time_point(kWallStart) +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ - start_);
  }

  HeartbeatWake wait_until(common::Receiver<HeartbeatStop>& stop,
                           std::chrono::steady_clock::time_point deadline) override {
    {
      std::lock_guard lock(mutex_);
      ++waits_started_;
    }
    changed_.notify_all();
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (now_ >= deadline) return HeartbeatWake::kDeadline;
      }
      // The stop channel has its own wake-up; a short slice lets advance() be
      // seen as well.
      if (stop.recv_for(std::chrono::milliseconds(1)).status != common::RecvStatus::Timeout) {
        {
          std::lock_guard lock(mutex_);
          ++stops_seen_;
        }
        changed_.notify_all();
        return HeartbeatWake::kStopped;
      }
    }
  }

  void advance(std::chrono::nanoseconds step) {
    std::lock_guard lock(mutex_);
    now_ += step;
  }

  // Each returns false when the count is not reached within ten seconds.
  bool wait_for_waits_started(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return waits_started_ >= count; });
  }
  bool wait_for_stops_seen(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return stops_seen_ >= count; });
  }

 private:
  static constexpr std::chrono::seconds kPatience{10};

  std::mutex mutex_;
  std::condition_variable changed_;
  const std::chrono::steady_clock::time_point start_{std::chrono::hours(1000)};
  std::chrono::steady_clock::time_point now_{start_};
  int waits_started_ = 0;
  int stops_seen_ = 0;
};

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> read_raw_lines(const std::filesystem::path& events) {
  std::vector<std::string> lines;
  const std::string text = read_text(events);
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto end = text.find('\n', begin);
    if (end == std::string::npos) {
      lines.push_back(text.substr(begin));  // a line without its line feed shows up as such
      break;
    }
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

inline std::vector<nlohmann::json> read_events(const std::filesystem::path& events) {
  std::vector<nlohmann::json> parsed;
  for (const auto& line : read_raw_lines(events)) parsed.push_back(nlohmann::json::parse(line));
  return parsed;
}

inline std::vector<nlohmann::json> events_named(const std::vector<nlohmann::json>& events, std::string_view name) {
  std::vector<nlohmann::json> found;
  for (const auto& event : events) {
    if (event["event"] == name) found.push_back(event);
  }
  return found;
}

// The events that `body` writes to a turn log that is current on the calling
// thread while it runs; the log is finished and its folder removed after.
inline std::vector<nlohmann::json> events_while(const std::function<void()>& body) {
  const tarvo::testing::TempDir logs;
  auto handle = task_timing_open(logs.path(), "chat", 1, "gpt-test",
                                 {.clock = nullptr, .heartbeat_period = kHeartbeatPeriod,
                                  .submit_diagnostics = [](nlohmann::json) {}});
  {
    auto scope = task_timing_set_current(handle.log());
    body();
  }
  handle.finish("ok");
  return read_events(*task_timing_folder(*handle.log()) / kEventsFileName);
}

// Collects the diagnostics handed over at the end of turns.
struct DiagnosticsCapture {
  std::shared_ptr<std::vector<nlohmann::json>> payloads = std::make_shared<std::vector<nlohmann::json>>();

  DiagnosticsSink sink() const {
    return [payloads = payloads](nlohmann::json payload) { payloads->push_back(std::move(payload)); };
  }
};

}  // namespace tarvo::documents::testing
