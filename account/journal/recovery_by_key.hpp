#pragma once

// Asking the backend what became of a paid request, by the request key it
// was sent under (its Idempotency-Key), instead of paying for it again. Two
// read-only exchanges: the status of the request, and the result the backend
// kept for it (an index result or a stored model response). Nothing here
// writes the journal; the callers decide what the answers mean for a row.
//
//   auto status = TRY(fetch_request_result_by_key(token, row.request_key));
//   if (!status) ...                      // the backend never saw the key
//   auto result = TRY(recover_request_result(token, *status, kRecoveryBudget));
//
// Both calls are blocking and stateless: they take the token as an argument
// and never touch the account lock, so recovery workers call them at once.

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::account {

inline constexpr std::string_view kInvalidServicePath = "Invalid service path";
inline constexpr std::string_view kCannotCheckOriginalRequest =
    "Cannot check the original request. No billing fence was changed.";
inline constexpr std::string_view kIncompleteRequestStatus = "Incomplete request status";
inline constexpr std::string_view kRequestStatusTooLarge = "Request status too large";
inline constexpr std::string_view kInvalidRequestStatus = "Invalid request status";
inline constexpr std::string_view kOriginalRequestNotVerified =
    "The original request could not be verified for this account. No billing fence was changed.";
inline constexpr std::string_view kIndexResultUnavailable = "Original index result recovery is temporarily unavailable";
inline constexpr std::string_view kIndexResultIncomplete = "Original index result is incomplete";
inline constexpr std::string_view kIndexResultOverBudget = "Recovered index result exceeds budget";
inline constexpr std::string_view kInvalidIndexResult = "Invalid original index result";
inline constexpr std::string_view kInvalidIndexResultEncoding = "Invalid original index result encoding";
inline constexpr std::string_view kResponseRecoveryUnavailable =
    "Original response recovery is temporarily unavailable";
inline constexpr std::string_view kOriginalResponseIncomplete = "Original response is incomplete";
inline constexpr std::string_view kRecoveredResponseOverBudget = "Recovered response exceeds budget";
inline constexpr std::string_view kInvalidOriginalResponse = "Invalid original response";
inline constexpr std::string_view kInvalidOriginalResponseEncoding = "Invalid original response encoding";

// Largest status record the backend may send: 1 MiB.
inline constexpr std::size_t kRequestStatusLimit = std::size_t{1} << 20;

// The backend's status record of a request key (any JSON value; the members
// read are `status`, `result_available`, `request_id`, `stored` and
// `upstream_response_id`), or nothing when the backend answered 404: it
// never received a request under that key.
tl::expected<std::optional<nlohmann::json>, std::string> fetch_request_result_by_key(std::string_view token,
                                                                                     std::string_view request_key);

// The result the backend kept for the request `status` describes, as the
// whole answer body, accepted only up to `budget` bytes: an index result
// (`result_available` true, fetched by its 36-character `request_id`, kept
// when its `data` is an array) or a stored response (`stored` true, fetched
// by `upstream_response_id`, kept when it is that response and "completed").
// Nothing when there is no usable result; that is not an error.
tl::expected<std::optional<std::string>, std::string> recover_request_result(std::string_view token,
                                                                             const nlohmann::json& status,
                                                                             std::size_t budget);

}  // namespace tarvo::account
