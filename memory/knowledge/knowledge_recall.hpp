#pragma once

// Reading learned knowledge back: the current fact of each topic with its
// support and evidence, the topics relevant to a text (full-text and entity
// matches fused by rank), and the newest facts. Everything here only reads,
// on the caller's connection, without a transaction of its own.

#include "memory/memory_error.hpp"
#include "store/connection.hpp"
#include "store/error.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::memory {

// One source message that stated a head's content. `created_at` is the
// message's time, not the fact's.
struct Evidence {
  std::int64_t message_id = 0;
  std::int64_t conversation_id = 0;
  std::string quote;
  std::int64_t created_at = 0;
};

// A row of message_id, conversation_id, quote and created_at.
tl::expected<Evidence, store::StoreError> read_evidence_row(const store::Statement& row);
// {"conversation_id","created_at","message_id","quote"}.
nlohmann::json serialize_memory_evidence(const Evidence& evidence);

// A topic's current head fact as read from `memory_observations`.
struct MemoryObservation {
  std::int64_t id = 0;
  std::string topic_key;
  std::string kind;
  std::string scope;
  std::string statement;
  // The stored confidence raised by 0.03 per further conversation (at most
  // five), never above 0.99.
  float confidence = 0.0F;
  std::int64_t proof_count = 0;
  std::int64_t conversation_count = 0;
  std::int64_t created_at = 0;
  // Empty when `entities_json` is not an array of strings.
  std::vector<std::string> entities;
  // Newest first; filled by the operations, empty as read.
  std::vector<Evidence> evidence;
};

// The ten columns every observation statement selects; each use appends its
// own condition right after the view name.
inline constexpr std::string_view kObservationQuery =
    "SELECT id,topic_key,kind,scope,statement,confidence,proof_count,\n"
    "conversation_count,created_at,entities_json FROM memory_observations";

// Recall returns at most this many records whatever the caller asks.
inline constexpr std::size_t kMaxRecalledTopics = 20;

tl::expected<MemoryObservation, store::StoreError> map_observation_row(const store::Statement& row);

// Up to three evidence rows of the topic's head, newest first.
tl::expected<std::vector<Evidence>, MemoryError> load_fact_evidence(store::Connection& connection,
                                                                    std::string_view topic_key);

// The durable heads relevant to `query`, best first, at most min(limit, 20);
// empty while learning is switched off.
tl::expected<std::vector<MemoryObservation>, MemoryError> recall_memory_topics(store::Connection& connection,
                                                                               std::string_view query,
                                                                               std::size_t limit);

// The newest heads (a limit of 0 reads one, at most 200), whatever the switch.
tl::expected<std::vector<MemoryObservation>, MemoryError> recent_memory_facts(store::Connection& connection,
                                                                              std::size_t limit);

}  // namespace tarvo::memory
