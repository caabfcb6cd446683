/*
 * Deletes learned facts together with the explicit preferences they override, and leaves marks
 * that write_memory_fact later compares with a message's id. A mark holds the highest message id
 * of its moment, so messages up to it are refused while newer ones may teach the topic again.
 * Forgetting one topic collects its correction lineage first and then marks and deletes topic by
 * topic; clearing sets a single mark in app_settings instead. Both open their own immediate
 * transaction, whereas record_preference_revision works inside its caller's.
 */
#include "memory/knowledge/forgetting.hpp"

#include "common/time/time.hpp"
#include "common/try.hpp"
#include "memory/app_settings.hpp"
#include "memory/learning/learning_switch.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace tarvo::memory {

namespace {

// kMarkOverriddenPreferences spells this prefix out in its SQL, so the two have to change together
// or one preference would be marked under two different keys.
constexpr std::string_view kPreferenceTopicPrefix = "pref:";

std::int64_t now_seconds() { return common::unix_seconds(std::chrono::system_clock::now()); }

// Unlike the history of a topic, this walk follows corrections whether or
// not the correcting message is on the selected revision: forgetting must
// reach every fact that could come back.
constexpr std::string_view kTopicLineage =
    "WITH RECURSIVE lineage(key) AS (\n"
    "SELECT ?1 UNION SELECT s.topic_key FROM memory_supersessions s\n"
    "JOIN memory_facts f ON f.id=s.fact_id JOIN lineage l ON l.key=f.topic_key\n"
    "UNION SELECT f.topic_key FROM memory_supersessions s\n"
    "JOIN memory_facts f ON f.id=s.fact_id JOIN lineage l ON l.key=s.topic_key\n"
    ") SELECT key FROM lineage";

// With 40 as the newest message id the mark is 40: a candidate from message 40 or earlier is
// refused, one from message 41 passes. Without messages the mark is 0.
constexpr std::string_view kMarkTopic =
    "INSERT INTO memory_forgotten_topics(topic_key,through_message_id)\n"
    "VALUES(?1,(SELECT coalesce(max(id),0) FROM messages))\n"
    "ON CONFLICT(topic_key) DO UPDATE SET through_message_id=excluded.through_message_id";

constexpr std::string_view kMarkOverriddenPreferences =
    "INSERT INTO memory_forgotten_topics(topic_key,through_message_id)\n"
    "SELECT DISTINCT 'pref:'||s.preference_key,(SELECT coalesce(max(id),0) FROM messages)\n"
    "FROM memory_preference_supersessions s JOIN memory_facts f ON f.id=s.fact_id WHERE f.topic_key=?1\n"
    "ON CONFLICT(topic_key) DO UPDATE SET through_message_id=max(through_message_id,excluded.through_message_id)";

constexpr std::string_view kDeleteOverriddenPreferences =
    "DELETE FROM memory_prefs WHERE key IN (SELECT s.preference_key\n"
    "FROM memory_preference_supersessions s JOIN memory_facts f ON f.id=s.fact_id WHERE f.topic_key=?1)";

// The given key comes back even when it has no facts, so an unknown topic still gets marked. If
// facts of A and of C both corrected B, starting from A yields A, B and C: down to B, then up to
// C. UNION drops keys already found, which ends the walk on circular corrections.
tl::expected<std::vector<std::string>, MemoryError> topic_lineage(store::Connection& connection,
                                                                  std::string_view topic_key) {
  auto statement = TRY(connection.prepare(kTopicLineage));
  TRY(statement.bind_all(topic_key));
  std::vector<std::string> keys;
  while (TRY(statement.step())) keys.push_back(statement.column_text(0).value_or(std::string()));
  return keys;
}

}  // namespace

tl::expected<std::int64_t, MemoryError> forget_knowledge_topic(store::Connection& connection,
                                                               std::string_view topic_key) {
  auto transaction = TRY(store::ImmediateTransaction::begin(connection));
  std::int64_t deleted = 0;
  // The lineage is read in full before the loop starts, because deleting a topic's facts removes
  // rows the walk joins through.
  for (const std::string& key : TRY(topic_lineage(connection, topic_key))) {
    TRY(connection.execute(kMarkTopic, key));
    // The preference marks and deletions read the override rows, which go
    // with the facts: they must come first.
    TRY(connection.execute(kMarkOverriddenPreferences, key));
    TRY(connection.execute(kDeleteOverriddenPreferences, key));
    TRY(connection.execute("DELETE FROM memory_facts WHERE topic_key=?1", key));
    // changes() reports on the latest statement, so it is read straight after the fact deletion;
    // deleted preferences are not part of the figure.
    deleted += connection.changes();
  }
  TRY(transaction.commit());
  return deleted;
}

tl::expected<std::int64_t, MemoryError> clear_learned_knowledge(store::Connection& connection) {
  auto transaction = TRY(store::ImmediateTransaction::begin(connection));
  // The mark is stored as text and cast back to an integer in write_memory_fact, which refuses
  // message ids up to and including it.
  TRY(connection.execute("INSERT INTO app_settings(key,value,updated_at)\n"
                         "VALUES(?1,(SELECT cast(coalesce(max(id),0) AS TEXT) FROM messages),?2)\n"
                         "ON CONFLICT(key) DO UPDATE SET value=excluded.value,updated_at=excluded.updated_at",
                         kIgnoreThroughMessageIdSetting, now_seconds()));
  // This has to run before the facts are deleted, since it finds the preferences through the
  // override rows that go with them.
  TRY(connection.execute(
      "DELETE FROM memory_prefs WHERE key IN (SELECT preference_key FROM memory_preference_supersessions)"));
  TRY(connection.execute("DELETE FROM memory_facts"));
  const std::int64_t deleted = connection.changes();
  // A job that is running right now is skipped too: apply_memory_candidates looks for status
  // 'running' inside its own transaction, finds none and writes nothing.
  TRY(connection.execute("UPDATE memory_learning_jobs SET status='skipped' "
                         "WHERE status IN ('pending','running','failed','requires_recovery')"));
  TRY(transaction.commit());
  return deleted;
}

tl::expected<void, MemoryError> record_preference_revision(store::Connection& connection, std::string_view key,
                                                           bool forget_preference) {
  // The first change stores 1 and later ones add 1. A learning job carries the revision it started
  // from, so apply_memory_candidates can tell that preferences changed meanwhile and drop
  // candidates that override one.
  TRY(connection.execute("INSERT INTO app_settings(key,value,updated_at) VALUES('memory.preferences.revision','1',?1)\n"
                         "ON CONFLICT(key) DO UPDATE SET value=cast(value AS INTEGER)+1,updated_at=excluded.updated_at",
                         now_seconds()));
  // The walk starts from the topics whose facts override this key, so without such facts nothing
  // is marked. It writes marks only, and max() keeps a higher mark already present. "WHERE true"
  // is needed by SQLite's parser, which would otherwise read ON CONFLICT as a join condition.
  TRY(connection.execute(
      "WITH RECURSIVE lineage(key) AS (\n"
      "SELECT f.topic_key FROM memory_preference_supersessions s JOIN memory_facts f ON f.id=s.fact_id "
      "WHERE s.preference_key=?1\n"
      "UNION SELECT s.topic_key FROM memory_supersessions s JOIN memory_facts f ON f.id=s.fact_id "
      "JOIN lineage l ON l.key=f.topic_key\n"
      "UNION SELECT f.topic_key FROM memory_supersessions s JOIN memory_facts f ON f.id=s.fact_id "
      "JOIN lineage l ON l.key=s.topic_key\n"
      ") INSERT INTO memory_forgotten_topics(topic_key,through_message_id)\n"
      "SELECT key,(SELECT coalesce(max(id),0) FROM messages) FROM lineage WHERE true\n"
      "ON CONFLICT(topic_key) DO UPDATE SET through_message_id=max(through_message_id,excluded.through_message_id)",
      key));
  if (forget_preference) {
    TRY(connection.execute(
        "INSERT INTO memory_forgotten_topics(topic_key,through_message_id)\n"
        "VALUES(?1,(SELECT coalesce(max(id),0) FROM messages))\n"
        "ON CONFLICT(topic_key) DO UPDATE SET through_message_id=max(through_message_id,excluded.through_message_id)",
        std::string(kPreferenceTopicPrefix) + std::string(key)));
  }
  // The lineage query above starts from these rows, so they are dropped last.
  TRY(connection.execute("DELETE FROM memory_preference_supersessions WHERE preference_key=?1", key));
  return {};
}

tl::expected<MemoryLearningCounts, MemoryError> memory_learning_counts(store::Connection& connection) {
  MemoryLearningCounts counts;
  {
    // One SELECT takes the four figures from the same state of the database. Jobs are joined to
    // active_messages, so those of messages off the active path drop out, while observations and
    // facts are counted without that filter.
    auto statement = TRY(connection.prepare(
        "SELECT (SELECT count(*) FROM memory_observations),\n"
        "(SELECT count(*) FROM memory_facts WHERE status='active'),\n"
        "(SELECT count(*) FROM memory_learning_jobs j JOIN active_messages m ON m.id=j.message_id "
        "WHERE j.status IN ('pending','running') OR (j.status='failed' AND j.attempts<3)),\n"
        "(SELECT count(*) FROM memory_learning_jobs j JOIN active_messages m ON m.id=j.message_id "
        "WHERE j.status IN ('failed','requires_recovery'))"));
    TRY(statement.step_row());
    counts.observations = statement.column_int64(0);
    counts.evidence = statement.column_int64(1);
    counts.pending = statement.column_int64(2);
    counts.failed = statement.column_int64(3);
  }
  counts.enabled = TRY(learning_enabled(connection));
  return counts;
}

}  // namespace tarvo::memory
