// The memory tools' executors; see memory_executors.hpp.

#include "assistant/chat/executors/memory_executors.hpp"

#include "assistant/chat/arguments/executor_arguments.hpp"
#include "common/text/unicode.hpp"
#include "documents/records/tool_results.hpp"
#include "memory/conversations/messages.hpp"
#include "memory/knowledge/episodes.hpp"
#include "memory/knowledge/forgetting.hpp"
#include "memory/knowledge/knowledge_recall.hpp"
#include "memory/knowledge/preferences.hpp"
#include "search/semantic/embedding_config.hpp"
#include "search/semantic/embeddings_client.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// Used when count_argument yields no value for "k" or "limit". A count that is given is only
// clamped to the range of its integer type, not to a ceiling set here.
constexpr std::uint64_t kDefaultRecallCount = 5;
constexpr std::uint64_t kDefaultMessageCount = 8;
// This and the next limit are also spelled out as numbers in kForgetKeysRefused, so a change here
// needs the same change in that text.
constexpr std::size_t kMostForgottenKeys = 32;
// Counted in bytes, since it is compared with std::string::size(): 80 two-byte characters just
// fit, 81 do not.
constexpr std::size_t kLongestMemoryKey = 160;

// The kinds episode_kind_filter can match. A kind left out here could not be filtered on, and
// asking for it would search every kind.
constexpr std::array kEpisodeKinds = {memory::EpisodeKind::kQuery, memory::EpisodeKind::kAction,
                                      memory::EpisodeKind::kDecision, memory::EpisodeKind::kReflection};

// Returns the unexpected side alone, so an executor can return it directly whatever value type its
// own result carries.
tl::unexpected<std::string> memory_failure(const memory::MemoryError& error) {
  return tl::unexpected(memory::fmt_memory_error(error));
}

// The strings of an array member; none when it is missing, not an array, or
// holds anything else.
std::optional<std::vector<std::string>> string_list(const json& arguments, std::string_view name) {
  const json* list = array_argument(arguments, name);
  // No list and an empty list differ for the caller: run_forget_memory refuses a missing array but
  // accepts `[]`.
  if (list == nullptr) return std::nullopt;
  std::vector<std::string> strings;
  for (const json& element : *list) {
    if (!element.is_string()) return std::nullopt;
    strings.push_back(element.get<std::string>());
  }
  return strings;
}

// A kind filter only for one of the four episode kinds; any other text
// searches every kind.
std::optional<memory::EpisodeKind> episode_kind_filter(const json& arguments) {
  const std::string* text = string_argument(arguments, "kind");
  if (text == nullptr) return std::nullopt;
  for (memory::EpisodeKind kind : kEpisodeKinds) {
    // The match is exact, letter case included.
    if (memory::episode_kind_text(kind) == *text) return kind;
  }
  return std::nullopt;
}

// Clamps before narrowing. Where size_t has 32 bits, a plain cast would turn 4294967297 into 1.
std::size_t size_limit(std::uint64_t count) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::size_t>::max()));
}

// Tells how far an episode can be traced. Only a "chat" episode without a source id is marked
// unverified; one that has an id falls through to the last case. The views refer to string
// literals, so they outlive the episode.
std::string_view provenance(const memory::MemoryEpisode& episode) {
  if (episode.source_type == "message") return "active_source_message";
  if (episode.source_type == "chat" && !episode.source_id) return "legacy_unverified";
  return "recorded_event";
}

// JSON has no NaN or infinity, so both numbers pass through finite_or_null. The truth status is
// the same for every episode, whatever its kind or score, in line with the kEpisodeInterpretation
// text sent beside the results.
json episode_json(const memory::ScoredEpisode& scored) {
  const memory::MemoryEpisode& episode = scored.episode;
  return json{{"id", episode.id},
              {"kind", memory::episode_kind_text(episode.kind)},
              {"content", episode.content},
              {"salience", documents::finite_or_null(episode.salience)},
              {"score", documents::finite_or_null(scored.score)},
              {"created_at", episode.created_at},
              {"source_type", episode.source_type},
              {"source_id", episode.source_id ? json(*episode.source_id) : json(nullptr)},
              {"truth_status", "historical_not_current"},
              {"provenance", provenance(episode)}};
}

json fact_json(const memory::MemoryObservation& fact) {
  json evidence = json::array();
  for (const memory::Evidence& quote : fact.evidence) evidence.push_back(memory::serialize_memory_evidence(quote));
  return json{{"id", fact.id},
              {"topic_key", fact.topic_key},
              {"kind", fact.kind},
              {"scope", fact.scope},
              {"statement", fact.statement},
              {"confidence", static_cast<double>(fact.confidence)},
              {"proof_count", fact.proof_count},
              {"conversation_count", fact.conversation_count},
              // The head fact's storing time is when the topic was last updated.
              {"updated_at", fact.created_at},
              {"entities", fact.entities},
              {"evidence", std::move(evidence)}};
}

// The episodes found by meaning; empty when there is no embedding model or
// any step fails.
std::vector<memory::ScoredEpisode> episodes_by_meaning(store::Connection& connection, const std::string& topic,
                                                       std::size_t limit, std::optional<memory::EpisodeKind> kind) {
  auto config = search::embedding_model_config();
  if (!config) return {};
  // The span views the one topic string without copying it. One text goes in, so front() below is
  // its vector, and the emptiness check keeps that access valid.
  auto vectors = search::embed_query_text(*config, std::span<const std::string>(&topic, 1));
  if (!vectors || vectors->empty()) return {};
  // The model's name goes with the vector because vectors from different embedding models cannot
  // be compared.
  auto found = memory::search_episodes_by_embedding(connection, vectors->front(), limit, kind, config->model,
                                                    /*drop_weak=*/true);
  if (!found) return {};
  return std::move(*found);
}

}  // namespace

// Key and value are handed to the store exactly as given, and the reply repeats the key untrimmed,
// so the same spelling can later be passed to run_forget_memory.
tl::expected<json, std::string> run_remember(store::Connection& connection, const json& arguments) {
  const std::string* key = string_argument(arguments, "key");
  if (key == nullptr) return tl::unexpected(argument_required_text("key", RequiredName::bare));
  const std::string* value = string_argument(arguments, "value");
  if (value == nullptr) return tl::unexpected(argument_required_text("value", RequiredName::bare));
  if (auto saved = memory::set_memory_pref(connection, *key, *value, "user", 1.0F); !saved) {
    return memory_failure(saved.error());
  }
  return json{{"saved", true}, {"key", *key}};
}

// Every key is checked before the first deletion, so a refused call removes nothing. A store
// failure midway ends the call but leaves the earlier deletions in place.
tl::expected<json, std::string> run_forget_memory(store::Connection& connection, const json& arguments) {
  const auto topics = string_list(arguments, "topic_keys");
  if (!topics) return tl::unexpected(std::string("topic_keys must be strings"));
  const auto preferences = string_list(arguments, "preference_keys");
  if (!preferences) return tl::unexpected(std::string("preference_keys must be strings"));
  const auto sound = [](const std::string& key) { return !key.empty() && key.size() <= kLongestMemoryKey; };
  // The limit covers both lists together and counts duplicates: 20 topics with 13 preferences make
  // 33 and are refused. Two empty lists pass and report 0 removed.
  if (topics->size() + preferences->size() > kMostForgottenKeys || !std::all_of(topics->begin(), topics->end(), sound) ||
      !std::all_of(preferences->begin(), preferences->end(), sound)) {
    return tl::unexpected(std::string(kForgetKeysRefused));
  }

  std::uint64_t removed = 0;
  for (const std::string& topic : *topics) {
    auto deleted = memory::forget_knowledge_topic(connection, topic);
    if (!deleted) return memory_failure(deleted.error());
    // A topic adds the count the store reports, a preference at most one: a topic reporting 3, one
    // preference deleted and one not found give 4. The clamp matters because -1 cast to unsigned
    // would become a huge count.
    removed += static_cast<std::uint64_t>(std::max<std::int64_t>(*deleted, 0));
  }
  for (const std::string& preference : *preferences) {
    auto deleted = memory::delete_memory_pref(connection, preference);
    if (!deleted) return memory_failure(deleted.error());
    if (*deleted) ++removed;
  }
  return json{{"forgotten", true}, {"removed", removed}, {"conversations_preserved", true}};
}

tl::expected<json, std::string> run_recall_memory(store::Connection& connection, const json& arguments) {
  const std::string* topic = string_argument(arguments, "topic");
  if (topic == nullptr || topic->empty()) return tl::unexpected(std::string("topic is empty"));
  const std::size_t k = size_limit(count_argument(arguments, "k").value_or(kDefaultRecallCount));
  const std::optional<memory::EpisodeKind> kind = episode_kind_filter(arguments);

  // A failed text search fails the whole call, whereas a failed meaning search merely adds no
  // episodes.
  auto by_text = memory::search_episodes_by_text(connection, *topic, k, kind);
  if (!by_text) return memory_failure(by_text.error());
  // Keyed by episode id, so an episode found by both searches is listed once.
  std::map<std::int64_t, memory::ScoredEpisode> merged;
  for (memory::ScoredEpisode& scored : *by_text) merged.insert_or_assign(scored.episode.id, std::move(scored));
  for (memory::ScoredEpisode& scored : episodes_by_meaning(connection, *topic, k, kind)) {
    const auto found = merged.find(scored.episode.id);
    if (found == merged.end()) {
      merged.emplace(scored.episode.id, std::move(scored));
    } else if (scored.score > found->second.score) {
      // The better score wins: 0.4 by text and 0.7 by meaning keeps 0.7. On equal scores the text
      // hit stays.
      found->second = std::move(scored);
    }
  }
  std::vector<memory::ScoredEpisode> episodes;
  episodes.reserve(merged.size());
  for (auto& [id, scored] : merged) episodes.push_back(std::move(scored));
  // The map hands episodes over in ascending id, and the stable sort keeps that order among equal
  // scores: ids 3 and 9, both at 0.5, stay 3 then 9.
  std::stable_sort(episodes.begin(), episodes.end(),
                   [](const memory::ScoredEpisode& a, const memory::ScoredEpisode& b) { return a.score > b.score; });
  // Each search gets the full k, so with k = 5 two disjoint sets of five merge to ten. Cutting
  // after the sort keeps the five best.
  if (episodes.size() > k) episodes.resize(k);

  // Facts have their own limit of k and do not compete with episodes for places.
  auto facts = memory::recall_memory_topics(connection, *topic, k);
  if (!facts) return memory_failure(facts.error());

  json results = json::array();
  for (const memory::ScoredEpisode& scored : episodes) results.push_back(episode_json(scored));
  json knowledge = json::array();
  for (const memory::MemoryObservation& fact : *facts) knowledge.push_back(fact_json(fact));
  return json{{"results", std::move(results)},
              {"knowledge", std::move(knowledge)},
              {"episode_interpretation", kEpisodeInterpretation}};
}

tl::expected<json, std::string> run_search_past_messages(store::Connection& connection, const json& arguments) {
  const std::string* query = string_argument(arguments, "query");
  // Trimming serves only this check; the search below receives the query as written.
  if (query == nullptr || common::trim_white_space_view(*query).empty()) {
    return tl::unexpected(std::string("query is empty"));
  }
  const std::uint64_t limit = count_argument(arguments, "limit").value_or(kDefaultMessageCount);
  // The store takes a signed count. Without the clamp, 2^63 would turn negative in the cast.
  const auto rows =
      static_cast<std::int64_t>(std::min<std::uint64_t>(limit, std::numeric_limits<std::int64_t>::max()));
  auto hits = memory::search_chat_messages(connection, *query, rows);
  if (!hits) return memory_failure(hits.error());
  // Hits keep the order the search returned them in. No hits gives an empty array, not an error.
  json results = json::array();
  for (const memory::MessageSearchHit& hit : *hits) {
    results.push_back(json{{"conversation_id", hit.message.conversation_id},
                           {"conversation_title", hit.title},
                           {"role", memory::message_role_text(hit.message.role)},
                           {"content", hit.message.content},
                           {"created_at", hit.message.created_at}});
  }
  return json{{"results", std::move(results)}};
}

}  // namespace tarvo::assistant
