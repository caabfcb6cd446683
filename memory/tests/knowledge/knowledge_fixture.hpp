/*
 * Opens a fresh `:memory:` store for each test, migrates it, and keeps it in one optional member
 * that the helpers reach through `db()`. The writers insert rows with plain SQL, so a test can
 * build a state directly, and the readers hand back the first column of a query for comparison.
 * Order matters between writers: a message creates its own conversation, a fact names a message
 * id, and a supersession takes the id that `fact()` returned. An ASSERT inside a void helper ends
 * only that helper, not the test that called it.
 */
#pragma once

// A migrated in-memory store with small writers for conversations, messages,
// revisions and learned facts, so each test states only the rows it is about.

#include "memory/conversations/message_record.hpp"
#include "store/connection.hpp"
#include "store/migrate.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::memory::testing {

class KnowledgeTest : public ::testing::Test {
 protected:
  // The opened store is moved into `store_` before migrating, so the migration runs on the same
  // in-memory database the helpers use later.
  void SetUp() override {
    auto opened = store::open_store_at(":memory:");
    ASSERT_TRUE(opened) << opened.error().message();
    store_.emplace(std::move(*opened));
    auto migrated = store::migrate_store(*store_);
    ASSERT_TRUE(migrated) << migrated.error().message();
  }

  store::Connection& db() { return store_->connection; }

  void exec(std::string_view sql) {
    auto done = db().execute_batch(sql);
    ASSERT_TRUE(done) << done.error().message() << "\n" << sql;
  }

  // A statement that cannot be prepared is reported as a failure before 0 is returned, so a
  // comparison with 0 cannot pass silently.
  std::int64_t scalar(std::string_view sql) {
    auto statement = db().prepare(sql);
    EXPECT_TRUE(statement && statement->step_row()) << sql;
    return statement ? statement->column_int64(0) : 0;
  }

  // A failed prepare, a failed step and a query without rows all give nullopt.
  std::optional<std::string> text(std::string_view sql) {
    auto statement = db().prepare(sql);
    if (!statement || !statement->step().value_or(false)) return std::nullopt;
    return statement->column_text(0);
  }

  std::vector<std::string> texts(std::string_view sql) {
    std::vector<std::string> out;
    auto statement = db().prepare(sql);
    while (statement && statement->step().value_or(false)) out.push_back(statement->column_text(0).value_or("NULL"));
    return out;
  }

  // The first row of `sql` read by `reader`.
  template <class Reader>
  auto read_row(std::string_view sql, Reader reader) {
    auto statement = db().prepare(sql);
    EXPECT_TRUE(statement) << sql;
    return read_one_row(*statement, reader);
  }

  // OR IGNORE lets `message()` call this for every row: the second message of a conversation finds
  // it present and changes nothing.
  void conversation(int id) {
    exec(fmt::format("INSERT OR IGNORE INTO conversations(id, created_at, updated_at) VALUES ({}, 0, 0)", id));
  }

  void message(int id, int conversation_id, std::string_view content = "hello", std::string_view role = "user",
               int created_at = 100) {
    conversation(conversation_id);
    auto inserted = db().execute(
        "INSERT INTO messages(id, conversation_id, role, content, created_at) VALUES (?1, ?2, ?3, ?4, ?5)", id,
        conversation_id, role, content, created_at);
    ASSERT_TRUE(inserted) << inserted.error().message();
  }

  // From now on conversation `conversation_id` shows only `messages`.
  void show_revision(int revision, int conversation_id, const std::vector<int>& messages) {
    // The revision row comes first, then its messages, then the head that makes it current.
    // Messages not listed stay in their table but are off the active path.
    exec(fmt::format("INSERT INTO chat_revisions(id, conversation_id, created_at) VALUES ({}, {}, 0)", revision,
                     conversation_id));
    for (int id : messages) {
      exec(fmt::format("INSERT INTO chat_revision_messages(revision_id, message_id) VALUES ({}, {})", revision, id));
    }
    exec(fmt::format("INSERT OR REPLACE INTO chat_revision_heads(conversation_id, revision_id) VALUES ({}, {})",
                     conversation_id, revision));
  }

  // The defaults make a plain, confident upsert, so a test names only the fields it cares about.
  // Designated initializers must follow the order of declaration here.
  struct Fact {
    int message_id = 0;
    std::string topic;
    std::string statement = "statement";
    std::string quote = "I said so";
    std::string hash = "";  // empty: the statement is its own hash
    std::string search_terms = "";
    std::string scope = "topic";
    std::string kind = "fact";
    double confidence = 0.9;
    std::string operation = "upsert";
    std::string entities = "[]";
    int created_at = 100;
  };

  // Empty `hash` and `search_terms` fall back to the raw statement: "Lives in Oslo" is stored as
  // its own hash and its own search text, without the term splitting the learner would apply.
  std::int64_t fact(const Fact& f) {
    auto inserted = db().execute(
        "INSERT INTO memory_facts(message_id, topic_key, kind, scope, statement, content_hash, source_quote, "
        "entities_json, search_terms, confidence, created_at, operation) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
        f.message_id, f.topic, f.kind, f.scope, f.statement, f.hash.empty() ? f.statement : f.hash, f.quote,
        f.entities, f.search_terms.empty() ? f.statement : f.search_terms, f.confidence, f.created_at, f.operation);
    EXPECT_TRUE(inserted) << inserted.error().message();
    // Taken before the entity rows go in, because a further insert can change the connection's
    // last rowid.
    const std::int64_t id = db().last_insert_rowid();
    // `json_each` fails on malformed JSON, so only text opening with a bracket gets entity rows.
    // `["oslo"]` gives one row, `[]` none, and `{not json` is stored on the fact as it stands.
    if (f.entities.starts_with('[')) {
      auto named = db().execute("INSERT INTO memory_fact_entities(fact_id, entity) SELECT ?1, value FROM json_each(?2)",
                                id, f.entities);
      EXPECT_TRUE(named) << named.error().message();
    }
    return id;
  }

  // The fact `fact_id` corrects what was known under `topic_key`.
  void supersede(std::int64_t fact_id, std::string_view topic_key) {
    // `topic_key` names the corrected topic, which may differ from the fact's own: a fact under
    // "home" can supersede "home.city".
    auto inserted = db().execute("INSERT INTO memory_supersessions(fact_id, topic_key) VALUES (?1, ?2)", fact_id,
                                 topic_key);
    ASSERT_TRUE(inserted) << inserted.error().message();
  }

  std::optional<store::Store> store_;
};

}  // namespace tarvo::memory::testing
