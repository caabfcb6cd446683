#pragma once

// The index usage ledger: one JSON line per attempt of an index model call
// (embeddings, document classification) with its endpoint, model, duration,
// status, request id, error code and token counts. A diagnostic switched on
// by `TARVO_INDEX_USAGE_LOG` (the ledger file's path), read at every call.
// When it is on it is part of the call: a ledger that cannot be opened or
// written fails the call.
//
//   auto record = TRY(append_index_usage_log(workspace, model, "embeddings", n, attempt));
//   ... send ...
//   if (record) TRY(record_usage_meter(std::move(*record), status, request_id, body));
//
// Any thread may record. Records of one path share one open file, and each
// line is written whole under that file's lock.

#include "account/http_transport.hpp"
#include "store/error.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::search {

inline constexpr std::string_view kIndexUsageLogVariable = "TARVO_INDEX_USAGE_LOG";
inline constexpr std::string_view kLedgerLockPoisoned = "index usage ledger lock poisoned";
inline constexpr std::string_view kLedgerOpenFailed = "index usage ledger: ";
inline constexpr std::string_view kLedgerWriteFailed = "index usage ledger write: ";

// Endpoints of index model calls.
inline constexpr std::string_view kEmbeddingsEndpoint = "embeddings";
inline constexpr std::string_view kResponsesEndpoint = "responses";

// Error codes of attempts that got no HTTP answer (written with status 0).
inline constexpr std::string_view kTransportLocalResourceLimit = "transport_local_resource_limit";
inline constexpr std::string_view kTransportTimeout = "transport_timeout";
inline constexpr std::string_view kTransportConnect = "transport_connect";
inline constexpr std::string_view kTransportBuilder = "transport_builder";
inline constexpr std::string_view kTransportBody = "transport_body";
inline constexpr std::string_view kTransportInterrupted = "transport_interrupted";

class LedgerFile;

// One attempt's record, from before its request is sent until its line is
// written. Dropping it writes nothing.
struct IndexUsageRecord {
  std::optional<std::int64_t> workspace_id;
  std::string requested_model;
  std::chrono::steady_clock::time_point started;
  std::shared_ptr<LedgerFile> ledger;
  std::string endpoint;
  std::uint64_t items = 0;
  std::uint64_t attempt = 0;
};

// Starts the record of one attempt; nothing when the ledger is off. Opens the
// ledger (append, create; its folder is not created) unless a live record
// already holds it. Writes nothing.
tl::expected<std::optional<IndexUsageRecord>, store::StoreError> append_index_usage_log(
    std::optional<std::int64_t> workspace_id, std::string_view requested_model, std::string_view endpoint,
    std::uint64_t items, std::uint64_t attempt);

// Writes the line of an attempt that got an answer: its status, the
// `x-request-id` it carried (none: null) and its body (not JSON counts as
// null).
tl::expected<void, store::StoreError> record_usage_meter(IndexUsageRecord record, std::uint16_t status,
                                                         const std::optional<std::string>& request_id,
                                                         std::string_view body);

// The error code a transport failure is written with.
std::string_view index_transport_error_kind(const account::HttpFailureDetail& failure);

// Writes the line of an attempt that got no answer: status 0, no request id,
// and the failure's kind as `error_code`.
tl::expected<void, store::StoreError> classify_index_model_error(IndexUsageRecord record,
                                                                 const account::HttpFailureDetail& failure);

}  // namespace tarvo::search
