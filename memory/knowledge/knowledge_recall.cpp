/*
 * Finds stored facts that fit a text, or simply the newest ones, and attaches the messages that
 * support them. Recall turns the text into search terms, gets one ranked topic list from the
 * full-text index and one from entity names, and adds up scores by rank. Only then does it load
 * each topic's head and evidence, drop what is not durable, sort and cut. The row mappers read
 * columns by position, so they depend on the column order of the queries they are used with.
 */
#include "memory/knowledge/knowledge_recall.hpp"

#include "common/json/json_reader.hpp"
#include "common/try.hpp"
#include "common/text/unicode.hpp"
#include "memory/learning/learning_switch.hpp"
#include "memory/knowledge/memory_terms.hpp"
#include "memory/conversations/message_record.hpp"
#include "memory/row_columns.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace tarvo::memory {

namespace {

// Each list contributes 1 / (kRankConstant + position) to a topic's score.
constexpr float kRankConstant = 60.0F;
// Bounds the work of recent_memory_facts, which runs one more evidence query for each fact it
// reads.
constexpr std::size_t kMaxRecentFacts = 200;

// A stored 0.80 seen in 3 conversations gives 0.80 + 2 * 0.03 = 0.86; 0.90 seen in 10 counts five
// extra ones, reaches 1.05 and is cut to 0.99. A count of 0 or 1 adds nothing.
float effective_confidence(float stored, std::int64_t conversation_count) {
  const auto extra = static_cast<float>(std::min<std::int64_t>(std::max<std::int64_t>(conversation_count - 1, 0), 5));
  return std::min(stored + 0.03F * extra, 0.99F);
}

// One element that is not a string discards the names already collected, so the result is the
// whole list or nothing.
std::vector<std::string> parse_entities(const std::string& text) {
  const nlohmann::json parsed = common::parse_json_or_discarded(text);
  if (!parsed.is_array()) return {};
  std::vector<std::string> entities;
  for (const auto& entity : parsed) {
    if (!entity.is_string()) return {};
    entities.push_back(entity.get<std::string>());
  }
  return entities;
}

// Returns the first column of each row in the query's own order. The callers' ORDER BY therefore
// matters: the position in this list becomes the rank that is scored. The statement must take
// exactly one parameter.
tl::expected<std::vector<std::string>, MemoryError> topic_list(store::Connection& connection, std::string_view sql,
                                                               const std::string& argument) {
  auto statement = TRY(connection.prepare(sql));
  TRY(statement.bind_all(argument));
  return TRY(read_all_rows(statement, [](const store::Statement& row) { return column_text(row, 0); }));
}

// The head of one topic, or none when it expired or was forgotten meanwhile.
tl::expected<std::optional<MemoryObservation>, MemoryError> topic_head(store::Connection& connection,
                                                                       const std::string& topic_key) {
  auto statement = TRY(connection.prepare(std::string(kObservationQuery) + " WHERE topic_key=?1"));
  TRY(statement.bind_all(topic_key));
  auto head = read_one_row(statement, map_observation_row);
  // A missing row is a normal outcome and is tested before other errors; otherwise one vanished
  // topic would fail the whole recall.
  if (!head && head.error() == store::StoreError::no_row()) return std::nullopt;
  if (!head) return tl::unexpected(std::move(head).error());
  return std::optional<MemoryObservation>(std::move(*head));
}

// Keeps a head together with its summed score until sorting is done; the score is not returned to
// the caller.
struct Scored {
  MemoryObservation observation;
  float score = 0.0F;
};

}  // namespace

// The indexes match the select list in load_fact_evidence; reordering one requires reordering the
// other.
tl::expected<Evidence, store::StoreError> read_evidence_row(const store::Statement& row) {
  Evidence evidence;
  evidence.message_id = TRY(column_int64(row, 0));
  evidence.conversation_id = TRY(column_int64(row, 1));
  evidence.quote = TRY(column_text(row, 2));
  evidence.created_at = TRY(column_int64(row, 3));
  return evidence;
}

nlohmann::json serialize_memory_evidence(const Evidence& evidence) {
  return {{"message_id", evidence.message_id},
          {"conversation_id", evidence.conversation_id},
          {"quote", evidence.quote},
          {"created_at", evidence.created_at}};
}

// The indexes follow the select list of kObservationQuery. The conversation count has to be read
// before the confidence, which is computed from it and not taken over as stored.
tl::expected<MemoryObservation, store::StoreError> map_observation_row(const store::Statement& row) {
  MemoryObservation observation;
  observation.id = TRY(column_int64(row, 0));
  observation.topic_key = TRY(column_text(row, 1));
  observation.kind = TRY(column_text(row, 2));
  observation.scope = TRY(column_text(row, 3));
  observation.statement = TRY(column_text(row, 4));
  const float stored = TRY(column_float(row, 5));
  observation.proof_count = TRY(column_int64(row, 6));
  observation.conversation_count = TRY(column_int64(row, 7));
  observation.confidence = effective_confidence(stored, observation.conversation_count);
  observation.created_at = TRY(column_int64(row, 8));
  observation.entities = parse_entities(TRY(column_text(row, 9)));
  return observation;
}

// The content hash limits the evidence to facts that say the same as the current head, so quotes
// for an earlier, different statement on the topic stay out. If the topic has no head, the
// subquery is NULL, the comparison matches nothing and the result is empty.
tl::expected<std::vector<Evidence>, MemoryError> load_fact_evidence(store::Connection& connection,
                                                                    std::string_view topic_key) {
  auto statement = TRY(connection.prepare(
      "SELECT f.message_id,m.conversation_id,f.source_quote,m.created_at\n"
      "FROM memory_facts f JOIN active_messages m ON m.id=f.message_id\n"
      "WHERE f.topic_key=?1 AND f.operation='upsert'\n"
      "AND f.content_hash=(SELECT content_hash FROM memory_observations WHERE topic_key=?1)\n"
      "ORDER BY f.message_id DESC LIMIT 3"));
  TRY(statement.bind_all(topic_key));
  return TRY(read_all_rows(statement, read_evidence_row));
}

tl::expected<std::vector<MemoryObservation>, MemoryError> recall_memory_topics(store::Connection& connection,
                                                                               std::string_view query,
                                                                               std::size_t limit) {
  if (!TRY(learning_enabled(connection))) return std::vector<MemoryObservation>();
  // The query is split by the same function as the indexed facts, so both sides yield comparable
  // terms. A query of stop words alone has no terms and returns before the entity search as well.
  const std::vector<std::string> terms = memory_search_terms(query);
  if (limit == 0 || terms.empty()) return std::vector<MemoryObservation>();

  // FTS5's bm25() gives better matches lower values, so ascending order puts the best first. The
  // join on the row id keeps only hits that are themselves a current head.
  const auto matched = TRY(topic_list(connection,
                                      "SELECT o.topic_key FROM memory_facts_fts JOIN memory_observations o\n"
                                      "ON o.id=memory_facts_fts.rowid WHERE memory_facts_fts MATCH ?1\n"
                                      "ORDER BY bm25(memory_facts_fts) LIMIT 40",
                                      memory_match_expression(terms)));
  // An entity matches as a substring of the query, so "art" is also found in "start". The query is
  // lowercased beforehand because SQLite's built-in lower() handles only ASCII.
  const auto named = TRY(topic_list(connection,
                                    "SELECT DISTINCT o.topic_key FROM memory_fact_entities e\n"
                                    "JOIN memory_observations o ON o.id=e.fact_id\n"
                                    "WHERE instr(lower(?1),e.entity)>0 ORDER BY o.message_id DESC LIMIT 40",
                                    common::to_lower_full(query)));

  // First place in one list gives 1/61, about 0.016; fortieth place in both gives 2/100 = 0.02 and
  // ranks higher, so agreement between the lists outweighs a single good rank.
  std::map<std::string, float> scores;
  for (const auto* list : {&matched, &named}) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      scores[(*list)[i]] += 1.0F / (kRankConstant + static_cast<float>(i + 1));
    }
  }

  std::vector<Scored> retained;
  for (const auto& [topic_key, score] : scores) {
    auto head = TRY(topic_head(connection, topic_key));
    if (!head) continue;
    head->evidence = TRY(load_fact_evidence(connection, topic_key));
    // The emptiness test must come first, since front() needs an element. The front is the newest
    // quote, and that one decides whether the fact is durable.
    if (head->evidence.empty() || !is_durable_statement(head->statement, head->evidence.front().quote)) continue;
    retained.push_back({std::move(*head), score});
  }
  // Equal scores put the newer fact first; if the times are equal too, the stable sort keeps the
  // map's topic key order, so results are repeatable.
  std::stable_sort(retained.begin(), retained.end(), [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.observation.created_at > b.observation.created_at;
  });

  std::vector<MemoryObservation> recalled;
  for (Scored& scored : retained) {
    // The cut comes after filtering, so dropped topics use up no places. A limit of 50 still stops
    // at 20.
    if (recalled.size() == std::min(limit, kMaxRecalledTopics)) break;
    recalled.push_back(std::move(scored.observation));
  }
  return recalled;
}

tl::expected<std::vector<MemoryObservation>, MemoryError> recent_memory_facts(store::Connection& connection,
                                                                              std::size_t limit) {
  // The minimum is taken before the cast, so a huge limit cannot turn negative, which SQLite would
  // read as no limit.
  const std::int64_t bound = limit == 0 ? 1 : static_cast<std::int64_t>(std::min<std::size_t>(limit, kMaxRecentFacts));
  std::vector<MemoryObservation> facts;
  {
    auto statement = TRY(connection.prepare(std::string(kObservationQuery) + " ORDER BY message_id DESC LIMIT ?1"));
    TRY(statement.bind_all(bound));
    facts = TRY(read_all_rows(statement, map_observation_row));
  }
  // Unlike recall, this keeps facts without evidence and does not test whether they are durable.
  for (MemoryObservation& fact : facts) fact.evidence = TRY(load_fact_evidence(connection, fact.topic_key));
  return facts;
}

}  // namespace tarvo::memory
