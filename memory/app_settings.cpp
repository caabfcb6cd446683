/*
 * Reads, writes and clears rows of app_settings on the caller's connection. Writing is one upsert
 * per key, and clearing matches keys with an escaped LIKE pattern. The text reader folds failures
 * after prepare into "no value", while the revision reader and the writers hand theirs to the
 * caller.
 */
#include "memory/app_settings.hpp"

#include "common/time/time.hpp"
#include "common/try.hpp"
#include "common/text/unicode.hpp"

#include <chrono>

namespace tarvo::memory {

namespace {

// LIKE pattern of "begins with": the escape character first, so the escapes
// added for "%" and "_" are not doubled.
std::string prefix_pattern(std::string_view prefix) {
  std::string pattern;
  pattern.reserve(prefix.size() + 8);
  // A single pass never looks again at an escape it added: "a_b%" becomes "a\_b\%%", where only
  // the last percent sign is a wildcard.
  for (const char c : prefix) {
    if (c == '\\' || c == '%' || c == '_') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

}  // namespace

tl::expected<std::optional<std::string>, MemoryError> get_app_setting(store::Connection& connection,
                                                                      std::string_view key) {
  auto statement = connection.prepare("SELECT value FROM app_settings WHERE key = ?1");
  if (!statement) return tl::unexpected(MemoryError::storage(std::move(statement).error()));
  if (!statement->bind(1, key)) return std::nullopt;
  const auto row = statement->step();
  if (!row || !*row) return std::nullopt;
  // A value that is not text, or not UTF-8, cannot be read as a setting and
  // reads as none (the reader's default), never as bytes made into text.
  if (!statement->column_is_text(0)) return std::nullopt;
  auto value = statement->column_text(0);
  if (!value || !common::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

tl::expected<void, MemoryError> set_app_setting(store::Connection& connection, std::string_view key,
                                                std::string_view value) {
  // get_app_setting does not trim, so a key written as " x " must be read as "x".
  const std::string trimmed = common::trim_white_space(key);
  if (trimmed.empty()) return tl::unexpected(MemoryError::invalid_input("setting key must not be empty"));
  const std::int64_t now = common::unix_seconds(std::chrono::system_clock::now());
  // ON CONFLICT(key) needs a unique index on key; a repeated key then updates its row in place.
  TRY(connection.execute(
      "INSERT INTO app_settings(key, value, updated_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
      trimmed, value, now));
  return {};
}

tl::expected<std::int64_t, MemoryError> delete_app_settings_with_prefix(store::Connection& connection,
                                                                        std::string_view prefix) {
  // An empty prefix would become the pattern "%", which matches every key. Only this test trims:
  // the pattern keeps the prefix's own spaces.
  if (common::trim_white_space(prefix).empty()) {
    return tl::unexpected(MemoryError::invalid_input("setting prefix must not be empty"));
  }
  TRY(connection.execute("DELETE FROM app_settings WHERE key LIKE ?1 ESCAPE '\\'", prefix_pattern(prefix)));
  // Must be read before another write on this connection replaces the count.
  return connection.changes();
}

tl::expected<std::int64_t, store::StoreError> memory_preferences_revision(store::Connection& connection) {
  // The coalesce yields one row even when the key is absent. The cast turns the text "12" into 12
  // and text that does not start with a number into 0.
  auto statement = TRY(connection.prepare(
      "SELECT coalesce((SELECT cast(value AS INTEGER) "
      "FROM app_settings WHERE key='memory.preferences.revision'),0)"));
  TRY(statement.step_row());
  return statement.column_int64(0);
}

}  // namespace tarvo::memory
