/*
 * Table tests pin down when a stream event counts as an answer cut off by its output token limit.
 * Most rows wrap a response object with incomplete() and pass it to is_output_limit_stop with a
 * known flag and a limit. The second test takes the usage comparison by itself, where the JSON
 * type matters as well as the value.
 */
#include "assistant/model/output_classification.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// `base` with the members of `patch` set.
json with(json base, const json& patch) {
  // update() replaces whole top-level members, and `base` is a copy, so request_failed stays
  // unchanged for the rows that follow.
  base.update(patch);
  return base;
}

json incomplete(json response) { return {{"type", "response.incomplete"}, {"response", std::move(response)}}; }

TEST(OutputLimitStop, TellsACutAnswerFromOtherIncompleteResponses) {
  // Its usage of 4096 equals the limit in the rows that expect true; with 4095 the same error is
  // no limit stop.
  const json request_failed = {{"error", {{"code", "request_failed"}}}, {"usage", {{"output_tokens", 4096}}}};
  struct Case {
    const char* name;
    json event;
    bool known;
    // Counts only while `known` is true: the row with false and 4096 expects false although the
    // usage matches.
    std::uint64_t limit;
    bool expected;
  };
  const Case cases[] = {
      {"reason max_output_tokens, limit unknown",
       incomplete({{"incomplete_details", {{"reason", "max_output_tokens"}}}}), false, 0, true},
      {"request_failed at the known limit", incomplete(request_failed), true, 4096, true},
      {"request_failed with null details", incomplete(with(request_failed, {{"incomplete_details", nullptr}})),
       true, 4096, true},
      {"request_failed one token short", incomplete({{"error", {{"code", "request_failed"}}}, {"usage", {{"output_tokens", 4095}}}}),
       true, 4096, false},
      {"request_failed with a limit of 0", incomplete({{"error", {{"code", "request_failed"}}}, {"usage", {{"output_tokens", 0}}}}),
       true, 0, false},
      {"request_failed with the limit unknown", incomplete(request_failed), false, 4096, false},
      {"request_failed with another reason",
       incomplete(with(request_failed, {{"incomplete_details", {{"reason", "content_filter"}}}})), true, 4096, false},
      {"a failed response is never a limit stop",
       {{"type", "response.failed"}, {"response", {{"incomplete_details", {{"reason", "max_output_tokens"}}}}}}, true, 1,
       false},
      {"no response member", {{"type", "response.incomplete"}}, true, 1, false},
      {"not an object", json::array(), true, 1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_output_limit_stop(c.event, c.known, c.limit), c.expected) << c.name;
}

TEST(OutputLimitStop, UsageMustBeANonNegativeIntegerEqualToTheLimit) {
  EXPECT_TRUE(usage_output_tokens_equal({{"usage", {{"output_tokens", 7}}}}, 7));
  // The library compares 7.0 and 7 as equal numbers, so refusing this one takes a check of the
  // stored type.
  EXPECT_FALSE(usage_output_tokens_equal({{"usage", {{"output_tokens", 7.0}}}}, 7));
  EXPECT_FALSE(usage_output_tokens_equal({{"usage", {{"output_tokens", "7"}}}}, 7));
  EXPECT_FALSE(usage_output_tokens_equal({{"usage", {{"output_tokens", -7}}}}, 7));
  // Equal values, yet a limit of 0 must not match, in line with the table's row for that limit.
  EXPECT_FALSE(usage_output_tokens_equal({{"usage", {{"output_tokens", 0}}}}, 0));
}

}  // namespace
}  // namespace tarvo::assistant
