#pragma once

// The index's hosted models as a job resolves them before its first request
// (the document classifier here, the embedding model in
// search/semantic/embedding_config.hpp), the one form every index model request takes
// on the wire and in the journal of paid requests, and the identity of a
// document as the index last saw it.
//
//   auto request = TRY(build_index_model_request({.url = index_model_url(base, "/responses"), ...}));
//   auto exchange = TRY(send_journaled_index_request(std::move(request), ticket));
//   if (!exchange.head) ... no answer ...
//   else if (!exchange.response) ... an answer whose body did not come in ...

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "account/http_transport.hpp"
#include "search/semantic/embedding_config.hpp"

namespace tarvo::account {
class JournalTicket;
}

namespace tarvo::search {

inline constexpr std::string_view kDefaultDocMetaModel = "rvz-6-luna";
inline constexpr std::string_view kDocMetaModelNotConfigured =
    "model_configuration_required: the administrator has not configured a document model";
inline constexpr std::string_view kDocMetaHttpClientFailurePrefix = "http client init: ";

inline constexpr std::string_view kPurposeHeader = "X-Tarvo-Purpose";
inline constexpr std::string_view kIndexingPurpose = "indexing";

// The classifier flavour of an index model configuration, resolved once per
// job and shared read-only by its workers.
struct IndexModelConfig {
  // The bearer token; never logged.
  std::string session_token{};
  // Exactly as the administrator wrote it, spaces included.
  std::string model{};
  // The managed backend's base URL (ends in /v1, maybe with a trailing "/").
  std::string base_url{};
  std::shared_ptr<const IndexHttpClient> http_client{};
};

// The configuration of the signed-in, verified account with its
// `TARVO_DOC_META_MODEL` (default "rvz-6-luna"). Fails with the account's
// text when nobody verified is signed in (whatever model is configured), with
// kDocMetaModelNotConfigured, or with "http client init: ...".
tl::expected<IndexModelConfig, std::string> doc_meta_model_config();

// `base_url` without its trailing slashes, then `route` ("/responses").
std::string index_model_url(std::string_view base_url, std::string_view route);

// The parts of one index model request: a POST with a JSON body.
struct IndexModelRequest {
  std::string url{};
  std::string_view session_token{};
  // The request key of the request's journal entry.
  std::string_view idempotency_key{};
  std::string_view purpose{};
  std::string body{};
  std::chrono::milliseconds timeout = kIndexModelRequestTimeout;
  // Largest answer body read; one byte more fails as HttpFailure::TooLarge.
  std::size_t body_limit = account::kDefaultHttpBodyLimit;
};

// The request with Authorization, Idempotency-Key, X-Tarvo-Purpose and
// Content-Type in that order, finished and signed by build_managed_request
// (whose error text it fails with).
tl::expected<account::HttpRequest, std::string> build_index_model_request(IndexModelRequest request);

// What the head of an answer told, learned before its body is read.
struct IndexAnswerHead {
  long status = 0;
  account::HttpHeaders headers{};
  // "x-request-id" when it is plain header text (tab and 0x20 to 0x7E).
  std::optional<std::string> request_id{};
};

// One attempt on the wire: no head means no answer arrived (`response` then
// holds the transport failure); a head with a failed `response` is an answer
// whose body did not come in whole or was longer than the request's limit.
struct IndexExchange {
  std::optional<IndexAnswerHead> head;
  tl::expected<account::HttpResponse, account::HttpFailureDetail> response;
};

// Sends a finished request. As soon as the head of the answer arrives, and
// before its body is read, `ticket` records the answer's request id and the
// state its status calls for (index_journal_state): a 2xx answer was charged
// even when its body then breaks off. Fails only when the journal cannot
// record that, with the journal's text; the answer is then not read.
tl::expected<IndexExchange, std::string> send_journaled_index_request(account::HttpRequest request,
                                                                      const account::JournalTicket& ticket);

// The journal state an answer's status calls for: "rejected_before_dispatch"
// for 401 and 402; for a transient status (408, 429, 500, 502, 503, 504)
// "blocked" when the backend named the request and "retryable" when not;
// "response_received" for 2xx; "blocked" for every other status.
std::string_view index_journal_state(long status, bool has_request_id);

// "503 Service Unavailable"; "599 <unknown status code>" for a code without
// a reason phrase.
std::string http_status_text(long status);

// The identity of a document as the index last saw it: the SHA-256 (64 lower
// case hex digits) of the compact JSON array [3, path, root path,
// fingerprint, size, modification time, [size on disk, modification time on
// disk in nanoseconds since 1970] or null when `path` cannot be read,
// sha256_hex(body)]. The stored values are null when absent; a time on disk
// before 1970 counts as 0. Links are followed. Never fails.
std::string document_source_hash(std::string_view body, std::string_view path, std::string_view root_path,
                                 const std::optional<std::string>& fingerprint, std::optional<std::int64_t> size,
                                 std::optional<std::int64_t> modified);

}  // namespace tarvo::search
