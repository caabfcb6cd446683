#pragma once

// Commands as the windows call them: through the dispatcher, with the
// program's writer and its four interface readers over a migrated store of
// the test's own. Without bodies given: the history, widget and layout
// commands.

#include "desktop/commands/chat/chat_ui_commands.hpp"
#include "desktop/commands/dispatcher.hpp"
#include "desktop/commands/chat/history_commands.hpp"
#include "desktop/state/app_state.hpp"
#include "desktop/store/reader_pool.hpp"
#include "desktop/store/shared_store.hpp"
#include "desktop/tests/commands/dispatch_fixture.hpp"
#include "store/connection.hpp"
#include "store/migrate.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tarvo::desktop::testing {

class StoreCommandRig {
 public:
  StoreCommandRig() : StoreCommandRig(bodies()) {}
  explicit StoreCommandRig(CommandBodies bodies) : dispatcher_(fixture_.state(), fixture_.shell(), std::move(bodies)) {
    {
      auto guard = fixture_.state().store.lock();
      if (!guard || !store::migrate_store(**guard)) throw std::runtime_error("cannot migrate the test store");
    }
    open_readers();
  }

  Answer call(std::string name, nlohmann::json args = nlohmann::json::object()) {
    auto answer = fixture_.call(dispatcher_, std::move(name), std::move(args));
    EXPECT_TRUE(answer) << "no answer before the deadline";
    return answer.value_or(Answer{false, "<no answer>"});
  }

  // Hands the call over without waiting for its answer.
  std::future<Answer> send(std::string name, nlohmann::json args = nlohmann::json::object()) {
    auto sent = fixture_.send(dispatcher_, std::move(name), std::move(args));
    if (!sent) throw std::runtime_error("the call could not be delivered");
    return std::move(*sent);
  }

  // The reply of a call that must succeed, parsed.
  nlohmann::json value(std::string name, nlohmann::json args = nlohmann::json::object()) {
    const Answer answer = call(name, std::move(args));
    EXPECT_TRUE(answer.ok) << name << ": " << answer.json;
    return answer.ok ? nlohmann::json::parse(answer.json) : nlohmann::json();
  }

  // Runs `sql` on the writer connection.
  void write(std::string_view sql) {
    auto guard = fixture_.state().store.lock();
    ASSERT_TRUE(guard);
    auto done = (*guard)->connection.execute_batch(sql);
    ASSERT_TRUE(done) << done.error().message();
  }

  template <class Write>
  void with_writer(Write write) {
    auto guard = fixture_.state().store.lock();
    ASSERT_TRUE(guard);
    write(**guard);
  }

  // Closes the writer and the readers and opens them again on the same
  // file, as the next launch of the program would.
  void restart() {
    const std::filesystem::path path = fixture_.state().store.path();
    fixture_.state().ui_readers.reset();
    auto reopened = store::open_store_at(path);
    if (!reopened) throw std::runtime_error(reopened.error().message());
    fixture_.state().store = SharedStore(std::move(*reopened), AfterAbnormalEnd::Recover);
    open_readers();
  }

  AppState& state() { return fixture_.state(); }
  platform::HeadlessShell& shell() { return fixture_.shell(); }
  DispatchFixture& fixture() { return fixture_; }
  Dispatcher& dispatcher() { return dispatcher_; }

 private:
  static CommandBodies bodies() {
    CommandBodies bodies;
    register_history_commands(bodies);
    register_chat_ui_commands(bodies);
    return bodies;
  }

  void open_readers() {
    const std::filesystem::path path = fixture_.state().store.path();
    auto readers = open_ui_reader_connections(path);
    if (!readers) throw std::runtime_error(readers.error());
    fixture_.state().ui_readers = std::make_shared<UiReaderPool>(path, std::move(*readers));
  }

  DispatchFixture fixture_;
  Dispatcher dispatcher_;
};

}  // namespace tarvo::desktop::testing
