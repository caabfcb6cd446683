#pragma once

// A dispatcher's surroundings for tests: a store in a private folder, the
// application state over it, and a headless shell whose event loop runs on
// its own thread, where invocations are delivered as the real shell does.

#include "desktop/commands/dispatcher.hpp"
#include "desktop/state/app_state.hpp"
#include "platform/shell/shell_headless.hpp"
#include "tests/support/temp_dir.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace tarvo::desktop::testing {

inline constexpr std::chrono::seconds kAnswerDeadline{20};

struct Answer {
  bool ok = false;
  std::string json;  // the result, or the error written as a JSON string

  bool operator==(const Answer&) const = default;
};

// The error text as the front end receives it: a JSON string.
std::string json_string(std::string_view text);

class DispatchFixture {
 public:
  DispatchFixture();
  ~DispatchFixture();

  AppState& state() { return *state_; }
  platform::HeadlessShell& shell() { return shell_; }

  // Hands the invocation to `dispatcher` on the event-loop thread and waits
  // for its answer; none when it did not come before the deadline.
  std::optional<Answer> call(Dispatcher& dispatcher, std::string name, IpcPayload arguments,
                             std::string window_label = "main");

  // Hands the invocation over without waiting; the answer comes through the
  // future (none when it could not be delivered).
  std::optional<std::future<Answer>> send(Dispatcher& dispatcher, std::string name, IpcPayload arguments,
                                          std::string window_label = "main");

 private:
  tarvo::testing::TempDir dir_;
  platform::HeadlessShell shell_;
  std::unique_ptr<AppState> state_;
  std::thread loop_;
};

}  // namespace tarvo::desktop::testing
