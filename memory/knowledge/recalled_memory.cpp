/*
 * Selects remembered facts for a question and writes them as a JSON array within a character
 * budget. load_recalled_facts takes the topics recalled for the query first and the confident
 * global facts second, keeps one fact per topic, and drops those without evidence or durable
 * wording. If the query contains a history cue, each remaining fact also carries older statements
 * from load_topic_history. Those are compared with the current statement through the date helpers,
 * which give a day difference only when both texts hold exactly one date.
 */
#include "memory/knowledge/recalled_memory.hpp"

#include "common/try.hpp"
#include "common/text/unicode.hpp"
#include "memory/knowledge/knowledge_recall.hpp"
#include "memory/learning/learning_switch.hpp"
#include "memory/knowledge/memory_terms.hpp"
#include "memory/conversations/message_record.hpp"
#include "memory/learning/prompt_json.hpp"
#include "memory/row_columns.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>

namespace tarvo::memory {

namespace {

constexpr std::size_t kRecalledTopics = 12;
constexpr std::string_view kProjectPrefix = "project.";

// Matched as substrings of the lowercased query, so Latin entries must be in lower case. "before"
// also matches inside "beforehand".
constexpr std::array<std::string_view, 16> kHistoryCues = {
    "original", "previous", "formerly", "before", "changed", "history", "delay", "最初",
    "原先",     "原定",     "之前",     "以前",   "历史",    "变更",    "推迟",  "延迟",
};

// The zero padding yields the same ten-character form that parse_date reads.
std::string date_text(const std::chrono::year_month_day& date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

// Takes a piece that is a date and nothing else. "2024-02-30" has the right shape but is refused
// by the calendar check, while "2024-2-3" already fails on its length.
std::optional<std::chrono::year_month_day> parse_date(std::string_view piece) {
  // Runs only after the length check, so the slices are in range, and at most four digits cannot
  // overflow an int.
  auto number = [&](std::size_t at, std::size_t length) -> std::optional<int> {
    int value = 0;
    for (char c : piece.substr(at, length)) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    return value;
  };
  // The length must be tested first, because positions 4 and 7 are read right after it.
  if (piece.size() != 10 || piece[4] != '-' || piece[7] != '-') return std::nullopt;
  const auto year = number(0, 4);
  const auto month = number(5, 2);
  const auto day = number(8, 2);
  if (!year || !month || !day) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  return date;
}

// Null unless each text has exactly one date. The difference is signed and counts real calendar
// days: 2024-02-28 to 2024-03-01 gives 2, and the reverse gives -2.
nlohmann::json date_change(std::string_view earlier, std::string_view current) {
  const auto from = single_date_in_text(earlier);
  const auto to = single_date_in_text(current);
  if (!from || !to) return nullptr;
  const auto days = (std::chrono::sys_days(*to) - std::chrono::sys_days(*from)).count();
  return {{"days", days}, {"from", date_text(*from)}, {"to", date_text(*to)}};
}

// The part between the prefix and the next dot: "project.atlas.deadline" gives "atlas", and so
// does "project.atlas", because a missing dot makes substr take the whole rest. Topics without the
// prefix give null.
nlohmann::json project_of(std::string_view topic_key) {
  if (!topic_key.starts_with(kProjectPrefix)) return nullptr;
  std::string_view rest = topic_key.substr(kProjectPrefix.size());
  return std::string(rest.substr(0, rest.find('.')));
}

// The widened 32-bit value; the writer turns a non-finite one into null.
nlohmann::json fact_json(const MemoryObservation& fact, const Evidence& newest, std::vector<nlohmann::json> history) {
  return {{"confidence", static_cast<double>(fact.confidence)},
          {"evidence", nlohmann::json::array({serialize_memory_evidence(newest)})},
          {"history", std::move(history)},
          {"kind", fact.kind},
          {"project", project_of(fact.topic_key)},
          {"proof_count", fact.proof_count},
          {"statement", fact.statement},
          {"topic_key", fact.topic_key},
          {"updated_at", fact.created_at}};
}

// Preferences come before other kinds, and newer messages first within each group. The order
// matters to load_recalled_facts, where earlier facts claim the budget first.
tl::expected<std::vector<MemoryObservation>, MemoryError> confident_global_facts(store::Connection& connection) {
  auto statement = TRY(connection.prepare(std::string(kObservationQuery) +
                                          " WHERE scope='global' AND confidence>=0.8\n"
                                          "ORDER BY CASE kind WHEN 'preference' THEN 0 ELSE 1 END,message_id DESC "
                                          "LIMIT 8"));
  return TRY(read_all_rows(statement, map_observation_row));
}

struct HistoryRow {
  std::string statement;
  std::string quote;
  std::int64_t message_id = 0;
  std::int64_t observed_at = 0;
};

// The column numbers follow the SELECT list in load_topic_history; change both together.
tl::expected<HistoryRow, store::StoreError> map_history_row(const store::Statement& row) {
  HistoryRow history;
  history.statement = TRY(column_text(row, 0));
  history.quote = TRY(column_text(row, 1));
  history.message_id = TRY(column_int64(row, 2));
  history.observed_at = TRY(column_int64(row, 3));
  return history;
}

}  // namespace

// Cuts the text into runs of digits and dashes and tests each run. "due 2024-05-01." yields the
// date, but "2024-05-01-2" is a single run of 12 characters and yields none. A second date ends
// the search with no result, even if it equals the first.
std::optional<std::chrono::year_month_day> single_date_in_text(std::string_view text) {
  std::optional<std::chrono::year_month_day> found;
  std::size_t start = 0;
  // Goes one step past the end so that a date closing the text is tested too.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool separator = i == text.size() || !((text[i] >= '0' && text[i] <= '9') || text[i] == '-');
    if (!separator) continue;
    if (auto date = parse_date(text.substr(start, i - start))) {
      if (found) return std::nullopt;
      found = date;
    }
    start = i + 1;
  }
  return found;
}

bool query_asks_about_history(std::string_view query) {
  const std::string lowered = common::to_lower_full(query);
  return std::any_of(kHistoryCues.begin(), kHistoryCues.end(),
                     [&](std::string_view cue) { return lowered.find(cue) != std::string::npos; });
}

tl::expected<std::vector<nlohmann::json>, MemoryError> load_topic_history(store::Connection& connection,
                                                                          std::string_view topic_key,
                                                                          std::string_view current) {
  std::vector<HistoryRow> rows;
  {
    // lineage starts with the topic and repeatedly adds topics superseded by facts of a topic
    // already in it, as long as the correcting message is active. UNION drops keys already found,
    // so circular corrections still end. The outer query keeps upserts from active messages that
    // are newer than the topic's forgotten mark and whose hash differs from the current head.
    // Without a head for the topic the hash comparison is NULL and no row is returned.
    auto statement = TRY(connection.prepare(
        "WITH RECURSIVE lineage(key) AS (SELECT ?1 UNION SELECT s.topic_key\n"
        "FROM memory_supersessions s JOIN memory_facts correction ON correction.id=s.fact_id\n"
        "JOIN active_messages cm ON cm.id=correction.message_id JOIN lineage l ON l.key=correction.topic_key)\n"
        "SELECT f.statement,f.source_quote,f.message_id,f.created_at FROM memory_facts f\n"
        "JOIN active_messages m ON m.id=f.message_id\n"
        "WHERE f.topic_key IN (SELECT key FROM lineage) AND f.operation='upsert'\n"
        "AND f.message_id>coalesce((SELECT through_message_id FROM memory_forgotten_topics t "
        "WHERE t.topic_key=f.topic_key),0)\n"
        "AND f.content_hash<>(SELECT content_hash FROM memory_heads WHERE topic_key=?1)\n"
        "ORDER BY f.message_id DESC LIMIT 3"));
    TRY(statement.bind_all(topic_key));
    rows = TRY(read_all_rows(statement, map_history_row));
  }
  std::vector<nlohmann::json> history;
  for (const HistoryRow& row : rows) {
    history.push_back({{"date_change_to_current", date_change(row.statement, current)},
                       {"message_id", row.message_id},
                       {"observed_at", row.observed_at},
                       {"quote", row.quote},
                       {"statement", row.statement},
                       {"status", "superseded_not_current"}});
  }
  return history;
}

tl::expected<std::string, MemoryError> load_recalled_facts(store::Connection& connection, std::string_view query,
                                                           std::size_t budget) {
  if (!TRY(learning_enabled(connection)) || budget < kMinRecallBudget) return std::string();
  const auto global = TRY(confident_global_facts(connection));
  const auto recalled = TRY(recall_memory_topics(connection, query, kRecalledTopics));
  // Decided once from the query, so either all facts get a history lookup or none does.
  const bool with_history = query_asks_about_history(query);

  // A topic is entered here before its evidence is checked, so a recalled fact that is then
  // rejected also rules out the global one of that topic.
  std::set<std::string> seen;
  std::vector<nlohmann::json> objects;
  std::string written;
  for (const auto* list : {&recalled, &global}) {
    for (const MemoryObservation& fact : *list) {
      // A recalled fact takes the place of the same global one.
      if (!seen.insert(fact.topic_key).second) continue;
      const auto evidence = TRY(load_fact_evidence(connection, fact.topic_key));
      // The emptiness test must come first, since front() needs an element. The first evidence
      // entry is also the one written out with the fact.
      if (evidence.empty() || !is_durable_statement(fact.statement, evidence.front().quote)) continue;
      std::vector<nlohmann::json> history;
      if (with_history) history = TRY(load_topic_history(connection, fact.topic_key, fact.statement));

      // The fact is added on trial and the whole array is written again, so brackets, commas and
      // escapes count towards the budget. With a budget of 1000 and 700 used, a fact that brings
      // the text to 1100 is removed, and a later one that brings it to 950 stays.
      objects.push_back(fact_json(fact, evidence.front(), std::move(history)));
      std::string candidate = TRY(json_with_escaped_angles(objects));
      // A fact that does not fit is left out; a later, smaller one may fit.
      if (common::scalar_count(candidate) > budget) {
        objects.pop_back();
        continue;
      }
      written = std::move(candidate);
    }
  }
  // written is replaced only after a fit, so it matches the objects that were kept.
  return objects.empty() ? std::string() : written;
}

}  // namespace tarvo::memory
