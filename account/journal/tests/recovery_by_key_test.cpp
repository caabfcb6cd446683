#include "account/journal/recovery_by_key.hpp"

#include "account/tests/stand_in_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace tarvo::account {
namespace {

using tarvo::testing::Answer;
using tarvo::testing::Cut;

constexpr std::string_view kToken = "recovery-token";
constexpr std::string_view kKey = "tv-1f-17e2c6a1b2c3d4e5-0";
const std::string kStatusRoute = "/account/requests/by-key/" + std::string(kKey);
// 36 characters with hex digits in both letter cases, so that the accepted id covers upper case
// too. Cases below spoil it by dropping or replacing its first character.
const std::string kIndexId = "0123abcd-4567-89ef-ABCD-0123456789ab";
const std::string kIndexRoute = "/account/request-results/" + kIndexId;
const std::string kResponseRoute = "/responses/resp_1";

// A JSON document of exactly `size` bytes: one string.
std::string json_of_size(std::size_t size) { return "\"" + std::string(size - 2, 'a') + "\""; }

struct Found {
  nlohmann::json value;
};
// The call succeeded but there is nothing to return: the outer result holds and the optional
// inside it is empty.
struct NotFound {};
// The text is compared with the whole error, so a case tells apart failures that differ only in
// their wording.
struct Failed {
  std::string_view text;
};
using LookupOutcome = std::variant<Found, NotFound, Failed>;

class RecoveryByKeyTest : public StandInTest {};

TEST_F(RecoveryByKeyTest, StatusLookupReadsOnlyASuccessfulBodyWithinItsLimit) {
  struct Case {
    const char* name;
    Answer answer;
    LookupOutcome expected;
  };
  // Of the refusals here only 404 means that the key is unknown; 403 and 500 leave the question
  // open and are errors. The limit counts the raw body, quotes included: a document of exactly
  // kRequestStatusLimit bytes is accepted and yields a string two characters shorter, and one more
  // byte is refused. Blank space may surround the JSON value, but a second value after it makes
  // the body invalid.
  const Case cases[] = {
      {"found", {.body = R"({"status":"settled","stored":true})"}, Found{{{"status", "settled"}, {"stored", true}}}},
      {"any JSON value", {.status = 202, .body = " [1] \n"}, Found{nlohmann::json::array({1})}},
      {"unknown key", {.status = 404, .body = R"({"error":"not_found"})"}, NotFound{}},
      {"forbidden", {.status = 403}, Failed{kOriginalRequestNotVerified}},
      {"server error", {.status = 500, .body = "{}"}, Failed{kOriginalRequestNotVerified}},
      // The body of a refusal is never read, however large it is.
      {"large refusal", {.status = 500, .body = std::string(3 << 20, 'x')}, Failed{kOriginalRequestNotVerified}},
      {"exactly the limit", {.body = json_of_size(kRequestStatusLimit)},
       Found{std::string(kRequestStatusLimit - 2, 'a')}},
      {"one byte over", {.body = json_of_size(kRequestStatusLimit + 1)}, Failed{kRequestStatusTooLarge}},
      {"not JSON", {.body = "<html>"}, Failed{kInvalidRequestStatus}},
      {"trailing text", {.body = "{} {}"}, Failed{kInvalidRequestStatus}},
      {"broken body", {.body = R"({"status":"settled","padding":"0123456789"})", .cut = Cut::kMidBody},
       Failed{kIncompleteRequestStatus}},
      {"no answer", {.cut = Cut::kBeforeHead}, Failed{kCannotCheckOriginalRequest}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend().queue_answer("GET", kStatusRoute, c.answer);
    auto outcome = fetch_request_result_by_key(kToken, kKey);
    if (const auto* found = std::get_if<Found>(&c.expected)) {
      ASSERT_TRUE(outcome) << outcome.error();
      ASSERT_TRUE(outcome->has_value());
      // The first star opens the result and the second the optional inside it, so both must have
      // been asserted before this line.
      EXPECT_EQ(**outcome, found->value);
    } else if (std::holds_alternative<NotFound>(c.expected)) {
      ASSERT_TRUE(outcome) << outcome.error();
      EXPECT_FALSE(outcome->has_value());
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error(), std::get<Failed>(c.expected).text);
    }
  }
}

TEST_F(RecoveryByKeyTest, StatusLookupIsAnUnsignedGetWithTheBearerTokenAndOneSegmentPerKey) {
  // Slash and question mark have to be escaped. Sent raw, a/b?c would become two path segments and
  // a query, and the backend would be asked about a different key.
  backend().queue_answer("GET", "/account/requests/by-key/a%2Fb%3Fc", Answer{.body = "{}"});
  auto outcome = fetch_request_result_by_key(kToken, "a/b?c");
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_TRUE(outcome->has_value());

  const auto requests = backend().all_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/v1/account/requests/by-key/a%2Fb%3Fc");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer " + std::string(kToken));
  EXPECT_FALSE(requests[0].header("signature"));
}

TEST_F(RecoveryByKeyTest, KeptResultsAreAcceptedOnlyWhenTheyAreWhatTheStatusPromised) {
  // A kept result has two forms. The index form is fetched by the request id and accepted when its
  // data is an array. The stored form is fetched by the response id, and the body must repeat that
  // id and be completed.
  const nlohmann::json index_status = {{"result_available", true}, {"request_id", kIndexId}};
  const nlohmann::json stored_status = {{"stored", true}, {"upstream_response_id", "resp_1"}};
  const std::string index_result = R"({"data":[{"embedding":[0.5]}]})";
  const std::string completed = R"({"id":"resp_1","status":"completed","output":[]})";
  // The budget counts the whole body. The wrapper {"data":["..."]} takes 13 bytes, so 64 - 13 = 51
  // filler characters make exactly 64 bytes and pass, while 52 make 65 and fail.
  constexpr std::size_t kBudget = 64;

  struct Case {
    const char* name;
    nlohmann::json status;
    std::string route;  // empty: no request may be sent
    Answer answer;
    std::variant<std::string, NotFound, Failed> expected;  // a string is the result body
  };
  // A readable body that is not the promised result counts as nothing kept, just like a 404. A
  // body that is too large or not JSON, or a connection that breaks, is an error, with separate
  // texts for the two forms. Ids are checked before they go into a route: an empty response id or
  // one of 201 characters leads to no request.
  const Case cases[] = {
      {"index result", index_status, kIndexRoute, {.body = index_result}, index_result},
      {"index data not an array", index_status, kIndexRoute, {.body = R"({"data":{}})"}, NotFound{}},
      {"index result gone", index_status, kIndexRoute, {.status = 404, .body = "{}"}, NotFound{}},
      {"index exactly the budget", index_status, kIndexRoute,
       {.body = R"({"data":[")" + std::string(kBudget - 13, 'x') + R"("]})"},
       R"({"data":[")" + std::string(kBudget - 13, 'x') + R"("]})"},
      {"index over the budget", index_status, kIndexRoute,
       {.body = R"({"data":[")" + std::string(kBudget - 12, 'x') + R"("]})"}, Failed{kIndexResultOverBudget}},
      {"index not JSON", index_status, kIndexRoute, {.body = "<html>"}, Failed{kInvalidIndexResult}},
      {"index broken off", index_status, kIndexRoute, {.body = index_result, .cut = Cut::kMidBody},
       Failed{kIndexResultIncomplete}},
      {"index unreachable", index_status, kIndexRoute, {.cut = Cut::kBeforeHead}, Failed{kIndexResultUnavailable}},
      // An available index result decides the form, even with an unusable id.
      {"35-character id", {{"result_available", true}, {"request_id", kIndexId.substr(1)}, {"stored", true},
                           {"upstream_response_id", "resp_1"}}, "", {}, NotFound{}},
      {"id with another character", {{"result_available", true}, {"request_id", "g" + kIndexId.substr(1)}}, "", {},
       NotFound{}},
      {"stored response", stored_status, kResponseRoute, {.body = completed}, completed},
      {"stored response in progress", stored_status, kResponseRoute,
       {.body = R"({"id":"resp_1","status":"in_progress"})"}, NotFound{}},
      {"another response", stored_status, kResponseRoute, {.body = R"({"id":"resp_2","status":"completed"})"},
       NotFound{}},
      {"stored response gone", stored_status, kResponseRoute, {.status = 404}, NotFound{}},
      {"stored response over the budget", stored_status, kResponseRoute,
       {.body = R"({"id":"resp_1","status":"completed","pad":")" + std::string(kBudget, 'x') + R"("})"},
       Failed{kRecoveredResponseOverBudget}},
      {"stored response not JSON", stored_status, kResponseRoute, {.body = "{"}, Failed{kInvalidOriginalResponse}},
      {"stored response unreachable", stored_status, kResponseRoute, {.cut = Cut::kBeforeHead},
       Failed{kResponseRecoveryUnavailable}},
      {"response id too long", {{"stored", true}, {"upstream_response_id", std::string(201, 'r')}}, "", {},
       NotFound{}},
      {"empty response id", {{"stored", true}, {"upstream_response_id", ""}}, "", {}, NotFound{}},
      {"nothing kept", {{"status", "settled"}, {"result_available", false}}, "", {}, NotFound{}},
      {"not an object", nlohmann::json::array({stored_status}), "", {}, NotFound{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Recorded requests outlast a case, and without this the counts at the end of the loop would
    // include those of earlier rows.
    backend().clear_requests();
    if (!c.route.empty()) backend().queue_answer("GET", c.route, c.answer);

    auto result = recover_request_result(kToken, c.status, kBudget);

    if (const auto* body = std::get_if<std::string>(&c.expected)) {
      ASSERT_TRUE(result) << result.error();
      // The body must come back byte for byte, not parsed and written anew. An empty optional
      // compares unequal to a string, so this also fails when nothing was found.
      EXPECT_EQ(*result, *body);
    } else if (std::holds_alternative<NotFound>(c.expected)) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_FALSE(result->has_value());
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), std::get<Failed>(c.expected).text);
    }
    if (c.route.empty()) {
      // The total covers every route, so a request sent to an unexpected place is caught as well.
      EXPECT_EQ(backend().total_count(), 0u);
    } else {
      const auto sent = backend().requests("GET", c.route);
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].header("authorization"), "Bearer " + std::string(kToken));
    }
  }
}

}  // namespace
}  // namespace tarvo::account
