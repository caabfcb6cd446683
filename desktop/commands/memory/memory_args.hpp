/*
 * Pairs each member with the JSON key it is read from, in a fields() tuple whose order is the
 * decoding order. Keys are camelCase where members are snake_case, so "topicKey" fills topic_key.
 * Defaults, ranges and allowed names are left to the command bodies.
 */
#pragma once

// The typed parameters of the memory screen's commands, one record per
// command in the order its table row decodes them.

#include "desktop/commands/arg_record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

namespace tarvo::desktop {

struct MemorySetPrefArgs {
  std::string key;
  std::string value;
  static constexpr auto fields() {
    return std::tuple(arg_field("key", &MemorySetPrefArgs::key), arg_field("value", &MemorySetPrefArgs::value));
  }
};

struct MemoryDeletePrefArgs {
  std::string key;
  static constexpr auto fields() { return std::tuple(arg_field("key", &MemoryDeletePrefArgs::key)); }
};

struct MemoryListEpisodesArgs {
  // The body reads an absent limit as 50 and clamps the rest to 1 through 200, so 0 becomes 1.
  std::optional<std::uint64_t> limit;
  static constexpr auto fields() { return std::tuple(arg_field("limit", &MemoryListEpisodesArgs::limit)); }
};

struct MemoryDeleteEpisodeArgs {
  std::int64_t id = 0;
  static constexpr auto fields() { return std::tuple(arg_field("id", &MemoryDeleteEpisodeArgs::id)); }
};

struct MemoryRetryLearningJobArgs {
  std::int64_t message_id = 0;
  static constexpr auto fields() {
    return std::tuple(arg_field("messageId", &MemoryRetryLearningJobArgs::message_id));
  }
};

struct MemoryClearScopeArgs {
  // Any text decodes; memory_clear_scope then accepts preferences, episodes, conversations or
  // knowledge and refuses the rest.
  std::string scope;
  static constexpr auto fields() { return std::tuple(arg_field("scope", &MemoryClearScopeArgs::scope)); }
};

struct MemoryForgetKnowledgeArgs {
  std::string topic_key;
  static constexpr auto fields() { return std::tuple(arg_field("topicKey", &MemoryForgetKnowledgeArgs::topic_key)); }
};

struct KnowledgeGraphArgs {
  std::string source;
  std::optional<std::string> query;
  // Absent means no focus and is kept apart from an empty one, whereas an absent query is treated
  // as empty.
  std::optional<std::string> focus_id;
  std::optional<std::uint64_t> limit;
  static constexpr auto fields() {
    return std::tuple(arg_field("source", &KnowledgeGraphArgs::source), arg_field("query", &KnowledgeGraphArgs::query),
                      arg_field("focusId", &KnowledgeGraphArgs::focus_id),
                      arg_field("limit", &KnowledgeGraphArgs::limit));
  }
};

}  // namespace tarvo::desktop
