/*
 * Tables of inputs and expected results pin down how failure text, HTTP status and retry headers
 * decide what happens after a failed request. Text is sorted by the markers found in it, status
 * and body together decide whether a retry is allowed, and the delay before a retry comes from the
 * attempt number, a seed and the headers. The cases share no state, so the order of the rows does
 * not matter.
 */
#include "account/journal/outcome.hpp"

#include "common/crypto/blake3.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarvo::account {
namespace {

TEST(OutcomeClass, BillingRejectionsAndUncertainOutcomesByTheirMarkers) {
  struct Case {
    std::string text;
    bool billing_rejection;
    bool uncertain;
  };
  // The two answers are independent: text that carries a marker of both kinds is true for both.
  // Markers match inside longer text and in either letter case, and empty text matches neither.
  const Case cases[] = {
      {"HTTP 402 Payment Required", true, false},
      {"server said 401 Unauthorized", true, false},
      {"Insufficient_Credits", true, false},
      {"billing_predispatch_rejected: Your session expired or was revoked. Sign in again.", true, false},
      {"ORGANIZATION_SPEND_LIMIT_EXCEEDED", true, false},
      // Stops a retry, but is not itself a refusal before dispatch.
      {"spend_limit_exceeded", false, false},
      {"billing_recovery_required: background operation pending", false, true},
      {"Billing Recovery Required", false, true},
      {"409 Conflict", false, true},
      {"upstream_outcome_uncertain and insufficient_quota", true, true},
      {"request failed, try again...", false, false},
      {"", false, false},
      // Only ASCII letters are folded: a dotless i is not an i.
      {"insuff\xc4\xb1"
       "cient_credits",
       false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_billing_rejection(c.text), c.billing_rejection) << c.text;
    EXPECT_EQ(is_uncertain_outcome(c.text), c.uncertain) << c.text;
  }
}

TEST(OutcomeClass, RetryableUpstreamFailure) {
  struct Case {
    std::uint16_t status;
    std::string body;
    bool retryable;
  };
  // The status alone does not decide: 503 with an empty body is retryable, while 500, 502 and 504
  // are refused here once the body names a spending or usage limit or a pending settlement. 501 is
  // refused even without a body, so a 5xx status is not enough by itself.
  const Case cases[] = {
      {503, "", true},
      {408, "timeout", true},
      {501, "", false},
      {404, "", false},
      {200, "", false},
      {429, R"({"error":"insufficient_quota"})", false},
      {500, "SETTLEMENT_PENDING", false},
      {504, "organization_spend_limit_exceeded", false},
      {502, "usage_limit_exceeded", false},
      // An uncertain outcome's wording without its code does not stop a retry.
      {500, "409 conflict", true},
      {503, "billing recovery required", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(retryable_upstream_failure(c.status, c.body), c.retryable) << c.status << " " << c.body;
  }
}

TEST(OutcomeClass, RetryDelay) {
  const std::string seed = "tv-1-2-3";
  // The jitter is the first byte of the seed's digest, 0 to 255, so the same seed gives the same
  // delay and the cases can expect exact values instead of a range.
  const std::int64_t jitter = common::blake3(seed)[0];
  struct Case {
    const char* name;
    std::uint64_t attempt;
    std::optional<HttpHeaders> headers;
    std::int64_t milliseconds;
  };
  // Without a usable hint the backoff doubles from 500 ms and stops at 8000: attempt 3 gives 500 *
  // 4 = 2000, attempt 5 already gives 8000. A hint replaces the backoff when it is longer, gets no
  // jitter and is cut to 30000. Digits with an optional plus sign are readable.
  // 18446744073709551615 still is, and must not wrap when seconds become milliseconds; one more no
  // longer fits 64 bits and leaves the backoff in force.
  const Case cases[] = {
      {"first attempt", 1, std::nullopt, 500 + jitter},
      {"attempt zero", 0, std::nullopt, 500 + jitter},
      {"third attempt", 3, HttpHeaders{}, 2000 + jitter},
      {"ninth attempt", 9, std::nullopt, 8000 + jitter},
      {"last attempt there is", UINT64_MAX, std::nullopt, 8000 + jitter},
      {"milliseconds hint", 1, HttpHeaders{{"retry-after-ms", "1500"}}, 1500},
      {"seconds hint", 1, HttpHeaders{{"Retry-After", "2"}}, 2000},
      {"hint shorter than the backoff", 5, HttpHeaders{{"retry-after", "1"}}, 8000 + jitter},
      {"seconds hint above the ceiling", 1, HttpHeaders{{"retry-after", "120"}}, 30000},
      {"hint at the ceiling", 1, HttpHeaders{{"retry-after-ms", "30000"}}, 30000},
      {"largest milliseconds hint", 1, HttpHeaders{{"retry-after-ms", "18446744073709551615"}}, 30000},
      {"largest seconds hint", 1, HttpHeaders{{"retry-after", "18446744073709551615"}}, 30000},
      {"plus sign", 1, HttpHeaders{{"retry-after", "+7"}}, 7000},
      {"HTTP date", 1, HttpHeaders{{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}}, 500 + jitter},
      {"unreadable milliseconds fall back to seconds", 1, HttpHeaders{{"retry-after-ms", "soon"}, {"retry-after", "3"}},
       3000},
      {"valid zero milliseconds win over seconds", 1, HttpHeaders{{"retry-after-ms", "0"}, {"retry-after", "20"}},
       500 + jitter},
      {"first value only", 1, HttpHeaders{{"retry-after", "1"}, {"retry-after", "25"}}, 1000},
      {"minus sign", 1, HttpHeaders{{"retry-after", "-1"}}, 500 + jitter},
      {"lone plus", 1, HttpHeaders{{"retry-after", "+"}}, 500 + jitter},
      {"blank around", 1, HttpHeaders{{"retry-after", " 5"}}, 500 + jitter},
      {"fraction", 1, HttpHeaders{{"retry-after", "1.5"}}, 500 + jitter},
      {"overflow", 1, HttpHeaders{{"retry-after-ms", "18446744073709551616"}}, 500 + jitter},
      {"byte outside ASCII", 1, HttpHeaders{{"retry-after", "5\x80"}}, 500 + jitter},
      {"empty", 1, HttpHeaders{{"retry-after", ""}}, 500 + jitter},
  };
  for (const Case& c : cases) {
    // A null pointer means that there are no headers at all, a different input from the empty set
    // in the third case. Both end in the plain backoff.
    const HttpHeaders* headers = c.headers ? &*c.headers : nullptr;
    EXPECT_EQ(parse_retry_after(c.attempt, headers, seed).count(), c.milliseconds) << c.name;
  }
}

}  // namespace
}  // namespace tarvo::account
