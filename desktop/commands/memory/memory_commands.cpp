// The memory screen's commands: each decodes its arguments, takes its
// connection (an interface reader to look, the shared connection to change),
// makes its memory-store calls on the blocking pool and writes the outcome
// as a record in declared member order.

#include "desktop/commands/memory/memory_commands.hpp"

#include "common/try.hpp"
#include "desktop/commands/memory/memory_args.hpp"
#include "desktop/commands/records.hpp"
#include "desktop/commands/store_body.hpp"
#include "desktop/state/app_state.hpp"
#include "memory/conversations/conversations.hpp"
#include "memory/graph/document_graph_query.hpp"
#include "memory/knowledge/episodes.hpp"
#include "memory/graph/explorer.hpp"
#include "memory/knowledge/forgetting.hpp"
#include "memory/knowledge/knowledge_recall.hpp"
#include "memory/knowledge/preferences.hpp"
#include "memory/learning/learning_jobs.hpp"
#include "memory/learning/prompt_json.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::desktop {
namespace {

using Json = nlohmann::ordered_json;

// Origin and confidence stored with a preference set through memory_set_pref: the user's own
// statement, at 1.0.
constexpr std::string_view kUserOrigin = "user";
constexpr float kUserConfidence = 1.0F;
constexpr std::uint64_t kEpisodeListDefault = 50;
constexpr std::uint64_t kEpisodeListMost = 200;
// Fixed, because memory_list_knowledge takes no arguments and so no limit from the front end.
constexpr std::size_t kKnowledgeListed = 50;

// The scope names as the front end sends them. A new one has to be added both to is_memory_scope
// and to clear_scope.
constexpr std::string_view kPreferencesScope = "preferences";
constexpr std::string_view kEpisodesScope = "episodes";
constexpr std::string_view kConversationsScope = "conversations";
constexpr std::string_view kKnowledgeScope = "knowledge";

// A 32-bit value as the shortest decimal that reads back to it: widening it
// to a double first would write 0.8 as 0.800000011920929.
Json f32_value(float value) { return Json::parse(memory::f32_json_text(value)); }

// One row of memory_list_prefs. Json keeps insertion order, so the order of these assignments is
// the member order in the answer; the same holds for the other entry functions.
Json preference_entry(const memory::MemoryPreference& preference) {
  Json json = Json::object();
  json["key"] = preference.key;
  json["value"] = preference.value;
  json["updated_at"] = preference.updated_at;
  json["origin"] = preference.origin;
  json["confidence"] = f32_value(preference.confidence);
  return json;
}

Json episode_entry(const memory::MemoryEpisode& episode) {
  Json json = Json::object();
  json["id"] = episode.id;
  json["kind"] = memory::episode_kind_text(episode.kind);
  json["content"] = episode.content;
  json["salience"] = f32_value(episode.salience);
  json["source_type"] = episode.source_type;
  // Both branches are wrapped in Json so that the conditional has one type. An episode without a
  // source id still has the member, set to null.
  json["source_id"] = episode.source_id ? Json(*episode.source_id) : Json(nullptr);
  json["access_count"] = episode.access_count;
  json["created_at"] = episode.created_at;
  return json;
}

// One quote with the message and conversation it came from, nested in the "evidence" array of
// knowledge_entry.
Json evidence_entry(const memory::Evidence& evidence) {
  Json json = Json::object();
  json["message_id"] = evidence.message_id;
  json["conversation_id"] = evidence.conversation_id;
  json["quote"] = evidence.quote;
  json["created_at"] = evidence.created_at;
  return json;
}

Json knowledge_entry(const memory::MemoryObservation& fact) {
  Json json = Json::object();
  json["id"] = fact.id;
  json["topic_key"] = fact.topic_key;
  json["kind"] = fact.kind;
  json["scope"] = fact.scope;
  json["statement"] = fact.statement;
  json["confidence"] = f32_value(fact.confidence);
  json["proof_count"] = fact.proof_count;
  json["conversation_count"] = fact.conversation_count;
  // The front end shows when the head fact was stored as its update time.
  json["updated_at"] = fact.created_at;
  json["entities"] = fact.entities;
  // Made an array at once, so a fact without evidence is written with [] and the front end need
  // not handle null.
  Json evidence = Json::array();
  for (const auto& piece : fact.evidence) evidence.push_back(evidence_entry(piece));
  json["evidence"] = std::move(evidence);
  return json;
}

// The common end of the list commands: passes the items through `entry` in the order the store
// returned them. The list starts as an array, so an empty vector answers [] and not null. `entry`
// is a plain function such as preference_entry, handed over by name.
template <class Item, class Entry>
CommandResult entry_list(const std::vector<Item>& items, Entry entry) {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(entry(item));
  return ordered_result(list);
}

// Passed to memory_result by commands whose answer is the store's bare value. The parameter is a
// json, so a count or a flag converts on the way in: the std::int64_t 3 from clear_scope is
// answered as 3, with no object around it.
CommandResult plain_value(nlohmann::json value) { return value; }

// ---- preferences and episodes

CommandResult memory_list_prefs(CommandContext& context) {
  return run_store_body(context.state.ui_readers->ui_reader(), [](store::Connection& connection) {
    // memory_result takes the store call's outcome and a function that writes its value on
    // success, which keeps error handling out of the commands that use it.
    return memory_result(memory::list_active_preferences(connection),
                         [](const auto& preferences) { return entry_list(preferences, preference_entry); });
  });
}

CommandResult memory_set_pref(CommandContext& context, const MemorySetPrefArgs& args) {
  // Key and value are copied into the lambda, so the work on the pool holds no reference into the
  // decoded arguments.
  return run_store_body(context.state.store, [key = args.key, value = args.value](store::Connection& connection) {
    auto stored = memory::set_memory_pref(connection, key, value, kUserOrigin, kUserConfidence);
    // The lambda declares no return type, so its returns must all have the same one. That is why
    // both the error and the null are wrapped in CommandResult.
    if (!stored) return CommandResult(tl::unexpected(memory::fmt_memory_error(stored.error())));
    return CommandResult(nullptr);
  });
}

CommandResult memory_delete_pref(CommandContext& context, const MemoryDeletePrefArgs& args) {
  return run_store_body(context.state.store, [key = args.key](store::Connection& connection) {
    return memory_result(memory::delete_memory_pref(connection, key), plain_value);
  });
}

CommandResult memory_list_episodes(CommandContext& context, const MemoryListEpisodesArgs& args) {
  // An absent limit becomes 50, 0 becomes 1 and 1000 becomes 200. Clamping happens while the value
  // is still unsigned, so the cast to a signed number cannot produce a negative limit, however
  // large the input.
  const auto limit = static_cast<std::int64_t>(
      std::clamp<std::uint64_t>(args.limit.value_or(kEpisodeListDefault), 1, kEpisodeListMost));
  return run_store_body(context.state.ui_readers->ui_reader(), [limit](store::Connection& connection) {
    return memory_result(memory::list_memory_episodes(connection, limit, std::nullopt),
                         [](const auto& episodes) { return entry_list(episodes, episode_entry); });
  });
}

CommandResult memory_delete_episode(CommandContext& context, const MemoryDeleteEpisodeArgs& args) {
  return run_store_body(context.state.store, [id = args.id](store::Connection& connection) {
    return memory_result(memory::delete_memory_episode(connection, id), plain_value);
  });
}

// ---- statistics and clearing

tl::expected<MemoryStats, memory::MemoryError> read_memory_stats(store::Connection& connection) {
  // Separate statements, not one snapshot: a write between them may show in
  // some counts and not in others, which the screen tolerates.
  const memory::GraphCounts graph = TRY(memory::document_graph_counts(connection));
  // TRY returns the first error at once, so the caller gets either a record with all six counts
  // filled in or an error, never a half-filled record.
  MemoryStats stats;
  stats.graph_nodes = graph.nodes;
  stats.graph_edges = graph.edges;
  stats.graph_files = graph.files;
  stats.prefs_count = TRY(memory::count_current_preferences(connection));
  stats.episodes_count = TRY(memory::count_active_episodes(connection));
  stats.conversations_count = TRY(memory::count_conversations(connection));
  return stats;
}

// Each step commits on its own: a failure leaves the earlier steps done and
// runs none of the later ones. The document graph is not memory and stays.
tl::expected<MemoryStats, memory::MemoryError> clear_all_memory(store::Connection& connection) {
  // The result of this step is checked for failure but not reported: the record returned has
  // counts for preferences, episodes and conversations only.
  TRY(memory::clear_learned_knowledge(connection));
  // The graph members are left as MemoryStats starts them, since nothing of the document graph is
  // removed here.
  MemoryStats removed;
  removed.prefs_count = TRY(memory::clear_memory_prefs(connection));
  removed.episodes_count = TRY(memory::delete_all_episodes(connection));
  removed.conversations_count = TRY(memory::delete_all_conversations(connection));
  return removed;
}

CommandResult memory_stats(CommandContext& context) {
  return run_store_body(context.state.ui_readers->ui_reader(), [](store::Connection& connection) {
    return memory_result(read_memory_stats(connection),
                         [](const MemoryStats& stats) { return ordered_result(serialize_memory_stats(stats)); });
  });
}

// Uses the same record as memory_stats with another meaning: its numbers are what the clearing
// calls returned, not a fresh count of what is left. Because the steps commit separately, an error
// answer does not mean that nothing was cleared.
CommandResult memory_clear_all(CommandContext& context) {
  return run_store_body(context.state.store, [](store::Connection& connection) {
    return memory_result(clear_all_memory(connection),
                         [](const MemoryStats& removed) { return ordered_result(serialize_memory_stats(removed)); });
  });
}

// Expects a scope that is_memory_scope has accepted. The last line has no test of its own, so any
// name not matched above it clears the learned knowledge; a new scope needs its branch before that
// line.
tl::expected<std::int64_t, memory::MemoryError> clear_scope(store::Connection& connection, std::string_view scope) {
  if (scope == kPreferencesScope) return memory::clear_memory_prefs(connection);
  if (scope == kEpisodesScope) return memory::delete_all_episodes(connection);
  if (scope == kConversationsScope) return memory::delete_all_conversations(connection);
  return memory::clear_learned_knowledge(connection);
}

// Compares exactly, including case: "episodes" is accepted, "Episodes" is not.
bool is_memory_scope(std::string_view scope) {
  return scope == kPreferencesScope || scope == kEpisodesScope || scope == kConversationsScope ||
         scope == kKnowledgeScope;
}

CommandResult memory_clear_scope(CommandContext& context, const MemoryClearScopeArgs& args) {
  // The scope is looked at under the lock, so that a poisoned connection
  // answers the same whatever scope was sent.
  return run_store_body(context.state.store, [scope = args.scope](store::Connection& connection) {
    // Has to come before clear_scope, which would take an unknown name for the knowledge scope.
    if (!is_memory_scope(scope)) return CommandResult(tl::unexpected(std::string(kUnknownMemoryScope)));
    return memory_result(clear_scope(connection, scope), plain_value);
  });
}

// ---- learned knowledge

CommandResult memory_learning_stats(CommandContext& context) {
  return run_store_body(context.state.ui_readers->ui_reader(), [](store::Connection& connection) {
    // Reports the enabled flag together with the counts, so the screen learns from one call
    // whether learning is on and how much is pending or failed.
    return memory_result(memory::memory_learning_counts(connection), [](const memory::MemoryLearningCounts& counts) {
      Json json = Json::object();
      json["enabled"] = counts.enabled;
      json["observations"] = counts.observations;
      json["evidence"] = counts.evidence;
      json["pending"] = counts.pending;
      json["failed"] = counts.failed;
      return ordered_result(json);
    });
  });
}

// One row of memory_learning_failures. Its message_id is what memory_retry_learning_job expects
// back as "messageId".
Json failed_job_entry(const memory::FailedLearningJob& job) {
  Json json = Json::object();
  json["message_id"] = job.message_id;
  json["status"] = job.status;
  json["attempts"] = job.attempts;
  json["updated_at"] = job.updated_at;
  json["error"] = job.error;
  json["message"] = job.message;
  return json;
}

CommandResult memory_learning_failures(CommandContext& context) {
  return run_store_body(context.state.ui_readers->ui_reader(), [](store::Connection& connection) {
    return memory_result(memory::failed_learning_jobs(connection),
                         [](const auto& jobs) { return entry_list(jobs, failed_job_entry); });
  });
}

// The learner wakes at once for the job put back, instead of at its next
// round.
CommandResult memory_retry_learning_job(CommandContext& context, const MemoryRetryLearningJobArgs& args) {
  // The outcome is kept in a local because the learner may be woken only after the store work is
  // done; woken earlier, it could look before the job was back.
  auto retried = run_store_body(context.state.store, [id = args.message_id](store::Connection& connection) {
    return memory_result(memory::retry_failed_learning_job(connection, id), plain_value);
  });
  // The order of the tests matters, since an error has no value to compare. Only a JSON true wakes
  // the learner; after false or an error there is no job to hurry for. In all three cases the
  // front end gets the store's answer unchanged.
  if (retried && *retried == nlohmann::json(true)) context.state.wake_learner();
  return retried;
}

CommandResult memory_list_knowledge(CommandContext& context) {
  return run_store_body(context.state.ui_readers->ui_reader(), [](store::Connection& connection) {
    return memory_result(memory::recent_memory_facts(connection, kKnowledgeListed),
                         [](const auto& facts) { return entry_list(facts, knowledge_entry); });
  });
}

CommandResult memory_forget_knowledge(CommandContext& context, const MemoryForgetKnowledgeArgs& args) {
  // The key goes to the store exactly as sent: a key with stray spaces is a
  // different topic, and forgetting it must not reach the stored one.
  return run_store_body(context.state.store, [topic = args.topic_key](store::Connection& connection) {
    return memory_result(memory::forget_knowledge_topic(connection, topic), plain_value);
  });
}

CommandResult knowledge_graph(CommandContext& context, const KnowledgeGraphArgs& args) {
  // The lambda owns copies of the arguments with two defaults already applied: an absent query
  // becomes an empty string and an absent limit becomes kDefaultExplorerLimit. A limit that was
  // sent is passed on as it is; unlike memory_list_episodes, no clamp is applied here. The source
  // name is not checked here either, so the explorer decides what to do with it.
  return run_store_body(
      context.state.ui_readers->ui_reader(),
      [source = args.source, query = args.query.value_or(std::string()), focus = args.focus_id,
       limit = args.limit.value_or(memory::kDefaultExplorerLimit)](store::Connection& connection) {
        // The view points into the lambda's own copy of the string, which lives until the call has
        // returned. It is built here and not captured, because a captured view would refer to the
        // command's arguments instead.
        const auto focus_id = focus ? std::optional<std::string_view>(*focus) : std::nullopt;
        return memory_result(memory::memory_explorer_graph(connection, source, query, focus_id, limit),
                             [](const memory::KnowledgeGraph& graph) {
                               return ordered_result(memory::knowledge_graph_to_json(graph));
                             });
      });
}

}  // namespace

// Commands registered with NoArgs have bodies that take the context alone; the others name the
// record from memory_args.hpp that their body receives. The dispatcher looks bodies up by these
// names, so renaming one here alone would leave its command answered as not found.
void register_memory_commands(CommandBodies& bodies) {
  bodies.add<NoArgs>("memory_list_prefs", memory_list_prefs);
  bodies.add<MemorySetPrefArgs>("memory_set_pref", memory_set_pref);
  bodies.add<MemoryDeletePrefArgs>("memory_delete_pref", memory_delete_pref);
  bodies.add<MemoryListEpisodesArgs>("memory_list_episodes", memory_list_episodes);
  bodies.add<MemoryDeleteEpisodeArgs>("memory_delete_episode", memory_delete_episode);
  bodies.add<NoArgs>("memory_stats", memory_stats);
  bodies.add<NoArgs>("memory_clear_all", memory_clear_all);
  bodies.add<MemoryClearScopeArgs>("memory_clear_scope", memory_clear_scope);
  bodies.add<NoArgs>("memory_learning_stats", memory_learning_stats);
  bodies.add<NoArgs>("memory_learning_failures", memory_learning_failures);
  bodies.add<MemoryRetryLearningJobArgs>("memory_retry_learning_job", memory_retry_learning_job);
  bodies.add<NoArgs>("memory_list_knowledge", memory_list_knowledge);
  bodies.add<MemoryForgetKnowledgeArgs>("memory_forget_knowledge", memory_forget_knowledge);
  bodies.add<KnowledgeGraphArgs>("knowledge_graph", knowledge_graph);
}

}  // namespace tarvo::desktop
