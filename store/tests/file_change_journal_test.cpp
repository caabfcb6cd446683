// The journal of file ids that the semantic index follows: what a commit
// names, when it is named, and when the journal says it cannot know.

#include "store/file_change_journal.hpp"

#include "store/tests/repo_fixture.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::store {
namespace {

// Sets up five files under one root, then follows the journal from there. The position is taken
// after the inserts, so the setup's own commits are not reported to the tests.
class FileChangeJournalTest : public RepoTest {
 protected:
  void SetUp() override {
    RepoTest::SetUp();
    exec("INSERT INTO workspaces(id, name, created_at) VALUES (1, 'w', 0)");
    exec("INSERT INTO roots(id, workspace_id, path, added_at) VALUES (1, 1, '/w', 0)");
    for (int id = 1; id <= 5; ++id) {
      exec("INSERT INTO files(id, root_id, path, indexed_at) VALUES (" + std::to_string(id) + ", 1, '/w/" +
           std::to_string(id) + "', 0)");
    }
    // The journal is asked by database file name. Using the name SQLite itself reports avoids a
    // different spelling of the same path.
    name_ = sqlite3_db_filename(store().connection.handle(), "main");
    position_ = file_change_position(name_);
  }

  // What changed since the last call.
  FileChanges next() {
    // Moves position_ on, so each call uses up what it returns; a test that needs an older
    // position has to save it first.
    FileChanges changes = file_changes_since(name_, position_);
    position_ = changes.position;
    return changes;
  }

  std::string name_;
  std::uint64_t position_ = 0;
};

TEST_F(FileChangeJournalTest, ACommitNamesTheFilesItChangedInEveryFileTable) {
  exec("UPDATE files SET mtime = 9 WHERE id IN (2, 4)");
  exec("INSERT INTO file_doc_metadata(file_id, model, body_hash, doc_type, description, topic_cluster, language, "
       "is_in_project, keywords_json, raw_json, created_at) VALUES (5, 'm', 'h', 'o', 'd', 't', 'en', 0, '[]', "
       "'{}', 0)");
  // File 5 now has both a new description and a changed files row. It is expected in file_ids
  // alone, so the two lists do not overlap.
  exec("UPDATE files SET mtime = 9 WHERE id = 5");
  FileChanges changes = next();
  EXPECT_FALSE(changes.everything);
  EXPECT_TRUE(changes.written_here);
  EXPECT_EQ(changes.file_ids, (std::vector<std::int64_t>{5})) << "a description changed";
  EXPECT_EQ(changes.file_row_ids, (std::vector<std::int64_t>{2, 4})) << "only the files rows changed";

  // Asked again from the new position, nothing is left.
  changes = next();
  EXPECT_TRUE(changes.file_ids.empty() && changes.file_row_ids.empty());
  EXPECT_FALSE(changes.written_here);

  // A commit of other tables is a commit of this program all the same.
  exec("INSERT INTO app_settings(key, value, updated_at) VALUES ('k', 'v', 0)");
  changes = next();
  EXPECT_TRUE(changes.file_ids.empty() && changes.file_row_ids.empty());
  EXPECT_TRUE(changes.written_here);
  EXPECT_FALSE(changes.everything);
}

TEST_F(FileChangeJournalTest, AnOpenTransactionIsNamedUntilItCommitsAndForgottenWhenItRollsBack) {
  // A second connection makes the changes, while the journal is asked by the first one's file
  // name: entries are shared by file and not kept per connection.
  auto second = open_store_at(db_path());
  ASSERT_TRUE(second) << second.error().message();
  {
    auto group = ImmediateTransaction::begin(second->connection);
    ASSERT_TRUE(group);
    ASSERT_TRUE(second->connection.execute("DELETE FROM files WHERE id = 3"));
    // Saved because next() overwrites position_ with the position it gets back.
    const std::uint64_t before = position_;
    FileChanges open = next();
    EXPECT_EQ(open.file_row_ids, (std::vector<std::int64_t>{3}));
    EXPECT_TRUE(open.written_here);
    EXPECT_EQ(open.position, before) << "nothing is published before the commit";
    ASSERT_TRUE(group->commit());
  }
  // File 3 is named a second time. The position did not move while the group was open, so a
  // follower that read too early still learns of the commit.
  FileChanges committed = next();
  EXPECT_EQ(committed.file_row_ids, (std::vector<std::int64_t>{3}));
  {
    // This group leaves its scope without a commit and is rolled back, so its change to file 1
    // must leave no trace.
    auto group = ImmediateTransaction::begin(second->connection);
    ASSERT_TRUE(group);
    ASSERT_TRUE(second->connection.execute("UPDATE files SET size = 1 WHERE id = 1"));
  }
  FileChanges rolled_back = next();
  EXPECT_TRUE(rolled_back.file_row_ids.empty());
  EXPECT_FALSE(rolled_back.written_here);
}

TEST_F(FileChangeJournalTest, WhatFileIdsCannotDescribeIsEverything) {
  exec("UPDATE roots SET path = '/v' WHERE id = 1");
  EXPECT_TRUE(next().everything) << "a root's change reaches all of its files";
  // The answer "everything" is given once; asking from the new position starts clean.
  EXPECT_FALSE(next().everything);

  exec("UPDATE files SET size = 2 WHERE id = 1");
  // Taken before the question that fetches file 1. After the second question below, this position
  // lies two questions back, where the journal can no longer list the ids and has to answer
  // "everything" instead of an incomplete list.
  const std::uint64_t old = position_;
  (void)next();
  exec("UPDATE files SET size = 3 WHERE id = 2");
  (void)next();
  EXPECT_TRUE(file_changes_since(name_, old).everything) << "the entries before the last question are gone";
}

}  // namespace
}  // namespace tarvo::store
