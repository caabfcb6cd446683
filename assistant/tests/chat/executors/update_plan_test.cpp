// update_plan: a non-empty `steps` array comes back unchanged and marked for
// the turn's plan event; anything else is refused with its fixed text.

#include "assistant/chat/executors/update_plan_executor.hpp"

#include "assistant/tests/chat_store_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

class UpdatePlanTest : public testing::ChatStoreTest {};

TEST_F(UpdatePlanTest, StepsComeBackUnchangedOrTheCallIsRefused) {
  struct Case {
    const char* arguments;
    const char* outcome;
  };
  const Case cases[] = {
      {R"({})", "`steps` array required"},
      {R"({"steps":{"step":"a"}})", "`steps` array required"},
      {R"({"steps":"read, then write"})", "`steps` array required"},
      {R"({"steps":null})", "`steps` array required"},
      {R"({"steps":[]})", "`steps` is empty"},
      {R"({"steps":[7]})", R"({"__plan":true,"status":"plan_updated","steps":[7]})"},
      {R"({"steps":[{"status":"in_progress","step":"Read the report","extra":[1,2]}]})",
       R"({"__plan":true,"status":"plan_updated","steps":[{"extra":[1,2],"status":"in_progress","step":"Read the report"}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto result = run_update_plan(connection(), json::parse(c.arguments));
    EXPECT_EQ(result ? result->dump() : result.error(), c.outcome);
  }
}

}  // namespace
}  // namespace tarvo::assistant
