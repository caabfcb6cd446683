/*
 * Classifies failed paid requests by searching their text for fixed markers, and computes how long
 * to wait before the next attempt. The three marker lists feed one case-insensitive search and are
 * consulted independently, so one text can match several of them. The delay combines an
 * exponential backoff, a per-seed jitter and the server's own hint, and is capped last.
 */
#include "account/journal/outcome.hpp"

#include "account/http_transport.hpp"
#include "common/text/ascii.hpp"
#include "common/crypto/blake3.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <string>

namespace tarvo::account {
namespace {

// Markers are compared with lower-cased text, so an entry with a capital letter would not match. A
// text such as "HTTP 402 Payment Required" matches through "402 payment required".
constexpr std::array<std::string_view, 10> kBillingRejectionMarkers = {
    "billing_predispatch_rejected",
    "insufficient_credits",
    "401 unauthorized",
    "402 payment required",
    "credit_balance_exhausted",
    "insufficient_quota",
    "project_spend_limit_exceeded",
    "organization_spend_limit_exceeded",
    "organization_usage_limit_exceeded",
    "billing_hard_limit_reached",
};

constexpr std::array<std::string_view, 7> kUncertainOutcomeMarkers = {
    "billing_recovery_required",
    "billing recovery required",
    "upstream_outcome_uncertain",
    "reconciliation_required",
    "dispatch_state_uncertain",
    "settlement_pending",
    "409 conflict",
};

// A retry could be charged again, or cannot succeed before the account
// changes, even though the status itself is a transient one.
constexpr std::array<std::string_view, 13> kNeverRetriedMarkers = {
    "insufficient_credits",
    "insufficient_quota",
    "billing_hard_limit_reached",
    "project_spend_limit_exceeded",
    "organization_usage_limit_exceeded",
    "credit_balance_exhausted",
    "spend_limit_exceeded",
    "usage_limit_exceeded",
    "billing_recovery_required",
    "upstream_outcome_uncertain",
    "reconciliation_required",
    "dispatch_state_uncertain",
    "settlement_pending",
};

template <std::size_t N>
bool contains_marker(std::string_view text, const std::array<std::string_view, N>& markers) {
  const std::string lower = common::ascii_lower(text);
  return std::any_of(markers.begin(), markers.end(),
                     [&](std::string_view marker) { return lower.find(marker) != std::string::npos; });
}

// A header value that is a plain unsigned decimal number, optionally with a
// leading "+".
std::optional<std::uint64_t> header_number(const HttpHeaders& headers, std::string_view name) {
  const auto value = find_header(headers, name);
  if (!value) return std::nullopt;
  if (!common::is_plain_header_text(*value)) return std::nullopt;
  std::string_view digits = *value;
  // std::from_chars accepts no "+", so one is stripped here: "+5" gives 5, while "++5", "-5",
  // "1.5" and an empty value give none.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // A number beyond 64 bits counts as no hint, not as a huge one.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

// The server's wish in milliseconds, saturating rather than wrapping.
std::uint64_t hint_milliseconds(const HttpHeaders* headers) {
  if (headers == nullptr) return 0;
  // The millisecond header wins when it holds a usable number; otherwise the seconds header is
  // tried. The HTTP-date form of `retry-after` is not a plain number and yields 0, which leaves
  // the backoff in charge.
  if (auto milliseconds = header_number(*headers, "retry-after-ms")) return *milliseconds;
  if (auto seconds = header_number(*headers, "retry-after")) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    return *seconds > kMax / 1000 ? kMax : *seconds * 1000;
  }
  return 0;
}

}  // namespace

bool is_billing_rejection(std::string_view text) { return contains_marker(text, kBillingRejectionMarkers); }

bool is_uncertain_outcome(std::string_view text) { return contains_marker(text, kUncertainOutcomeMarkers); }

bool retryable_upstream_failure(std::uint16_t status, std::string_view body) {
  if (!is_retryable_http_status(status)) return false;
  // The entries "spend_limit_exceeded" and "usage_limit_exceeded" also match longer codes that
  // contain them, so a 429 naming "organization_spend_limit_exceeded" is not retried.
  return !contains_marker(body, kNeverRetriedMarkers);
}

std::chrono::milliseconds parse_retry_after(std::uint64_t attempt, const HttpHeaders* headers, std::string_view seed) {
  // Attempt 0 is treated like attempt 1, since subtracting from 0 would wrap. Attempt 3 waits 500
  // << 2 = 2000 ms plus jitter, and from attempt 5 on the base stays at 8000 ms.
  const std::uint64_t doublings = std::min(attempt == 0 ? 0 : attempt - 1, kRetryDoublings);
  // The jitter is fixed per request so that its retries stay spread apart
  // from other requests' without being random from one attempt to the next.
  const std::uint64_t jitter = common::blake3(seed)[0];
  const std::uint64_t backoff = (static_cast<std::uint64_t>(kRetryFirstDelay.count()) << doublings) + jitter;
  const std::uint64_t delay = std::max(backoff, hint_milliseconds(headers));
  // With a jitter of at most 255 ms the backoff peaks at 8255 ms, so only a server hint can reach
  // the ceiling. Capping before the cast also keeps a saturated hint within the signed count.
  const auto ceiling = static_cast<std::uint64_t>(kRetryDelayCeiling.count());
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::min(delay, ceiling)));
}

}  // namespace tarvo::account
