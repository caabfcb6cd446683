#pragma once

// The addresses derived from the Responses endpoint URL (the backend base
// URL followed by "/responses"): a response's own address for snapshots and
// resumed streams, and the record of a request by its Idempotency-Key. An id
// or key is always added as one path segment, percent-encoded where a
// segment requires it, so it can never change the structure of the URL.

#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kInvalidResumeUrl = "Invalid response resume URL";
inline constexpr std::string_view kInvalidSnapshotUrl = "Invalid response snapshot URL";
inline constexpr std::string_view kInvalidRecoveryUrl = "Invalid request recovery URL";
inline constexpr std::string_view kInvalidServicePath = "Invalid service path";

// ".../responses/<id>?stream=true&starting_after=<cursor>"; the error is
// kInvalidResumeUrl.
tl::expected<std::string, std::string_view> response_resume_url(std::string_view responses_url,
                                                                std::string_view response_id, std::uint64_t cursor);

// ".../responses/<id>" without a query; the error is kInvalidSnapshotUrl.
tl::expected<std::string, std::string_view> response_snapshot_url(std::string_view responses_url,
                                                                  std::string_view response_id);

// The endpoint's last segment replaced by "account/requests/by-key/<key>",
// without a query: kInvalidRecoveryUrl for a text that is not a URL,
// kInvalidServicePath for one that cannot take path segments.
tl::expected<std::string, std::string_view> request_by_key_url(std::string_view responses_url,
                                                               std::string_view idempotency_key);

}  // namespace tarvo::assistant
