/*
 * Keeps two derived parts of the store current: the search terms of saved facts and the decay of
 * episodes. Each task compares a value in the app settings with a constant or the clock, does its
 * work, and writes the new value last, so that a failed run is attempted again on a later call.
 * The tasks share the connection but do not depend on each other.
 */
#include "memory/knowledge/knowledge_maintenance.hpp"

#include "common/try.hpp"
#include "memory/app_settings.hpp"
#include "memory/clock.hpp"
#include "memory/learning/learning_switch.hpp"
#include "memory/knowledge/memory_terms.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <charconv>
#include <string>
#include <vector>

namespace tarvo::memory {

namespace {

// A signed decimal with an optional sign; anything else (or nothing) is 0.
std::int64_t last_run_seconds(const std::optional<std::string>& value) {
  if (!value || value->empty()) return 0;
  std::string_view text = *value;
  // std::from_chars accepts a minus sign but not a plus sign, so the plus has to go first.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // Trailing characters count as failure too: "12x" gives 0, not 12. With 0 as the last run, the
  // interval test passes for a present-day clock and maintenance runs.
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return seconds;
}

struct FactText {
  std::int64_t id = 0;
  std::string text;
};

}  // namespace

tl::expected<void, MemoryError> upgrade_memory_search_terms(store::Connection& connection) {
  // Any other value, a missing one included, leads to the full rewrite.
  if (TRY(get_app_setting(connection, kSearchIndexVersionSetting)) == kSearchIndexVersion) return {};
  {
    auto transaction = TRY(store::ImmediateTransaction::begin(connection));
    // All rows are copied out and the select goes out of scope before the updates start, so the
    // table does not change under an open cursor.
    std::vector<FactText> facts;
    {
      auto select = TRY(connection.prepare("SELECT id,topic_key,statement,entities_json,source_quote FROM memory_facts"));
      while (TRY(select.step())) {
        // The order matters because memory_search_terms stops at 64 distinct terms: the quote
        // (column 4) comes first, so its words survive when a long fact has more.
        facts.push_back({select.column_int64(0),
                         fmt::format("{} {} {} {}", select.column_text(4).value_or(""),
                                     select.column_text(1).value_or(""), select.column_text(2).value_or(""),
                                     select.column_text(3).value_or(""))});
      }
    }
    for (const FactText& fact : facts) {
      TRY(connection.execute("UPDATE memory_facts SET search_terms=?1 WHERE id=?2",
                             fmt::format("{}", fmt::join(memory_search_terms(fact.text), " ")), fact.id));
    }
    // The full-text table follows inserts and deletes only; rewritten terms
    // reach it through a rebuild.
    TRY(connection.execute("INSERT INTO memory_facts_fts(memory_facts_fts) VALUES('rebuild')"));
    TRY(transaction.commit());
  }
  // Written after the commit. If this write fails, the next call repeats the rewrite and arrives
  // at the same terms.
  return set_app_setting(connection, kSearchIndexVersionSetting, kSearchIndexVersion);
}

tl::expected<std::optional<EpisodeDecay>, MemoryError> run_memory_maintenance(store::Connection& connection,
                                                                            std::int64_t now) {
  const std::int64_t last_run = last_run_seconds(TRY(get_app_setting(connection, kMaintenanceLastRunSetting)));
  // While learning is off the last run is not updated, so the first call after switching it on can
  // run at once.
  if (!TRY(learning_enabled(connection))) return std::nullopt;
  // With a last run of 1000, a `now` of 87399 is skipped and 87400 runs.
  if (now >= last_run && now - last_run < kMaintenanceInterval) return std::nullopt;
  const EpisodeDecay decay = TRY(decay_memory_episodes(connection, kEpisodeDecayLambda));
  TRY(set_app_setting(connection, kMaintenanceLastRunSetting, std::to_string(now)));
  return decay;
}

tl::expected<std::optional<EpisodeDecay>, MemoryError> run_memory_maintenance(store::Connection& connection) {
  return run_memory_maintenance(connection, now_seconds());
}

}  // namespace tarvo::memory
