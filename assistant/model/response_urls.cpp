#include "assistant/model/response_urls.hpp"

#include "common/url/url.hpp"

#include <optional>
#include <utility>

namespace tarvo::assistant {
namespace {

// The endpoint URL with `response_id` as one more segment and no query; a
// trailing "/" is dropped first so the id never follows two slashes.
std::optional<common::Url> response_url(std::string_view responses_url, std::string_view response_id) {
  auto url = common::Url::parse(responses_url);
  if (!url || url->has_opaque_path()) return std::nullopt;
  url->pop_empty_path_segment();
  // "." and ".." would read back as steps out of the endpoint; they are
  // refused rather than sent somewhere else.
  if (!url->push_path_segment(response_id)) return std::nullopt;
  url->clear_query();
  return std::move(*url);
}

}  // namespace

tl::expected<std::string, std::string_view> response_resume_url(std::string_view responses_url,
                                                                std::string_view response_id, std::uint64_t cursor) {
  auto url = response_url(responses_url, response_id);
  if (!url) return tl::unexpected(kInvalidResumeUrl);
  url->append_query_pair("stream", "true");
  url->append_query_pair("starting_after", std::to_string(cursor));
  return url->serialize();
}

tl::expected<std::string, std::string_view> response_snapshot_url(std::string_view responses_url,
                                                                  std::string_view response_id) {
  auto url = response_url(responses_url, response_id);
  if (!url) return tl::unexpected(kInvalidSnapshotUrl);
  return url->serialize();
}

tl::expected<std::string, std::string_view> request_by_key_url(std::string_view responses_url,
                                                               std::string_view idempotency_key) {
  auto url = common::Url::parse(responses_url);
  if (!url) return tl::unexpected(kInvalidRecoveryUrl);
  if (url->has_opaque_path()) return tl::unexpected(kInvalidServicePath);
  url->pop_empty_path_segment();
  url->pop_path_segment();
  for (std::string_view segment : {std::string_view("account"), std::string_view("requests"),
                                   std::string_view("by-key"), idempotency_key}) {
    if (!url->push_path_segment(segment)) return tl::unexpected(kInvalidServicePath);
  }
  url->clear_query();
  return url->serialize();
}

}  // namespace tarvo::assistant
