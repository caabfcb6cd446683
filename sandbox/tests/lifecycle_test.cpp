/*
 * Checks that a handler runs with the turn's stop token as its thread's sandbox context, and that
 * the context from before is put back however the handler ends. The context belongs to a thread,
 * so the tests set it directly, run the handler on the same thread and look at it again
 * afterwards. The store is there because handlers take a connection.
 */
#include "sandbox/lifecycle.hpp"

#include "sandbox/thread_context.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace tarvo::sandbox {
namespace {

using nlohmann::json;

class SandboxCancellationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::open_store_at(dir_ / "tarvo.db");
    // A fatal failure in SetUp keeps the test body from running, so connection() is not reached
    // with an empty store_.
    ASSERT_TRUE(opened) << opened.error().message();
    store_.emplace(std::move(*opened));
  }
  // Tests share a thread, and a context left behind would break the one that expects none at its
  // start.
  void TearDown() override { set_thread_sandbox_context(std::nullopt); }

  store::Connection& connection() { return store_->connection; }

  // Declared before store_, so the store is destroyed first, while its folder object still exists.
  testing::TempDir dir_;
  std::optional<store::Store> store_;
};

TEST_F(SandboxCancellationTest, TheHandlerSeesTheTurnsTokenAndTheEarlierContextComesBack) {
  std::stop_source earlier;
  std::stop_source turn;
  set_thread_sandbox_context(earlier.get_token());

  bool seen_turn_token = false;
  json seen_arguments;
  const SandboxedHandler handler = [&](store::Connection&, json arguments) -> tl::expected<json, std::string> {
    seen_arguments = std::move(arguments);
    auto context = thread_sandbox_context();
    // The context shares the turn's stop state: stopping the turn is seen
    // through it.
    seen_turn_token = context && !context->stop_requested();
    // Stopping in the middle of the handler shows that the context is tied to this turn; a token
    // of some other source would stay unstopped.
    turn.request_stop();
    seen_turn_token = seen_turn_token && context->stop_requested();
    return json{{"exit_code", 0}};
  };
  auto output = run_with_sandbox_cancellation(turn.get_token(), handler, connection(), {{"command", "true"}});

  ASSERT_TRUE(output);
  EXPECT_EQ(*output, (json{{"exit_code", 0}}));
  EXPECT_EQ(seen_arguments, (json{{"command", "true"}}));
  EXPECT_TRUE(seen_turn_token);
  auto after = thread_sandbox_context();
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->stop_requested()) << "the earlier context, not the stopped turn's";
  // Two checks identify the restored token: it ignored the turn's stop, and it now follows the
  // earlier source.
  earlier.request_stop();
  EXPECT_TRUE(after->stop_requested());
}

TEST_F(SandboxCancellationTest, AFailingOrThrowingHandlerLeavesTheEarlierContextInPlace) {
  std::stop_source turn;
  const SandboxedHandler fails = [](store::Connection&, json) -> tl::expected<json, std::string> {
    return tl::unexpected(std::string("sandbox refused"));
  };
  auto failed = run_with_sandbox_cancellation(turn.get_token(), fails, connection(), json::object());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "sandbox refused");
  EXPECT_FALSE(thread_sandbox_context()) << "no context before, none after";

  std::stop_source earlier;
  set_thread_sandbox_context(earlier.get_token());
  const SandboxedHandler throws = [](store::Connection&, json) -> tl::expected<json, std::string> {
    EXPECT_TRUE(thread_sandbox_context());
    throw std::runtime_error("handler broke");
  };
  // The exception has to reach the caller unchanged, with the context restored while it passes.
  EXPECT_THROW((void)run_with_sandbox_cancellation(turn.get_token(), throws, connection(), json::object()),
               std::runtime_error);
  auto after = thread_sandbox_context();
  ASSERT_TRUE(after);
  turn.request_stop();
  EXPECT_FALSE(after->stop_requested());
  earlier.request_stop();
  EXPECT_TRUE(after->stop_requested());
}

TEST_F(SandboxCancellationTest, EachThreadHasItsOwnContext) {
  std::stop_source turn;
  set_thread_sandbox_context(turn.get_token());
  // Starts as true, so the false expected below can only come from the other thread having looked;
  // join() orders its write before the read.
  bool other_thread_had_one = true;
  std::thread([&] { other_thread_had_one = thread_sandbox_context().has_value(); }).join();
  EXPECT_FALSE(other_thread_had_one);
  set_thread_sandbox_context(std::nullopt);
  EXPECT_FALSE(thread_sandbox_context());
}

}  // namespace
}  // namespace tarvo::sandbox
