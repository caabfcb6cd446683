/*
 * Checks the context's kernel key and stop token, and that a call, the wait status and the
 * completion check give their fixed answers.
 */
#include "cua/client/turn_client.hpp"

#include <gtest/gtest.h>

namespace tarvo::cua_client {
namespace {

TEST(TurnClient, ContextNamesTheConversationsKernelAndEveryCallIsRefused) {
  std::stop_source stop;
  CuaCallContext context = new_cua_call_context("memory:3", 42, "open the calculator", stop.get_token());
  EXPECT_EQ(context.kernel_key, "memory:3:42");
  stop.request_stop();
  EXPECT_TRUE(context.cancellation.stop_requested());

  // The arguments are well formed, so the refusal cannot be put down to bad input.
  auto result = build_cua_repl_tool(context, {{"code", "await screenshot()"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "computer use is not available yet");
  EXPECT_EQ(begin_model_wait_status(context), nullptr);
  EXPECT_FALSE(cua_unverified_completion_notice(context));
}

}  // namespace
}  // namespace tarvo::cua_client
