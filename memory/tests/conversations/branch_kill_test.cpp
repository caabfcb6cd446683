/*
 * Starts a helper process that branches a conversation in an endless loop, kills it with SIGKILL
 * partway through, and checks that the store file holds no half-written branch. The test and the
 * helper share just the file and the conversation id, both passed as arguments. Three rounds reuse
 * the same file, so later rounds also recheck the branches that survived earlier kills. The checks
 * read the tables with plain SQL and compare revisions, their messages and the head with one
 * another.
 */
#include "memory/conversations/conversations.hpp"
#include "memory/conversations/messages.hpp"
#include "memory/conversations/revisions.hpp"
#include "store/migrate.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tarvo::memory {
namespace {

// The newest branch message and the members of every revision, read back.
struct Branches {
  std::int64_t head = 0;
  std::map<std::int64_t, std::set<std::int64_t>> members;  // revision -> messages
  std::set<std::int64_t> messages;
};

Branches read_branches(store::Connection& db) {
  Branches branches;
  auto head = db.prepare("SELECT revision_id FROM chat_revision_heads");
  // The test creates a single conversation, so one row is enough. A failed read or a missing head
  // leaves 0, which the test then looks up among the revision ids.
  if (head && head->step().value_or(false)) branches.head = head->column_int64(0);
  // The loop's operator[] creates an empty set per revision, so a revision that lost its message
  // rows still shows up and fails the size check.
  auto revisions = db.prepare("SELECT id FROM chat_revisions");
  while (revisions && revisions->step().value_or(false)) branches.members[revisions->column_int64(0)];
  auto members = db.prepare("SELECT revision_id, message_id FROM chat_revision_messages");
  while (members && members->step().value_or(false)) {
    branches.members[members->column_int64(0)].insert(members->column_int64(1));
  }
  auto messages = db.prepare("SELECT id FROM messages");
  while (messages && messages->step().value_or(false)) branches.messages.insert(messages->column_int64(0));
  return branches;
}

// Returns -1 when the count can't be read. The polling loop sees that as below its target and
// simply tries again.
std::int64_t revision_count(store::Connection& db) {
  auto statement = db.prepare("SELECT count(*) FROM chat_revisions");
  return statement && statement->step_row() ? statement->column_int64(0) : -1;
}

TEST(BranchKill, AKilledBranchingLoopLeavesEveryBranchWholeOrAbsent) {
  tarvo::testing::TempDir dir;
  const std::filesystem::path file = dir / "tarvo.db";
  std::int64_t conversation = 0;
  std::set<std::int64_t> first_messages;
  {
    // The enclosing block ends this store's lifetime before a child opens the file.
    auto store = store::open_store_at(file);
    ASSERT_TRUE(store && store::migrate_store(*store));
    conversation = *create_conversation(store->connection, std::nullopt, std::nullopt);
    for (const char* text : {"one", "two", "three"}) {
      first_messages.insert(*insert_chat_message(store->connection, conversation, MessageRole::kUser, text, {}, {}, {}));
    }
  }

  for (int round = 0; round < 3; ++round) {
    const std::string conversation_text = std::to_string(conversation);
    // posix_spawn takes non-const pointers and finds the end of the list by the nullptr. The
    // strings behind the pointers must outlive the call.
    std::vector<char*> argv = {const_cast<char*>(TARVO_MEMORY_BRANCH_CHILD), const_cast<char*>(file.c_str()),
                               const_cast<char*>(conversation_text.c_str()), nullptr};
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ), 0);

    // Let it branch a while longer each round, then kill it mid-loop.
    auto reader = store::open_store_at(file);
    ASSERT_TRUE(reader);
    // Counted from the revisions already there, since earlier rounds leave theirs behind: 20 more
    // in round 0, 35 in round 1, 50 in round 2.
    const std::int64_t target = revision_count(reader->connection) + 20 + 15 * round;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    bool exited = false;
    while (revision_count(reader->connection) < target && std::chrono::steady_clock::now() < deadline) {
      // WNOHANG returns at once. Getting the child's id back means it has ended and been reaped,
      // so its id must not be passed to kill afterwards.
      if (::waitpid(child, &status, WNOHANG) == child) {
        exited = true;
        break;
      }
      std::this_thread::yield();
    }
    ASSERT_FALSE(exited) << "the child stopped by itself: " << status;
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A normal exit between the last poll and the kill would be caught here.
    ASSERT_TRUE(WIFSIGNALED(status));

    auto reopened = store::open_store_at(file);
    ASSERT_TRUE(reopened);
    auto integrity = reopened->connection.prepare("PRAGMA integrity_check");
    ASSERT_TRUE(integrity && integrity->step_row());
    EXPECT_EQ(integrity->column_text(0), "ok");

    const Branches branches = read_branches(reopened->connection);
    ASSERT_GE(branches.members.size(), 2u);
    ASSERT_TRUE(branches.members.contains(branches.head));
    // The first revision holds the original transcript; every later one
    // holds the first two messages and exactly one edit of its own.
    std::set<std::int64_t> edits;
    for (const auto& [revision, members] : branches.members) {
      // The map is ordered by id, so its first entry is the oldest revision.
      if (revision == branches.members.begin()->first) {
        EXPECT_EQ(members, first_messages);
        continue;
      }
      ASSERT_EQ(members.size(), 3u) << revision;
      std::set<std::int64_t> own;
      for (const std::int64_t id : members) {
        if (!first_messages.contains(id)) own.insert(id);
      }
      ASSERT_EQ(own.size(), 1u) << revision;
      EXPECT_TRUE(edits.insert(*own.begin()).second) << "an edit in two revisions";
    }
    // No edit was stored without its revision, and the head shows the newest.
    std::set<std::int64_t> stored_edits;
    for (const std::int64_t id : branches.messages) {
      if (!first_messages.contains(id)) stored_edits.insert(id);
    }
    EXPECT_EQ(edits, stored_edits);
    // The set is ordered too, so its last element is the edit with the highest id.
    EXPECT_TRUE(branches.members.at(branches.head).contains(*stored_edits.rbegin()));
  }
}

}  // namespace
}  // namespace tarvo::memory
