/*
 * Turns the candidates drawn from one user message into stored facts. apply_memory_candidates runs
 * the whole job in one immediate transaction: it checks that the job, the learning switch and the
 * message still stand, then passes each candidate through validate_memory_candidate, which looks
 * at text alone, and write_memory_fact, which consults the database. The latter refuses forgotten
 * or ignored sources, inserts the fact and then adds its corrections and entities. Facts are
 * ordered by message id rather than by processing time, so jobs may finish out of order and the
 * later message still wins.
 */
#include "memory/knowledge/knowledge_facts.hpp"

#include "common/json/json_writer.hpp"
#include "common/crypto/sha256.hpp"
#include "common/try.hpp"
#include "common/text/unicode.hpp"
#include "memory/app_settings.hpp"
#include "memory/clock.hpp"
#include "memory/learning/learning_switch.hpp"
#include "memory/knowledge/memory_terms.hpp"
#include "memory/knowledge/preferences.hpp"
#include "memory/learning/secret_filter.hpp"
#include "memory/text_helpers.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace tarvo::memory {

namespace {

constexpr std::size_t kMaxTopicKeyBytes = 160;
constexpr std::size_t kMaxStatementBytes = 1200;
// Minimums count Unicode characters and maximums count UTF-8 bytes, so four two-byte letters meet
// this minimum while using 8 of the 800 bytes.
constexpr std::size_t kMinQuoteCharacters = 4;
constexpr std::size_t kMaxQuoteBytes = 800;
constexpr std::size_t kMaxSupersedes = 4;
// Equals the 160 bytes of the longest topic key plus the 5 of "pref:".
constexpr std::size_t kMaxSupersedesBytes = 165;
constexpr std::size_t kMaxEntities = 8;
constexpr std::size_t kMinEntityCharacters = 3;
constexpr std::size_t kMaxEntityBytes = 120;
constexpr float kMinConfidence = 0.65F;
constexpr std::string_view kProjectPrefix = "project.";

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// The colon is left out, so no valid topic key can be mistaken for a "pref:" entry, although both
// kinds share the memory_forgotten_topics table.
bool is_topic_key_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

bool topic_key_is_valid(std::string_view key) {
  if (key.empty() || key.size() > kMaxTopicKeyBytes) return false;
  // A bare project key names no attribute.
  if (key.starts_with(kProjectPrefix) && std::count(key.begin(), key.end(), '.') < 2) return false;
  // Upper-case letters are refused rather than lowered, so one topic cannot exist under two
  // spellings that differ by case.
  return std::all_of(key.begin(), key.end(), is_topic_key_byte);
}

bool any_secret(const std::vector<std::string>& texts) {
  return std::any_of(texts.begin(), texts.end(), [](const std::string& text) { return contains_secret_marker(text); });
}

// "project.apollo.language" gives "apollo", and "editor.theme" gives nullopt. The result is a view
// into `key`, whose text must outlive it.
std::optional<std::string_view> project_segment(std::string_view key) {
  if (!key.starts_with(kProjectPrefix)) return std::nullopt;
  const std::string_view rest = key.substr(kProjectPrefix.size());
  return rest.substr(0, rest.find('.'));
}

// Runs of white space become one space, so spacing and line breaks do not alter the content hash.
std::string normalized_statement(std::string_view statement) {
  return fmt::format("{}", fmt::join(common::split_white_space(statement), " "));
}

std::vector<std::string> normalized_entities(const std::vector<std::string>& entities) {
  std::vector<std::string> kept;
  for (const std::string& entity : entities) {
    // The limit applies before duplicates are removed: eight accepted entries with two repeats end
    // as six, even if more names follow. Entries rejected below do not use up a place.
    if (kept.size() == kMaxEntities) break;
    std::string lowered = common::to_lower_full(common::trim_white_space(entity));
    if (common::scalar_count(lowered) < kMinEntityCharacters || lowered.size() > kMaxEntityBytes) continue;
    if (lowered == "user" || lowered == "assistant") continue;
    kept.push_back(std::move(lowered));
  }
  // unique() removes only neighbouring duplicates, hence the sort; it also makes the stored JSON
  // independent of the order the entities came in.
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  return kept;
}

// The query must return a row whose first column is an integer. The callers use SELECT EXISTS,
// which yields a row even when nothing matches.
tl::expected<bool, MemoryError> exists(store::Connection& connection, std::string_view sql, const auto&... args) {
  auto statement = TRY(connection.prepare(sql));
  TRY(statement.bind_all(args...));
  TRY(statement.step_row());
  return statement.column_int64(0) != 0;
}

// Left open at the end so that write_memory_fact can append an OR condition that reuses ?2 as the
// message id.
constexpr std::string_view kForgottenTopic =
    "SELECT EXISTS(SELECT 1 FROM memory_forgotten_topics WHERE topic_key=?1 AND through_message_id>=?2)";

// Whether an entry of `supersedes` stops the whole candidate: it names a
// topic forgotten at or after this message, or a saved preference set from
// this message or a later one, or changed after this message was written.
tl::expected<bool, MemoryError> blocked_by_supersedes(store::Connection& connection, std::int64_t message_id,
                                                      std::int64_t created_at, const MemoryCandidate& candidate) {
  for (const std::string& entry : candidate.supersedes) {
    // Topics and "pref:" entries are marked in the same table under the full entry text, so this
    // check serves both.
    if (TRY(exists(connection, kForgottenTopic, entry, message_id))) return true;
    if (!entry.starts_with(kPreferenceTopicPrefix)) continue;
    const std::string key = entry.substr(kPreferenceTopicPrefix.size());
    // For message 12 written at time 1000, a preference set from message 12 blocks, and so does
    // one changed at 1001. One set from message 11 and last changed at 1000 does not.
    if (TRY(exists(connection,
                   "SELECT EXISTS(SELECT 1 FROM memory_prefs\n"
                   "WHERE key=?1 AND (source_message_id>=?2 OR updated_at>?3))",
                   key, message_id, created_at))) {
      return true;
    }
  }
  return false;
}

// Handles messages learned out of order. If message 9 already gave the topic "Uses Vim", then
// "Uses Emacs" from message 5 is stored as superseded from the start. The same statement, or a
// topic without facts on active messages, gives active.
tl::expected<std::string_view, MemoryError> status_for(store::Connection& connection, std::string_view topic_key,
                                                       std::string_view content_hash, std::int64_t message_id) {
  auto newest = TRY(connection.prepare(
      "SELECT f.content_hash,f.message_id FROM memory_facts f JOIN active_messages m ON m.id=f.message_id\n"
      "WHERE f.topic_key=?1 ORDER BY f.message_id DESC LIMIT 1"));
  TRY(newest.bind_all(topic_key));
  if (TRY(newest.step()) && newest.column_text(0) != content_hash && newest.column_int64(1) > message_id) {
    return "superseded";
  }
  return "active";
}

tl::expected<void, MemoryError> write_supersessions(store::Connection& connection, std::int64_t fact_id,
                                                    std::int64_t message_id, std::int64_t created_at,
                                                    const MemoryCandidate& candidate) {
  for (const std::string& entry : candidate.supersedes) {
    if (entry.starts_with(kPreferenceTopicPrefix)) {
      // A fact of another kind or scope is still stored, but it overrides no preference.
      if (candidate.kind != "preference" || candidate.scope != "global") continue;
      // Copies the value and time being overridden into the row. A preference that is inactive,
      // newer than the message or not from an earlier message matches nothing, so no override is
      // recorded and the fact stays.
      TRY(connection.execute(
          "INSERT OR IGNORE INTO memory_preference_supersessions\n"
          "(fact_id,preference_key,prior_value,prior_updated_at)\n"
          "SELECT ?1,key,value,updated_at FROM memory_prefs WHERE key=?2 AND status='active'\n"
          "AND updated_at<=?3 AND source_message_id<?4",
          fact_id, entry.substr(kPreferenceTopicPrefix.size()), created_at, message_id));
      continue;
    }
    // Older facts of the candidate's own topic are retired by the status update in
    // write_memory_fact. Corrections stay within one project: "project.apollo.language" cannot
    // correct "project.zephyr.language" or "editor.language", while two keys outside projects
    // compare equal as nullopt.
    if (entry == candidate.topic_key || project_segment(entry) != project_segment(candidate.topic_key)) continue;
    // The link is recorded only if an earlier active message gave a fact of that topic with the
    // same scope and kind; an entry naming an unknown topic leaves no row.
    TRY(connection.execute(
        "INSERT OR IGNORE INTO memory_supersessions(fact_id,topic_key)\n"
        "SELECT ?1,topic_key FROM memory_facts old JOIN active_messages m ON m.id=old.message_id\n"
        "WHERE old.topic_key=?2 AND old.scope=?3 AND old.kind=?4 AND old.message_id<?5",
        fact_id, entry, candidate.scope, candidate.kind, message_id));
  }
  return {};
}

}  // namespace

// A bare "pref:" names no preference and does not count.
bool supersedes_preference(const std::vector<std::string>& supersedes) {
  return std::any_of(supersedes.begin(), supersedes.end(), [](const std::string& entry) {
    return entry.size() > kPreferenceTopicPrefix.size() && entry.starts_with(kPreferenceTopicPrefix);
  });
}

// Works on the candidate and the message text alone, so passing here does not mean the fact will
// be written; forgotten topics and newer preferences are checked in write_memory_fact.
bool validate_memory_candidate(const MemoryCandidate& candidate, std::string_view content) {
  if (!topic_key_is_valid(candidate.topic_key)) return false;
  if (!is_one_of(candidate.kind, {"fact", "procedure", "preference"})) return false;
  if (!is_one_of(candidate.scope, {"topic", "global"})) return false;
  if (common::trim_white_space(candidate.statement).empty() || candidate.statement.size() > kMaxStatementBytes) {
    return false;
  }
  // NaN compares false with both bounds and would slip through them, so finiteness is tested
  // first. 0.65 and 1.0 are themselves accepted.
  if (!std::isfinite(candidate.confidence) || candidate.confidence < kMinConfidence || candidate.confidence > 1.0F) {
    return false;
  }
  const std::string_view quote = candidate.source_quote;
  if (common::scalar_count(common::trim_white_space(quote)) < kMinQuoteCharacters || quote.size() > kMaxQuoteBytes) {
    return false;
  }
  // The quote has to occur byte for byte, including case and spacing, in the part of the message
  // that eligible_source_text keeps. This ties a fact to words really present in its source.
  if (eligible_source_text(content).find(quote) == std::string::npos) return false;
  // A retraction needs a cue in the quote in place of a durable statement. Any other operation
  // takes the durable branch, and unknown names are turned away further down.
  if (candidate.operation == "retract") {
    if (!has_retraction_cue(quote)) return false;
  } else if (!is_durable_statement(candidate.statement, quote)) {
    return false;
  }
  if (contains_secret_marker(candidate.statement) || contains_secret_marker(quote) ||
      contains_secret_marker(candidate.topic_key) || any_secret(candidate.entities)) {
    return false;
  }
  if (!is_one_of(candidate.operation, {"upsert", "retract"})) return false;
  if (candidate.supersedes.size() > kMaxSupersedes || any_secret(candidate.supersedes)) return false;
  for (const std::string& entry : candidate.supersedes) {
    if (entry.size() > kMaxSupersedesBytes) return false;
  }
  return !candidate.valid_until || valid_until_in_quote(quote, *candidate.valid_until);
}

// False means that nothing was written, either because the candidate is blocked or because the
// insert was ignored. The fact and its dependent rows take several statements, so the caller has
// to hold a transaction.
tl::expected<bool, MemoryError> write_memory_fact(store::Connection& connection, std::int64_t message_id,
                                                  std::int64_t created_at, const MemoryCandidate& candidate) {
  if (TRY(blocked_by_supersedes(connection, message_id, created_at, candidate))) return false;
  // The second condition applies the mark left by clear_learned_knowledge: with a mark of 40,
  // message 40 is refused and message 41 goes on. A missing setting counts as 0.
  if (TRY(exists(connection,
                 std::string(kForgottenTopic) +
                     "\nOR ?2<=coalesce((SELECT cast(value AS INTEGER) FROM app_settings WHERE key=?3),0)",
                 candidate.topic_key, message_id, kIgnoreThroughMessageIdSetting))) {
    return false;
  }

  const std::string statement = normalized_statement(candidate.statement);
  // The hash ignores case while the stored statement keeps it, so "Uses Vim" and "uses  vim" count
  // as the same content.
  const std::string content_hash = common::sha256_hex(common::to_lower_full(statement));
  const std::string_view status = TRY(status_for(connection, candidate.topic_key, content_hash, message_id));
  const std::vector<std::string> entities = normalized_entities(candidate.entities);
  const std::string entities_json = common::write_json(nlohmann::json(entities));

  // The pieces are views into the candidate, `statement` and `entities`, which must stay unchanged
  // until the terms are joined.
  std::vector<std::string_view> pieces = {candidate.source_quote, candidate.topic_key, statement};
  pieces.insert(pieces.end(), entities.begin(), entities.end());
  const std::string search_terms =
      fmt::format("{}", fmt::join(memory_search_terms(fmt::format("{}", fmt::join(pieces, " "))), " "));
  const std::optional<std::int64_t> valid_until =
      candidate.valid_until ? parse_valid_until(*candidate.valid_until) : std::nullopt;

  TRY(connection.execute(
      "INSERT OR IGNORE INTO memory_facts(message_id,topic_key,kind,scope,statement,content_hash,\n"
      "source_quote,entities_json,search_terms,confidence,status,created_at,operation,valid_until)\n"
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)",
      message_id, candidate.topic_key, candidate.kind, candidate.scope, statement, content_hash,
      candidate.source_quote, entities_json, search_terms, static_cast<double>(candidate.confidence), status,
      created_at, candidate.operation, valid_until));
  // An ignored insert stops here, before last_insert_rowid() could return the id of some earlier
  // row and attach corrections and entities to it.
  if (connection.changes() == 0) return false;
  // Taken before the inserts below, which can change the connection's last row id.
  const std::int64_t fact_id = connection.last_insert_rowid();

  TRY(write_supersessions(connection, fact_id, message_id, created_at, candidate));
  for (const std::string& entity : entities) {
    TRY(connection.execute("INSERT INTO memory_fact_entities(fact_id,entity) VALUES(?1,?2)", fact_id, entity));
  }
  // A fact that arrives already superseded must not retire others. An active one retires older
  // facts of its topic with a different hash; older facts with the same hash stay active as
  // further evidence, as do facts from the same message.
  if (status == "active") {
    TRY(connection.execute(
        "UPDATE memory_facts SET status='superseded' WHERE topic_key=?1\n"
        "AND content_hash<>?2 AND message_id<?3 AND status='active'",
        candidate.topic_key, content_hash, message_id));
  }
  return true;
}

tl::expected<std::size_t, MemoryError> apply_memory_candidates(store::Connection& connection, const LearningJob& job,
                                                               std::span<const MemoryCandidate> candidates) {
  // Dropped without commit, the transaction rolls back: nothing of the job
  // is written, not even its state.
  auto transaction = TRY(store::ImmediateTransaction::begin(connection));
  // The job is checked again under the write lock, because clearing may have set it to skipped
  // while the candidates were being produced.
  if (!TRY(exists(connection,
                  "SELECT EXISTS(SELECT 1 FROM memory_learning_jobs WHERE message_id=?1 AND status='running')",
                  job.message_id))) {
    return 0;
  }
  if (!TRY(learning_enabled(connection))) return 0;
  auto message = load_active_message(connection, job.message_id);
  if (!message) {
    // A message that has left the active path is an expected outcome and gives 0, with the job's
    // state untouched; other storage errors go to the caller.
    if (message.error().is_no_row()) return 0;
    return tl::unexpected(std::move(message).error());
  }
  const std::int64_t revision = TRY(memory_preferences_revision(connection));

  std::size_t written = 0;
  // When the message is not the user's or contains a secret marker, no candidate is written, but
  // the job is still set to done below.
  if (message->role == "user" && !contains_secret_marker(message->content)) {
    // The min keeps first() within the span, and candidates past the limit are ignored.
    for (const MemoryCandidate& candidate : candidates.first(std::min(candidates.size(), kMaxCandidatesPerJob))) {
      // If the job started at revision 3 and the preferences now stand at 4, candidates overriding
      // a preference are dropped, since they rest on an outdated state. The others are still
      // considered.
      if (revision != job.preferences_revision && supersedes_preference(candidate.supersedes)) continue;
      if (!validate_memory_candidate(candidate, message->content)) continue;
      if (TRY(write_memory_fact(connection, job.message_id, message->created_at, candidate))) ++written;
    }
  }
  // Reached even when no candidate was accepted, and committed together with the facts, so a
  // finished job cannot be applied twice.
  TRY(connection.execute(
      "UPDATE memory_learning_jobs SET status='done',last_error=NULL,updated_at=?1\nWHERE message_id=?2",
      now_seconds(), job.message_id));
  TRY(transaction.commit());
  return written;
}

}  // namespace tarvo::memory
