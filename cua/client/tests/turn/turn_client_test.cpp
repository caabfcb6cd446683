/*
 * Covers the paths of a turn that end before a kernel is started: making the context, the refusals
 * of a cua_repl call, and the wait status and completion gate while Computer Use is inactive. No
 * test attaches a host.
 */
#include "cua/client/turn/turn_client.hpp"

#include <gtest/gtest.h>

namespace tarvo::cua_client {
namespace {

using nlohmann::json;

TEST(TurnClient, ContextNamesTheConversationsKernelAndFollowsTheTurnsStop) {
  std::stop_source stop;
  CuaCallContext context = new_cua_call_context("memory:3", 42, "open the calculator", stop.get_token());
  EXPECT_EQ(context.kernel_key, "memory:3:42");
  EXPECT_EQ(context.user_request, "open the calculator");
  EXPECT_FALSE(context.stopped());
  // The stop callback holds its own reference to the shared flag, not a pointer to the context, so
  // a stop requested after the move still reaches the moved context.
  CuaCallContext moved = std::move(context);
  stop.request_stop();
  // Reads the flag itself, because stopped() would also be true through the stop token alone.
  EXPECT_TRUE(moved.stop_flag->load());
  EXPECT_EQ(check_cua_stop(moved).error(), "Stopped");
}

TEST(TurnClient, CallsAreCheckedBeforeAnyKernelWork) {
  struct Case {
    const char* name;
    json arguments;
    bool stopped;
    std::string error;
  };
  // The rows also fix the order of the checks: the last has both a stop and a bad argument and
  // must report the stop, and "no host" needs valid code to get as far as the host check.
  const Case cases[] = {
      {"number code", {{"code", 3}}, false, "cua_repl requires JavaScript string in `code`"},
      {"no code", json::object(), false, "cua_repl requires JavaScript string in `code`"},
      {"not an object", json::array({"x"}), false, "cua_repl requires JavaScript string in `code`"},
      {"no host", {{"code", "1"}}, false, "Computer Use requires an attached desktop authorization host"},
      {"stopped first", {{"code", 3}}, true, "Stopped"},
  };
  for (const Case& c : cases) {
    std::stop_source stop;
    CuaCallContext context = new_cua_call_context("memory:1", 7, "task", stop.get_token());
    if (c.stopped) stop.request_stop();
    auto result = build_cua_repl_tool(context, c.arguments);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    // A refused call must leave the turn inactive, or the wait status would start reporting.
    EXPECT_FALSE(context.computer_use_active) << c.name;
  }
}

TEST(TurnClient, WithoutComputerUseNothingIsShownOrChecked) {
  CuaCallContext context = new_cua_call_context("memory:1", 7, "task", {});
  ModelWaitGuard guard = begin_model_wait_status(context);
  EXPECT_EQ(guard.host(), nullptr);
  EXPECT_FALSE(cua_unverified_completion_notice(context));
}

}  // namespace
}  // namespace tarvo::cua_client
