/*
 * Tests the checks that decide how a presentation turn goes on after a backend error or a finished
 * call. Two of them recognise one error code each from the HTTP status together with the parsed
 * body; the third looks at the list of calls a response made. All are tried with tables of near
 * misses, since a false match would send the turn down the wrong path.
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
  // A match needs status 409 and the exact code, either in error.code or as a plain string in
  // error. The same text in a message, at the top level or in another letter case does not count.
  // Bodies that are arrays or bare strings must give false instead of throwing.
  const Case cases[] = {
      {409, R"({"error":{"code":"previous_response_not_settled","message":"..."}})", true},
      {409, R"({"error":"previous_response_not_settled"})", true},
      {400, R"({"error":{"code":"previous_response_not_settled","message":"..."}})", false},
      {400, R"({"error":"previous_response_not_settled"})", false},
      {409, R"({"error":"idempotency_conflict"})", false},
      {409, R"({"error":"previous_response_not_found"})", false},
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

TEST(PresentationCallChecks, PreviousResponseNotFoundIsItsOwnCode) {
  struct Case {
    std::uint16_t status;
    const char* body;
    bool expected;
  };
  // The sibling code not_settled must not match here, so the two conditions can be handled apart.
  // A null body is false as well.
  const Case cases[] = {
      {409, R"({"error":{"code":"previous_response_not_found","message":"gone"}})", true},
      {404, R"({"error":{"code":"previous_response_not_found"}})", false},
      {409, R"({"error":{"code":"previous_response_not_settled"}})", false},
      {409, R"({"error":{"message":"previous_response_not_found"}})", false},
      {409, R"(null)", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_previous_response_not_found(c.status, nlohmann::json::parse(c.body)), c.expected)
        << c.status << " " << c.body;
}

TEST(PresentationCallChecks, CompletedPresentationCallIsTheOnlyCall) {
  using nlohmann::json;
  // The two other calls each differ from this one in a single member, status or name, so each
  // negative case isolates one condition.
  const json done = {{"type", "function_call"}, {"name", "create_presentation"}, {"status", "completed"}};
  const json running = {{"type", "function_call"}, {"name", "create_presentation"}, {"status", "in_progress"}};
  const json other = {{"type", "function_call"}, {"name", "read_file"}, {"status", "completed"}};
  struct Case {
    std::vector<json> calls;
    bool expected;
  };
  // One completed create_presentation is the only accepted list. A second call beside it turns the
  // answer to false, and an element that is not an object is tolerated.
  const Case cases[] = {
      {{done}, true},
      {{}, false},
      {{running}, false},
      {{other}, false},
      {{done, other}, false},
      {{json::array()}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_completed_presentation_call(c.calls), c.expected) << json(c.calls);
}

}  // namespace
}  // namespace tarvo::assistant
