/*
 * Saves, lists, counts and removes the rows of memory_prefs, and renders the current ones as JSON.
 * The three writers share one order: open an immediate transaction, call
 * record_preference_revision for the key, change the table, then commit; a failing step returns
 * before the commit. The readers query memory_current_preferences instead of the table, so a saved
 * row need not show up in them. preferences_json_block builds on list_active_preferences and so
 * inherits its filter and order.
 */
#include "memory/knowledge/preferences.hpp"

#include "common/json/json_writer.hpp"
#include "common/try.hpp"
#include "common/text/unicode.hpp"
#include "memory/clock.hpp"
#include "memory/knowledge/forgetting.hpp"
#include "memory/learning/prompt_json.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tarvo::memory {

namespace {

// Both limits count bytes of the trimmed text, not characters: with three-byte characters a key
// holds at most 53 of them (159 bytes).
constexpr std::size_t kKeyBytes = 160;
constexpr std::size_t kValueBytes = 4096;

// Leaves quoting and escaping to the JSON writer, so a quote or line break in a saved value cannot
// break the object assembled by hand below.
std::string json_string(std::string_view text) { return common::write_json(nlohmann::json(std::string(text))); }

}  // namespace

tl::expected<void, MemoryError> set_memory_pref(store::Connection& connection, std::string_view key,
                                                std::string_view value, std::string_view origin, float confidence) {
  // The trimmed copies serve the checks, the revision and the row alike, so " lang " and "lang"
  // are the same preference.
  const std::string trimmed_key = common::trim_white_space(key);
  const std::string trimmed_value = common::trim_white_space(value);
  if (trimmed_key.empty() || trimmed_key.size() > kKeyBytes) {
    return tl::unexpected(MemoryError::invalid_input("preference key must contain 1\u2013160 bytes"));
  }
  if (trimmed_value.empty() || trimmed_value.size() > kValueBytes) {
    return tl::unexpected(MemoryError::invalid_input("preference value must contain 1\u20134096 bytes"));
  }
  auto transaction = TRY(store::ImmediateTransaction::begin(connection));
  // The last argument is false for a save and true for a delete or clear.
  TRY(record_preference_revision(connection, trimmed_key, false));
  // NaN compares false both ways; it is stored as the lower bound.
  const float clamped = confidence > 0.0F ? std::min(confidence, 1.0F) : 0.0F;
  // A repeated key overwrites every other column and sets the status back to active.
  // source_message_id takes the highest message id at the time of saving, or 0 when there are no
  // messages.
  TRY(connection.execute(
      "INSERT INTO memory_prefs(key,value,updated_at,origin,confidence,status,source_message_id) "
      "VALUES(?1,?2,?3,?4,?5,'active',(SELECT coalesce(max(id),0) FROM messages)) "
      "ON CONFLICT(key) DO UPDATE SET value=excluded.value,updated_at=excluded.updated_at,"
      "origin=excluded.origin,confidence=excluded.confidence,status='active',"
      "source_message_id=excluded.source_message_id",
      trimmed_key, trimmed_value, now_seconds(), origin, static_cast<double>(clamped)));
  TRY(transaction.commit());
  return {};
}

tl::expected<std::vector<MemoryPreference>, MemoryError> list_active_preferences(store::Connection& connection) {
  // Sorting by key keeps the order, and so the JSON text, the same for the same rows.
  auto statement = TRY(connection.prepare(
      "SELECT key,value,updated_at,origin,confidence,status FROM memory_current_preferences "
      "WHERE status='active' ORDER BY key"));
  std::vector<MemoryPreference> preferences;
  while (TRY(statement.step())) {
    preferences.push_back({statement.column_text(0).value_or(""), statement.column_text(1).value_or(""),
                           statement.column_int64(2), statement.column_text(3).value_or(""),
                           static_cast<float>(statement.column_double(4)), statement.column_text(5).value_or("")});
  }
  return preferences;
}

// Has no status filter, unlike list_active_preferences, so the two can differ in number.
tl::expected<std::int64_t, MemoryError> count_current_preferences(store::Connection& connection) {
  auto statement = TRY(connection.prepare("SELECT count(*) FROM memory_current_preferences"));
  TRY(statement.step_row());
  return statement.column_int64(0);
}

tl::expected<bool, MemoryError> delete_memory_pref(store::Connection& connection, std::string_view key) {
  auto transaction = TRY(store::ImmediateTransaction::begin(connection));
  TRY(record_preference_revision(connection, key, true));
  TRY(connection.execute("DELETE FROM memory_prefs WHERE key=?1", key));
  // Read right after the DELETE, before another write can replace the count. The transaction
  // commits even when nothing matched, which keeps the recorded revision.
  const bool deleted = connection.changes() > 0;
  TRY(transaction.commit());
  return deleted;
}

tl::expected<std::int64_t, MemoryError> clear_memory_prefs(store::Connection& connection) {
  auto transaction = TRY(store::ImmediateTransaction::begin(connection));
  // The keys are gathered before the DELETE because each one needs its own revision call. The
  // inner scope ends the SELECT before the writes begin.
  std::vector<std::string> keys;
  {
    auto statement = TRY(connection.prepare("SELECT key FROM memory_prefs"));
    while (TRY(statement.step())) keys.push_back(statement.column_text(0).value_or(""));
  }
  for (const std::string& key : keys) TRY(record_preference_revision(connection, key, true));
  TRY(connection.execute("DELETE FROM memory_prefs"));
  const std::int64_t deleted = connection.changes();
  TRY(transaction.commit());
  return deleted;
}

tl::expected<std::string, MemoryError> preferences_json_block(store::Connection& connection) {
  const std::vector<MemoryPreference> preferences = TRY(list_active_preferences(connection));
  if (preferences.empty()) return std::string();
  // Written by hand to keep the declared member order and print the
  // confidence as the single-precision value it is.
  std::string block = "[";
  for (const MemoryPreference& preference : preferences) {
    // A length above 1 means an object already follows the opening bracket.
    if (block.size() > 1) block += ',';
    block += "{\"key\":" + json_string(preference.key) + ",\"value\":" + json_string(preference.value) +
             ",\"updated_at\":" + std::to_string(preference.updated_at) + ",\"origin\":" +
             json_string(preference.origin) + ",\"confidence\":" + f32_json_text(preference.confidence) +
             ",\"status\":" + json_string(preference.status) + "}";
  }
  block += ']';
  // The syntax written above contains no angle brackets, so only the saved texts can change here.
  return escape_angles(block);
}

}  // namespace tarvo::memory
