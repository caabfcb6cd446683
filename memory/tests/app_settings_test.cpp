/*
 * Tests the app settings functions against a real SQLite store held in memory, and the display
 * text of memory errors. Each settings test opens its own migrated store, writes through the
 * functions or with plain SQL where they could not produce the row, and reads back through the
 * small helpers. The tables of cases open a new store for each case, so no case sees the rows of
 * another.
 */
#include "memory/app_settings.hpp"
#include "store/schema.hpp"

#include "store/migrate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::memory {
namespace {

// SQLite gives every ":memory:" connection a private database, so stores opened here share
// nothing. The migration creates the app_settings table that the tests use.
store::Store open_memory_store() {
  auto store = store::open_store_at(":memory:");
  EXPECT_TRUE(store) << store.error().message();
  EXPECT_TRUE(store::migrate_store(*store));
  return std::move(*store);
}

// The keys tests wrote: the store's own migration marker is left out.
std::vector<std::string> setting_keys(store::Connection& connection) {
  std::vector<std::string> keys;
  auto statement = connection.prepare("SELECT key FROM app_settings ORDER BY key");
  // A failed step counts as the end of the rows, so an error here shows up as missing keys in the
  // caller's comparison.
  while (statement && statement->step().value_or(false)) {
    auto key = *statement->column_text(0);
    if (key != store::schema::kPdfRescanKey) keys.push_back(std::move(key));
  }
  return keys;
}

std::optional<std::string> read_setting(store::Connection& connection, std::string_view key) {
  auto value = get_app_setting(connection, key);
  EXPECT_TRUE(value) << value.error().message();
  // A failed read has been reported just above and then continues as an absent value, so callers
  // can compare one optional.
  return value.value_or(std::nullopt);
}

TEST(AppSettings, KeysAreTrimmedOnWriteButReadExactly) {
  store::Store store = open_memory_store();
  ASSERT_TRUE(set_app_setting(store.connection, " chat.layout\t", "simple"));
  // The write stored the trimmed key, and a read does not trim, so asking with the untrimmed key
  // finds nothing.
  EXPECT_EQ(read_setting(store.connection, " chat.layout\t"), std::nullopt);
  EXPECT_EQ(read_setting(store.connection, "chat.layout"), "simple");
}

// Only a value stored as UTF-8 text reads as a value: bytes (even bytes that
// spell a known layout), bytes that are not UTF-8 and numbers read as none,
// so chat.layout's reader falls back to "auto".
TEST(AppSettings, AValueThatIsNotUtf8TextReadsAsAbsent) {
  struct Case {
    const char* name;
    const char* value_sql;
    std::optional<std::string> read;
  };
  // The byte c3 opens a two-byte UTF-8 sequence that 28 cannot continue, so the cast gives a TEXT
  // value with broken encoding. The column turns the number 42 into the text "42" on insert but
  // keeps blobs as blobs.
  const Case cases[] = {
      {"text", "'simple'", "simple"},
      {"bytes spelling a layout", "x'73696d706c65'", std::nullopt},
      {"bytes that are no text", "x'ff00fe'", std::nullopt},
      {"text that is not UTF-8", "cast(x'c328' AS TEXT)", std::nullopt},
      {"a number stored as text by the column", "42", "42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store::Store store = open_memory_store();
    // Plain SQL is needed because the setter takes text and could not store a blob.
    ASSERT_TRUE(store.connection.execute(std::string("INSERT INTO app_settings VALUES('chat.layout', ") + c.value_sql +
                                         ", 0)"));
    EXPECT_EQ(read_setting(store.connection, "chat.layout"), c.read);
  }
}

TEST(AppSettings, ASecondWriteReplacesTheValueAndTime) {
  store::Store store = open_memory_store();
  // The old time of 5 lies far below any present Unix time, so the later check can tell that the
  // time was rewritten without knowing the clock.
  ASSERT_TRUE(store.connection.execute("INSERT INTO app_settings VALUES('k', 'old', 5)"));
  ASSERT_TRUE(set_app_setting(store.connection, "k", ""));
  auto row = store.connection.prepare("SELECT count(*), value, updated_at FROM app_settings WHERE key='k'");
  ASSERT_TRUE(row && row->step_row());
  // A count of 1 shows that the second write replaced the row and did not add another with the
  // same key.
  EXPECT_EQ(row->column_int64(0), 1);
  // An empty value is a value, not an absent one.
  EXPECT_EQ(row->column_text(1), std::optional<std::string>(""));
  EXPECT_GT(row->column_int64(2), 5);
  EXPECT_EQ(read_setting(store.connection, "k"), "");
}

TEST(AppSettings, BlankKeysAndPrefixesAreRefused) {
  store::Store store = open_memory_store();
  // U+3000 is the ideographic space, so this key is blank only if trimming covers Unicode white
  // space as well as ASCII.
  auto written = set_app_setting(store.connection, " \u3000", "v");
  ASSERT_FALSE(written);
  EXPECT_EQ(fmt_memory_error(written.error()), "invalid input: setting key must not be empty");
  auto deleted = delete_app_settings_with_prefix(store.connection, "  ");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message(), "invalid input: setting prefix must not be empty");
  // The refused write must leave no row behind.
  EXPECT_TRUE(setting_keys(store.connection).empty());
}

TEST(AppSettings, PrefixDeletionMatchesOnlyThePrefixItself) {
  struct Case {
    std::string prefix;
    std::vector<std::string> kept;
    std::int64_t deleted;
  };
  // Each key sits beside a near miss. "computerXuse" would match if "_" were a wildcard,
  // "app_allowed" lacks the final dot of the prefix, and "axb" and "ac" would match "a%" if "%"
  // were one.
  const std::vector<std::string> keys = {"computer_use.app_allow.a", "COMPUTER_USE.APP_ALLOW.b",
                                         "computer_use.app_allowed", "computerXuse.app_allow.c",
                                         "a%b",  "axb", "a\\c", "ac"};
  // The kept lists follow the byte order in which setting_keys returns the keys: capitals before
  // small letters, and "X" before "_". The first prefix deletes two of the eight keys, one in each
  // letter case, and leaves six.
  const std::vector<Case> cases = {
      // ASCII case is ignored by LIKE; "_" matches only an underscore.
      {"computer_use.app_allow.", {"a%b", "a\\c", "ac", "axb", "computerXuse.app_allow.c", "computer_use.app_allowed"}, 2},
      {"a%", {"COMPUTER_USE.APP_ALLOW.b", "a\\c", "ac", "axb", "computerXuse.app_allow.c",
              "computer_use.app_allow.a", "computer_use.app_allowed"}, 1},
      {"a\\", {"COMPUTER_USE.APP_ALLOW.b", "a%b", "ac", "axb", "computerXuse.app_allow.c",
               "computer_use.app_allow.a", "computer_use.app_allowed"}, 1},
  };
  for (const Case& c : cases) {
    store::Store store = open_memory_store();
    for (const std::string& key : keys) ASSERT_TRUE(set_app_setting(store.connection, key, "always"));
    // The returned count and the remaining keys are both checked, so a right count with the wrong
    // rows deleted still fails.
    EXPECT_EQ(delete_app_settings_with_prefix(store.connection, c.prefix), c.deleted) << c.prefix;
    EXPECT_EQ(setting_keys(store.connection), c.kept) << c.prefix;
  }
}

TEST(AppSettings, PreferencesRevisionReadsAbsentAsZeroAndCastsText) {
  store::Store store = open_memory_store();
  EXPECT_EQ(memory_preferences_revision(store.connection), 0);
  ASSERT_TRUE(set_app_setting(store.connection, kPreferencesRevisionSetting, "3"));
  EXPECT_EQ(memory_preferences_revision(store.connection), 3);
  // The setting is free text, and an SQLite cast to integer takes the leading digits, so "7abc"
  // gives 7 and not an error.
  ASSERT_TRUE(set_app_setting(store.connection, kPreferencesRevisionSetting, "7abc"));
  EXPECT_EQ(memory_preferences_revision(store.connection), 7);
}

TEST(AppSettings, StorageFailuresOfWritesAreReportedButReadsOnlyWhenUnprepared) {
  store::Store store = open_memory_store();
  // With the table gone, the read cannot prepare its query, so it must return an error and not
  // pass for an absent setting.
  ASSERT_TRUE(store.connection.execute("DROP TABLE app_settings"));
  auto read = get_app_setting(store.connection, "k");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), MemoryError::Kind::Storage);
  EXPECT_TRUE(read.error().message().starts_with("storage error: ")) << read.error().message();
  auto written = set_app_setting(store.connection, "k", "v");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().message().starts_with("storage error: ")) << written.error().message();
}

TEST(MemoryErrorDisplay, EachKindShowsItsPrefix) {
  struct Case {
    MemoryError error;
    std::string text;
  };
  // The last two cases go through the converting constructor, which picks the kind from the store
  // error: a database failure becomes Storage, and another store error becomes Policy.
  const std::vector<Case> cases = {
      {MemoryError::invalid_input("episode content is empty"), "invalid input: episode content is empty"},
      {MemoryError::serialization("bad json"), "serialization error: bad json"},
      {MemoryError::storage(store::StoreError::no_row()), "storage error: Query returned no rows"},
      {MemoryError(store::StoreError::other("not here")), "policy error: not here"},
      {MemoryError(store::StoreError::sqlite("locked", 5)), "storage error: locked"},
  };
  for (const Case& c : cases) EXPECT_EQ(fmt_memory_error(c.error), c.text);
  // This also depends on the conversion: a missing row has to be classed as Storage, because
  // is_no_row answers false for the other kinds.
  EXPECT_TRUE(MemoryError(store::StoreError::no_row()).is_no_row());
  EXPECT_FALSE(MemoryError(store::StoreError::other("not here")).is_no_row());
}

}  // namespace
}  // namespace tarvo::memory
