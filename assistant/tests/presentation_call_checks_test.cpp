/*
 * Checks that is_previous_response_not_settled needs both status 409 and the exact code, given
 * either as error.code or as the error string itself.
 */
#include "assistant/chat/ppt_resume/presentation_call_checks.hpp"

#include <gtest/gtest.h>

namespace tarvo::assistant {
namespace {

TEST(PresentationCallChecks, PreviousResponseNotSettled) {
  struct Case {
    std::uint16_t status;
    const char* body;
    bool expected;
  };
  // Both accepted bodies come back with status 400 to show that the body alone is not enough. The
  // remaining rows keep 409 and vary the body: another code, other capitals, the code in the wrong
  // member, and an array or bare string, which must give false and not throw.
  const Case cases[] = {
      {409, R"({"error":{"code":"previous_response_not_settled","message":"..."}})", true},
      {409, R"({"error":"previous_response_not_settled"})", true},
      {400, R"({"error":{"code":"previous_response_not_settled","message":"..."}})", false},
      {400, R"({"error":"previous_response_not_settled"})", false},
      {409, R"({"error":"idempotency_conflict"})", false},
      {409, R"({"error":{"code":"Previous_Response_Not_Settled"}})", false},
      {409, R"({"error":{"message":"previous_response_not_settled"}})", false},
      {409, R"({"code":"previous_response_not_settled"})", false},
      {409, R"({})", false},
      {409, R"(["previous_response_not_settled"])", false},
      {409, R"("previous_response_not_settled")", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_previous_response_not_settled(c.status, nlohmann::json::parse(c.body)), c.expected)
        << c.status << " " << c.body;
}

}  // namespace
}  // namespace tarvo::assistant
