/*
 * Fixes how a failed model request is interpreted: how long to wait before a retry, whether a
 * refusal comes from a wrong clock, whether the error body reports a used-up limit, and which
 * error a broken stream read becomes. The functions that read dates take the current time as an
 * argument, so one constant instant gives exact results without depending on the real clock.
 * Tables drive all but the last test, and header names appear in them in different letter cases.
 */
#include "assistant/model/failure_codes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace tarvo::assistant {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// 2026-12-17 12:00:00 UTC.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1797508800));

// The millisecond header is tried first and counts only if it is a whole number without a minus
// sign; otherwise retry-after is read, as seconds or else as a date in one of three forms.
TEST(RetryAfterDelay, ReadsTheServersHint) {
  struct Case {
    const char* name;
    account::HttpHeaders headers;
    // No value means that there is no usable hint, which differs from 0s, a hint to retry at once.
    // A date exactly now gives 0s, one a second earlier gives nothing.
    std::optional<nanoseconds> expected;
  };
  // Nanoseconds in 64 bits reach about 9,223,372,036.85 s, so 9223372036 is the last whole second
  // kept and longer numbers give the maximum. A date beyond the clock is cut to its last instant,
  // so the wait is the maximum less the present time. Two-digit years may lie at most 50 years
  // ahead: 76 is 2076, exactly 50, but 77 would be 51 and is read as 1977, which is past.
  const Case cases[] = {
      {"milliseconds win over seconds", {{"Retry-After", "9"}, {"retry-after-ms", "1500"}}, 1500ms},
      {"fractional milliseconds fall back to seconds", {{"retry-after-ms", "1.5"}, {"retry-after", "2"}}, 2s},
      {"plus sign is accepted", {{"retry-after", "+5"}}, 5s},
      {"zero is a delay", {{"retry-after", "0"}}, 0s},
      {"negative is no number and no date", {{"retry-after", "-5"}}, std::nullopt},
      {"lone plus", {{"retry-after", "+"}}, std::nullopt},
      {"leading space is not a number", {{"retry-after", " 5"}}, std::nullopt},
      {"milliseconds past 2^64 saturate", {{"retry-after-ms", "18446744073709551616"}, {"retry-after", "3"}},
       nanoseconds::max()},
      {"milliseconds of 10^30 saturate", {{"retry-after-ms", "1000000000000000000000000000000"}}, nanoseconds::max()},
      {"huge seconds saturate", {{"retry-after", "18446744073709551615"}}, nanoseconds::max()},
      {"20-digit seconds saturate", {{"retry-after", "99999999999999999999"}}, nanoseconds::max()},
      {"seconds of any length saturate", {{"retry-after", std::string(400, '9')}}, nanoseconds::max()},
      {"seconds just under the saturation", {{"retry-after", "9223372036"}}, 9223372036s},
      {"negative milliseconds fall back", {{"retry-after-ms", "-1500"}, {"retry-after", "4"}}, 4s},
      {"fractional seconds are no number", {{"retry-after", "1.5"}}, std::nullopt},
      {"control character in retry-after", {{"retry-after", "5\x01"}}, std::nullopt},
      {"HTTP date in the future", {{"retry-after", "Thu, 17 Dec 2026 12:00:30 GMT"}}, 30s},
      {"date with a numeric zone", {{"retry-after", "17 Dec 2026 13:01:00 +0100"}}, 60s},
      {"date exactly now", {{"retry-after", "Thu, 17 Dec 2026 12:00:00 GMT"}}, 0s},
      {"date in the past", {{"retry-after", "Thu, 17 Dec 2026 11:59:59 GMT"}}, std::nullopt},
      {"RFC 850 date", {{"retry-after", "Thursday, 17-Dec-26 12:00:06 GMT"}}, 6s},
      {"RFC 850 date a day ahead", {{"retry-after", "Friday, 18-Dec-26 12:00:00 GMT"}}, 24h},
      {"RFC 850 year more than 50 years ahead is in the past", {{"retry-after", "Sunday, 17-Dec-77 12:00:00 GMT"}},
       std::nullopt},
      {"RFC 850 year up to 50 years ahead", {{"retry-after", "Friday, 17-Dec-76 12:00:00 GMT"}},
       std::chrono::duration_cast<nanoseconds>(std::chrono::sys_days(std::chrono::December / 17 / 2076) -
                                               std::chrono::sys_days(std::chrono::December / 17 / 2026))},
      {"RFC 850 wants the full day name", {{"retry-after", "Thu, 17-Dec-26 12:00:06 GMT"}}, std::nullopt},
      {"asctime date", {{"retry-after", "Thu Dec 17 12:00:06 2026"}}, 6s},
      {"asctime date with a padded one-digit day", {{"retry-after", "Fri Jan  1 12:00:00 2027"}}, 15 * 24h},
      {"asctime date in the past", {{"retry-after", "Thu Dec 17 11:00:00 2026"}}, std::nullopt},
      {"asctime date with an impossible day", {{"retry-after", "Tue Feb 30 12:00:00 2027"}}, std::nullopt},
      {"date past the clock's reach is the longest wait", {{"retry-after", "Tue, 29 Dec 4052 17:01:06 GMT"}},
       nanoseconds::max() - kNow.time_since_epoch()},
      {"asctime date in 9999", {{"retry-after", "Fri Dec 31 23:59:59 9999"}}, nanoseconds::max() - kNow.time_since_epoch()},
      {"not a date", {{"retry-after", "soon"}}, std::nullopt},
      {"impossible day", {{"retry-after", "31 Feb 2027 00:00:00 GMT"}}, std::nullopt},
      {"no header", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stream_retry_after_delay(c.headers, kNow), c.expected) << c.name;
  }
}

// A refusal is the clock's when the service's Date stands further from ours
// than the 300 s a signature lives, in either direction and in any of the
// three date forms; other statuses, a Date within the signature's life, a
// Date that cannot be read and two Dates say nothing.
TEST(RefusedForTheClock, ComparesTheServicesDateWithTheSignaturesLife) {
  struct Case {
    const char* name;
    std::uint16_t status;
    account::HttpHeaders headers;
    bool expected;
  };
  // The limit itself still counts as agreement: 12:05:00 is 300 s ahead and gives false, 12:05:01
  // is 301 s and gives true. A date too far off for the clock to hold counts as far ahead, not as
  // unreadable. The last three cases reuse the date of the first, a day ahead, so the status alone
  // turns the result.
  const Case cases[] = {
      {"a day ahead", 401, {{"Date", "Fri, 18 Dec 2026 12:00:00 GMT"}}, true},
      {"a day behind", 401, {{"date", "Wed, 16 Dec 2026 12:00:00 GMT"}}, true},
      {"an hour ahead, as RFC 850", 403, {{"Date", "Thursday, 17-Dec-26 13:00:00 GMT"}}, true},
      {"an hour behind, as asctime", 400, {{"Date", "Thu Dec 17 11:00:00 2026"}}, true},
      {"just past the signature's life", 401, {{"Date", "Thu, 17 Dec 2026 12:05:01 GMT"}}, true},
      {"within the signature's life", 401, {{"Date", "Thu, 17 Dec 2026 12:05:00 GMT"}}, false},
      {"within it behind", 401, {{"Date", "Thu, 17 Dec 2026 11:55:00 GMT"}}, false},
      {"the clocks agree", 401, {{"Date", "Thu, 17 Dec 2026 12:00:00 GMT"}}, false},
      {"a date past the clock's reach", 401, {{"Date", "Fri Dec 31 23:59:59 9999"}}, true},
      {"no date", 401, {}, false},
      {"two dates, one a day ahead", 401,
       {{"Date", "Fri, 18 Dec 2026 12:00:00 GMT"}, {"date", "Thu, 17 Dec 2026 12:00:00 GMT"}}, false},
      {"not a date", 401, {{"Date", "yesterday"}}, false},
      {"a control character", 401, {{"Date", "Fri, 18 Dec 2026 12:00:00 GMT\x01"}}, false},
      {"a rate limit is not a refusal", 429, {{"Date", "Fri, 18 Dec 2026 12:00:00 GMT"}}, false},
      {"a server error is not a refusal", 503, {{"Date", "Fri, 18 Dec 2026 12:00:00 GMT"}}, false},
      {"billing is not a refusal", 402, {{"Date", "Fri, 18 Dec 2026 12:00:00 GMT"}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refused_for_the_clock(c.status, c.headers, kNow), c.expected) << c.name;
  }
}

// Only a member named "error" that is an object is searched, and in it either "code" or "type" is
// enough. The names must match in letter case too.
TEST(UsageLimitBody, NamesOnlyTheErrorObjectsCodeOrType) {
  struct Case {
    std::string body;
    bool expected;
  };
  // A null code or one that means something else does not end the search: "rate_limit_exceeded"
  // with the type "billing_hard_limit_reached" is still a usage limit. A body that is not JSON,
  // such as an HTML error page, gives false instead of an error.
  const Case cases[] = {
      {R"({"error":{"code":"insufficient_quota"}})", true},
      {R"({"error":{"code":"organization_usage_limit_exceeded","message":"x"}})", true},
      {R"({"error":{"type":"insufficient_quota","code":null}})", true},
      {R"({"error":{"code":"rate_limit_exceeded","type":"billing_hard_limit_reached"}})", true},
      {R"({"code":"insufficient_quota"})", false},
      {R"({"error":"insufficient_quota"})", false},
      {R"({"error":{"code":"Insufficient_Quota"}})", false},
      {R"({"error":{"code":"rate_limit_exceeded"}})", false},
      {"<html>503</html>", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_usage_limit_error_body(c.body), c.expected) << c.body;
}

// A read error can carry a ChatError beside its text. If it does, that error is handed on with its
// type intact, so a cancelled turn stays cancelled; bare text becomes a BadJson error.
TEST(StreamReadError, KeepsTheTurnsOwnErrorAndPrefixesTheRest) {
  const ChatError cancelled = stream_read_error({"operation aborted", ChatError::Cancelled{}});
  EXPECT_TRUE(cancelled.is<ChatError::Cancelled>());

  // The kind of the network error must survive as well, because the failure code is formed from
  // it: kBody gives "network_body".
  const ChatError network =
      stream_read_error({"reset", ChatError::Network{{.kind = HttpErrorKind::kBody, .detail = "reset"}}});
  EXPECT_EQ(chat_failure_code(network), "network_body");

  // No ChatError is given here, only text. The "stream read: " prefix goes in front of it, and the
  // failure code is "stream_read", which tells it from other BadJson errors.
  const ChatError plain = stream_read_error({"stream did not contain valid UTF-8"});
  // Has to be an assertion: for another error type get_if gives a null pointer, which the next
  // line would dereference.
  ASSERT_TRUE(plain.is<ChatError::BadJson>());
  EXPECT_EQ(plain.get_if<ChatError::BadJson>()->message, "stream read: stream did not contain valid UTF-8");
  EXPECT_EQ(chat_failure_code(plain), "stream_read");
}

}  // namespace
}  // namespace tarvo::assistant
