/*
 * Exercises the repository functions for workspaces, roots, files and observed moves against an
 * SQLite database supplied by the fixture base, checking both what a call returns and what the
 * tables hold afterwards. State the functions do not produce themselves, such as fixed times, file
 * bodies or a refusing trigger, is planted with raw SQL, and results are read back through text,
 * scalar and count. Table-driven tests put calls of different result types behind one void result,
 * so a single loop can compare errors and confirm that nothing was written. A parameterised suite
 * adds a second connection and a thread to test renames against another writer.
 */
#include "store/workspace_repo.hpp"

#include "store/audit.hpp"
#include "store/tests/repo_fixture.hpp"

#include <fmt/format.h>
#include <sqlite3.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <limits>

namespace tarvo::store {
namespace {

namespace chrono = std::chrono;
using namespace std::chrono_literals;

// Floors as the store does when it writes a time, so a time taken here can be compared with one
// read back: 1700000000.7 s gives 1700000000.
std::int64_t unix_seconds(TimePoint time) { return chrono::floor<chrono::seconds>(time.time_since_epoch()).count(); }
TimePoint at_seconds(std::int64_t seconds) { return TimePoint(chrono::seconds(seconds)); }

// One file through the scan's upsert of many.
tl::expected<std::int64_t, StoreError> upsert_file(Store& store, const FileRecord& file) {
  // Wraps the one record in a span without copying it. Taking ids[0] relies on a successful upsert
  // returning as many ids as it was given files.
  return repo_upsert_files(store, std::span(&file, 1)).map([](const std::vector<std::int64_t>& ids) { return ids[0]; });
}

// Counts pieces, not bytes: 64 times a two-byte letter is 128 bytes but still 64 scalars, which is
// what the name limit is tested with.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

class WorkspaceRepoTest : public RepoTest {
 protected:
  // The creating helpers report a failure with EXPECT and hand back a default record, because a
  // fatal ASSERT can return only from a void function. A test therefore runs on after a failed
  // setup, with the failure already recorded.
  Workspace create(std::string_view name) {
    auto created = repo_create_workspace(store(), name);
    EXPECT_TRUE(created) << created.error().message();
    return created.value_or(Workspace{});
  }

  Root add_root(std::int64_t workspace_id, const std::filesystem::path& path) {
    auto root = repo_add_root(store(), workspace_id, path);
    EXPECT_TRUE(root) << root.error().message();
    return root.value_or(Root{});
  }

  // Flattens the newest audit row, the one with the highest id, into one line. The coalesce calls
  // are needed because joining NULL with || makes the whole text NULL in SQLite, and then the
  // fallback would appear instead of the row.
  std::string last_audit() {
    return text("SELECT kind || ' ' || actor || ' ' || coalesce(file_id, 'null') || ' ' || "
                "coalesce(batch_id, 'null') || ' ' || detail_json FROM audit_log ORDER BY id DESC LIMIT 1")
        .value_or("<none>");
  }

  std::vector<std::string> workspace_names() {
    std::vector<std::string> names;
    auto listed = repo_list_workspaces(store());
    EXPECT_TRUE(listed) << listed.error().message();
    for (const auto& workspace : listed.value_or(std::vector<Workspace>{})) names.push_back(workspace.name);
    return names;
  }

  // Being a void function it may use ASSERT, but that leaves just this helper: the calling test
  // goes on to its next line.
  void expect_other(const tl::expected<void, StoreError>& result, std::string_view text) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), StoreError::Kind::Other);
    EXPECT_EQ(result.error().message(), text);
  }
};

// Reduces a result of any value type to success or error, so calls returning a Workspace, a Root
// or an id fit in one table of functions. The forwarding reference accepts a named result as well
// as a temporary.
tl::expected<void, StoreError> drop_value(auto&& result) {
  if (!result) return tl::unexpected(result.error());
  return {};
}

TEST_F(WorkspaceRepoTest, WorkspacesAreListedInIdOrderAndFoundByExactName) {
  // Created in this order so that a listing sorted by name without regard to case would put alpha
  // first and fail the check on ids.
  const Workspace beta = create("Beta");
  const Workspace alpha = create("alpha");

  auto listed = repo_list_workspaces(store());
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, beta.id);
  EXPECT_EQ((*listed)[1].id, alpha.id);
  // The created record carries the full clock reading while the table holds whole seconds, so the
  // expected time is floored before comparing.
  EXPECT_EQ((*listed)[0].created_at, at_seconds(unix_seconds(beta.created_at)));

  auto found = repo_workspace_by_name(store(), "Beta");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((**found).id, beta.id);
  // Three near misses: another case, a trailing blank and a prefix. A miss is a successful call
  // with an empty optional, hence the two separate checks.
  for (std::string_view miss : {"beta", "Beta ", "Bet"}) {
    auto none = repo_workspace_by_name(store(), miss);
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_FALSE(*none) << miss;
  }

  auto row = get_workspace_row(store(), alpha.id);
  ASSERT_TRUE(row) << row.error().message();
  EXPECT_EQ(row->name, "alpha");

  // Looking up by id treats a missing row as an error, unlike the lookup by name above.
  auto missing = get_workspace_row(store(), 9999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), StoreError::Kind::Sqlite);

  auto duplicate = repo_create_workspace(store(), "Beta");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().kind(), StoreError::Kind::Sqlite);
  EXPECT_EQ(count("workspaces"), 2);
  EXPECT_EQ(count("audit_log"), 0) << "creating writes no audit row of its own";
}

TEST_F(WorkspaceRepoTest, RenameTrimsAndLimitsTheNewName) {
  struct Case {
    std::string label;
    std::string input;
    std::optional<std::string> stored;  // none: refused as invalid
  };
  // The limit applies to scalars after trimming. The padded name of 64 x is 68 scalars as typed
  // and 64 once trimmed, so it passes, while 65 y has nothing to trim and is refused. The stored
  // names differ from one another, so no case runs into a name taken by an earlier one.
  const std::vector<Case> cases = {
      {"spaces around", "  Reports \t", "Reports"},
      {"unicode white space around", "\u3000\u00a0Notes\u2029", "Notes"},
      {"inner spaces kept", " a  b ", "a  b"},
      {"64 two-byte scalars", repeat("\u00e9", 64), repeat("\u00e9", 64)},
      {"64 scalars once trimmed", "  " + repeat("x", 64) + "  ", repeat("x", 64)},
      {"65 scalars", repeat("y", 65), std::nullopt},
      {"spaces only", "   ", std::nullopt},
      {"empty", "", std::nullopt},
      {"white space only", "\t\n\u3000", std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    const std::string original = fmt::format("ws{}", i);
    const Workspace workspace = create(original);
    // Cases share one database and the successful ones add audit rows, so the count is compared
    // with its value just before the call, not with a fixed number.
    const std::int64_t audits = count("audit_log");

    auto renamed = repo_rename_workspace(store(), workspace.id, original, c.input);
    if (c.stored) {
      ASSERT_TRUE(renamed) << renamed.error().message();
      EXPECT_EQ(renamed->name, *c.stored);
      EXPECT_EQ(renamed->id, workspace.id);
      EXPECT_EQ(get_workspace_row(store(), workspace.id).value().name, *c.stored);
      EXPECT_EQ(count("audit_log"), audits + 1);
    } else {
      expect_other(drop_value(renamed), "workspace_name_invalid");
      EXPECT_EQ(get_workspace_row(store(), workspace.id).value().name, original);
      EXPECT_EQ(count("audit_log"), audits);
    }
    // Holds for both outcomes: a refusal must not leave a transaction open, or the next case could
    // not begin its own.
    EXPECT_FALSE(store().connection.in_transaction());
  }
}

TEST_F(WorkspaceRepoTest, RenameWritesItsAuditRowAndReturnsTheStoredRow) {
  const Workspace workspace = create("a");
  // Replaces the creation time with a known one, so the check below shows that rename returns the
  // row as stored and not one built from the current time.
  exec("UPDATE workspaces SET created_at = 1700000000");

  auto renamed = repo_rename_workspace(store(), workspace.id, "a", " b ");
  ASSERT_TRUE(renamed) << renamed.error().message();
  EXPECT_EQ(renamed->name, "b");
  EXPECT_EQ(renamed->created_at, at_seconds(1700000000));
  // The keys come out in alphabetical order because nlohmann::json keeps object members sorted,
  // whatever order the code lists them in. The name recorded is the trimmed one, "b" for the input
  // " b ".
  EXPECT_EQ(last_audit(), R"(workspace_rename cli null null {"name":"b","previous_name":"a","workspace_id":1})");

  // Renaming to the current name is allowed: the taken check skips the workspace itself, and
  // SQLite counts a matched row as changed even when its value stays the same. It therefore writes
  // a second audit row.
  auto same = repo_rename_workspace(store(), workspace.id, "b", "b");
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(last_audit(), R"(workspace_rename cli null null {"name":"b","previous_name":"b","workspace_id":1})");
  EXPECT_EQ(count("audit_log"), 2);
}

TEST_F(WorkspaceRepoTest, RenameAndDeleteGuardsChangeNothing) {
  const Workspace seven = create("seven");
  create("eight");
  struct Case {
    std::string label;
    std::function<tl::expected<void, StoreError>(Store&)> run;
    std::string error;
  };
  // The cases run one after another on the same two workspaces, which works because a refused call
  // leaves both names as they were. The stale and missing cases ask for the free name "fresh",
  // since a taken name would be reported first and hide the error under test.
  const std::vector<Case> cases = {
      {"rename to another's name",
       [&](Store& s) { return drop_value(repo_rename_workspace(s, seven.id, "seven", "eight")); },
       "workspace_name_taken"},
      {"rename to another's name once trimmed",
       [&](Store& s) { return drop_value(repo_rename_workspace(s, seven.id, "seven", " eight\t")); },
       "workspace_name_taken"},
      {"rename with a stale expected name",
       [&](Store& s) { return drop_value(repo_rename_workspace(s, seven.id, "six", "fresh")); }, "workspace_changed"},
      {"rename with an expected name of another case",
       [&](Store& s) { return drop_value(repo_rename_workspace(s, seven.id, "Seven", "fresh")); },
       "workspace_changed"},
      {"rename compares the expected name untrimmed",
       [&](Store& s) { return drop_value(repo_rename_workspace(s, seven.id, " seven", "fresh")); },
       "workspace_changed"},
      {"rename of a missing workspace",
       [&](Store& s) { return drop_value(repo_rename_workspace(s, 999, "seven", "fresh")); }, "workspace_changed"},
      {"delete with a stale expected name", [&](Store& s) { return repo_delete_workspace(s, seven.id, "six"); },
       "workspace_changed"},
      {"delete of a missing workspace", [&](Store& s) { return repo_delete_workspace(s, 999, "seven"); },
       "workspace_changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The error text is compared whole, because these short codes are the entire message.
    expect_other(c.run(store()), c.error);
    EXPECT_THAT(workspace_names(), ::testing::ElementsAre("seven", "eight"));
    EXPECT_EQ(count("audit_log"), 0);
    EXPECT_FALSE(store().connection.in_transaction());
  }
}

TEST_F(WorkspaceRepoTest, AFailingAuditRowUndoesTheRenameOrDelete) {
  const Workspace workspace = create("kept");
  add_root(workspace.id, "/data/kept");
  // The trigger makes the audit insert fail after the rename or delete has already run.
  // RAISE(ABORT) backs out just the failing statement and leaves the transaction open, so the
  // earlier change disappears only if the function itself rolls back.
  exec("CREATE TEMP TRIGGER refuse_audit BEFORE INSERT ON audit_log "
       "BEGIN SELECT RAISE(ABORT, 'audit refused'); END");
  struct Case {
    std::string label;
    std::function<tl::expected<void, StoreError>(Store&)> run;
  };
  const std::vector<Case> cases = {
      {"rename", [&](Store& s) { return drop_value(repo_rename_workspace(s, workspace.id, "kept", "gone")); }},
      {"delete", [&](Store& s) { return repo_delete_workspace(s, workspace.id, "kept"); }},
  };
  // The delete case expects the name "kept", so it also depends on the rename before it having
  // been undone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto result = c.run(store());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), StoreError::Kind::Sqlite);
    EXPECT_THAT(result.error().message(), ::testing::HasSubstr("audit refused"));
    EXPECT_THAT(workspace_names(), ::testing::ElementsAre("kept"));
    // The root must come back too: deleting a workspace takes its roots with it, so the rollback
    // has to cover more than the workspace row.
    EXPECT_EQ(count("roots"), 1);
    EXPECT_FALSE(store().connection.in_transaction());
  }
}

TEST_F(WorkspaceRepoTest, DeleteRemovesEverythingUnderTheWorkspaceWithItsAuditRow) {
  const Workspace doomed = create("doomed");
  const Workspace kept = create("kept");
  const Root gone = add_root(doomed.id, "/data/doomed");
  const Root stays = add_root(kept.id, "/data/kept");
  // Files 1 and 2 belong to the doomed workspace and file 3 to the kept one. All three bodies
  // contain "alpha", so one search tells whether the full-text rows of the deleted files went as
  // well.
  exec(fmt::format("INSERT INTO files(id, root_id, path, indexed_at) VALUES"
                   "(1, {0}, '/data/doomed/a.txt', 0), (2, {0}, '/data/doomed/b.txt', 0), "
                   "(3, {1}, '/data/kept/c.txt', 0);"
                   "INSERT INTO files_ext(file_id, body, path) VALUES"
                   "(1, 'alpha report', '/data/doomed/a.txt'), (2, 'alpha notes', '/data/doomed/b.txt'), "
                   "(3, 'alpha kept', '/data/kept/c.txt');",
                   gone.id, stays.id));

  auto deleted = repo_delete_workspace(store(), doomed.id, "doomed");
  ASSERT_TRUE(deleted) << deleted.error().message();

  EXPECT_THAT(workspace_names(), ::testing::ElementsAre("kept"));
  EXPECT_EQ(count("roots"), 1);
  EXPECT_EQ(count("files"), 1);
  EXPECT_EQ(count("files_ext"), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM files_fts WHERE files_fts MATCH 'alpha'"), 1);
  // With a single match left, its rowid must be 3, the kept file. A count alone would not show
  // which row survived.
  EXPECT_EQ(scalar("SELECT rowid FROM files_fts WHERE files_fts MATCH 'alpha'"), 3);
  // This full-text command makes the statement fail if the index is inconsistent, which catches
  // leftovers that a search for one word would miss.
  exec("INSERT INTO files_fts(files_fts) VALUES('integrity-check')");
  EXPECT_EQ(last_audit(), R"(workspace_delete cli null null {"name":"doomed","workspace_id":1})");
}

// A root moved to its new folder keeps its files' ids with their paths, and
// their full-text rows' paths, under the new folder; a root of the same name
// beginning elsewhere and a file of another root stay as they were.
TEST_F(WorkspaceRepoTest, AMovedRootTakesItsFilesAndTheirTextToTheNewFolder) {
  const Workspace workspace = create("w");
  // The trailing slash is deliberate: the files' paths have a single slash after the folder, so
  // the move must strip the root's own slash before it compares prefixes.
  const Root moved = add_root(workspace.id, "/data/docs/");
  // This folder's name begins with the moved folder's name, so a plain prefix match on
  // "/data/docs" would wrongly catch its file as well.
  const Root sibling = add_root(workspace.id, "/data/docs2");
  // The doubled braces are fmt's escape for literal ones, so the stored JSON is an object with one
  // path member. The node's entity key ends in the moved root's id, which is how the move finds
  // it.
  exec(fmt::format("INSERT INTO files(id, root_id, path, indexed_at) VALUES"
                   "(1, {0}, '/data/docs/a.txt', 0), (2, {0}, '/data/docs/sub/b.txt', 0), "
                   "(3, {1}, '/data/docs2/c.txt', 0);"
                   "INSERT INTO files_ext(file_id, body, path) VALUES"
                   "(1, 'alpha', '/data/docs/a.txt'), (2, 'beta', '/data/docs/sub/b.txt'), "
                   "(3, 'gamma', '/data/docs2/c.txt');"
                   "INSERT INTO document_nodes(entity_key, workspace_id, kind, name, summary, properties_json, "
                   "created_at, updated_at) VALUES('root:{0}', {2}, 'root', 'docs', '/data/docs/', "
                   "'{{\"path\":\"/data/docs/\"}}', 0, 0);",
                   moved.id, sibling.id, workspace.id));

  auto result = repo_move_root(store(), workspace.id, moved.id, "/home/u/papers");
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->id, moved.id);
  EXPECT_EQ(result->path, std::filesystem::path("/home/u/papers"));
  // Traced for file 2: "/data/docs" is cut from "/data/docs/sub/b.txt", leaving "/sub/b.txt",
  // which is appended to "/home/u/papers". Listing the ids along with the paths shows that rows
  // were updated and not replaced.
  EXPECT_EQ(text("SELECT group_concat(id || ' ' || path, ', ') FROM (SELECT * FROM files ORDER BY id)"),
            "1 /home/u/papers/a.txt, 2 /home/u/papers/sub/b.txt, 3 /data/docs2/c.txt");
  EXPECT_EQ(text("SELECT group_concat(path, ', ') FROM (SELECT path FROM files_fts WHERE files_fts MATCH "
                 "'alpha OR beta OR gamma' ORDER BY rowid)"),
            "/home/u/papers/a.txt, /home/u/papers/sub/b.txt, /data/docs2/c.txt");
  exec("INSERT INTO files_fts(files_fts) VALUES('integrity-check')");
  // The node's name is the last component of the new folder, while its summary and the path inside
  // its JSON hold the full text.
  EXPECT_EQ(text("SELECT name || ' ' || summary || ' ' || properties_json FROM document_nodes"),
            R"(papers /home/u/papers {"path":"/home/u/papers"})");

  // The first refusal comes from the sibling root already holding that path. The second uses a
  // real root id with the wrong workspace id, which must look the same as a missing root.
  expect_other(drop_value(repo_move_root(store(), workspace.id, moved.id, "/data/docs2")), "root_exists");
  expect_other(drop_value(repo_move_root(store(), workspace.id + 1, moved.id, "/elsewhere")), "root_not_found");
  EXPECT_EQ(text("SELECT path FROM roots WHERE id = " + std::to_string(moved.id)), "/home/u/papers");

  ASSERT_TRUE(repo_remove_root(store(), workspace.id, moved.id));
  EXPECT_EQ(count("roots"), 1);
  EXPECT_EQ(count("files"), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM files_fts WHERE files_fts MATCH 'alpha OR beta'"), 0);
  // The second removal finds no row. That is reported as an error, not passed over as already
  // done.
  expect_other(repo_remove_root(store(), workspace.id, moved.id), "root_not_found");
}

// One row of the table below: what the other connection writes while holding the lock, and the
// error the rename must then give.
struct ConcurrentCase {
  std::string label;
  std::string other_writer_sql;
  std::string error;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ConcurrentCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const ConcurrentCase& c, std::ostream* os) { *os << c.label; }

class ConcurrentRenameTest : public RepoTest, public ::testing::WithParamInterface<ConcurrentCase> {};

// The other writer holds the write lock before the rename starts, so the
// rename either waits at its begin or starts after the commit: in both
// orders its guard sees the other writer's change.
TEST_P(ConcurrentRenameTest, RenameSeesTheChangeOfAWriterThatHeldTheLock) {
  auto workspace = repo_create_workspace(store(), "a");
  ASSERT_TRUE(workspace);
  // A separate connection to the same database file is needed, because a transaction on the
  // store's own connection would not compete with it for the lock.
  auto other = repo_open_connection(db_path(), false);
  ASSERT_TRUE(other) << other.error().message();
  auto transaction = ImmediateTransaction::begin(other->connection);
  ASSERT_TRUE(transaction) << transaction.error().message();
  ASSERT_TRUE(other->connection.execute(GetParam().other_writer_sql));

  // The async policy forces a new thread. A deferred call would run only at get, after the commit,
  // and the wait for the lock would never be tried.
  auto rename = std::async(std::launch::async, [&] {
    return drop_value(repo_rename_workspace(store(), workspace->id, "a", "b"));
  });
  ASSERT_TRUE(transaction->commit());

  // Waiting here also ends the thread's use of the store's connection before count uses it on this
  // thread.
  auto result = rename.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), GetParam().error);
  EXPECT_EQ(count("audit_log"), 0);
}

// In the first two cases the expected name "a" is gone when the update runs. In the third "a" is
// still there but "b" now belongs to another row, which the taken check reports before any update.
// The labels become test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Writers, ConcurrentRenameTest,
    ::testing::Values(ConcurrentCase{"renamed", "UPDATE workspaces SET name = 'c' WHERE name = 'a'", "workspace_changed"},
                      ConcurrentCase{"deleted", "DELETE FROM workspaces WHERE name = 'a'", "workspace_changed"},
                      ConcurrentCase{"target_taken", "INSERT INTO workspaces(name, created_at) VALUES('b', 0)",
                                     "workspace_name_taken"}),
    [](const auto& info) { return info.param.label; });

TEST_F(WorkspaceRepoTest, AddingARootTwiceKeepsTheFirstRow) {
  const Workspace first_ws = create("first");
  const Workspace second_ws = create("second");
  const Root root = add_root(first_ws.id, "/data/docs");
  // An old time marks the first row: if the second add rewrote or replaced it, the current time
  // would show up below.
  exec("UPDATE roots SET added_at = 1000");

  const Root again = add_root(first_ws.id, "/data/docs");
  EXPECT_EQ(again.id, root.id);
  EXPECT_EQ(again.added_at, at_seconds(1000));

  // Roots are told apart by their exact text, so adding, unlike moving, does not strip a trailing
  // slash.
  const Root slash = add_root(first_ws.id, "/data/docs/");
  EXPECT_NE(slash.id, root.id) << "a different text for the same folder is another root";
  EXPECT_EQ(slash.path, std::filesystem::path("/data/docs/"));
  // The same text under another workspace is a new root, as the pair of workspace and path is what
  // identifies one.
  const Root shared = add_root(second_ws.id, "/data/docs");
  EXPECT_NE(shared.id, root.id);

  // The insert ignores duplicates, but a workspace that does not exist must still come back as an
  // error.
  auto missing = repo_add_root(store(), 999, "/data/docs");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), StoreError::Kind::Sqlite);

  auto of_first = repo_list_roots(store(), first_ws.id);
  ASSERT_TRUE(of_first);
  ASSERT_EQ(of_first->size(), 2u);
  EXPECT_EQ((*of_first)[0].id, root.id);
  EXPECT_EQ((*of_first)[1].id, slash.id);
  auto all = repo_list_all_roots(store());
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[2].id, shared.id);
  EXPECT_EQ((*all)[2].workspace_id, second_ws.id);
}

TEST_F(WorkspaceRepoTest, UpsertUpdatesTheExistingRowInPlace) {
  const Root root = add_root(create("w").id, "/r");
  // The id and indexed_at given here are not used by the upsert: SQLite assigns the id and the
  // store takes its own time.
  FileRecord record{
      .id = 0,
      .root_id = root.id,
      .path = "/r/a.txt",
      .ext = "txt",
      .size = 10,
      .mtime = at_seconds(1700000000) + 700ms,
      .fingerprint = "f1",
      .mime = "text/plain",
      .indexed_at = at_seconds(1),
  };
  auto id = upsert_file(store(), record);
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(scalar("SELECT mtime FROM files"), 1700000000) << "sub-second part dropped";
  // Attaches a body row to the file and sets indexed_at to 5. An update that deleted and
  // reinserted the file could lose the body row or change the id, and one that skipped indexed_at
  // would leave the 5.
  exec(fmt::format("INSERT INTO files_ext(file_id, body, path) VALUES({}, 'body', '/r/a.txt');"
                   "UPDATE files SET indexed_at = 5;",
                   *id));

  // A made-up id must not matter: the row is found by root and path.
  record.id = 12345;
  record.size = 20;
  record.mtime = at_seconds(1700000500);
  // An empty optional has to clear the stored value, not leave the earlier "txt" in place.
  record.ext = std::nullopt;
  record.fingerprint = "f2";
  record.mime = std::nullopt;
  const auto before = chrono::system_clock::now();
  auto again = upsert_file(store(), record);
  const auto after = chrono::system_clock::now();
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, *id);

  auto files = repo_list_workspace_files(store(), root.workspace_id, 10);
  ASSERT_TRUE(files) << files.error().message();
  ASSERT_EQ(files->size(), 1u);
  const FileRecord& stored = files->front();
  EXPECT_EQ(stored.id, *id);
  EXPECT_EQ(stored.path, std::filesystem::path("/r/a.txt"));
  EXPECT_EQ(stored.size, 20);
  EXPECT_EQ(stored.mtime, at_seconds(1700000500));
  EXPECT_EQ(stored.ext, std::nullopt);
  EXPECT_EQ(stored.fingerprint, "f2");
  EXPECT_EQ(stored.mime, std::nullopt);
  // The lower bound is floored because the stored time is: a call starting at 100.9 s may store
  // 100, which is less than the unrounded start.
  EXPECT_GE(stored.indexed_at, at_seconds(unix_seconds(before)));
  EXPECT_LE(stored.indexed_at, after);
  EXPECT_EQ(count("files_ext"), 1) << "the per-file row stays attached";
}

// Many files in one call: each id in its file's place, a row already there
// updated in place, and more files than one statement's parameters hold.
TEST_F(WorkspaceRepoTest, UpsertingManyFilesGivesEachItsIdInOrder) {
  const Root root = add_root(create("w").id, "/r");
  const Root other = add_root(create("v").id, "/o");
  auto kept = upsert_file(store(), FileRecord{.root_id = root.id, .path = "/r/kept.txt", .fingerprint = "old"});
  ASSERT_TRUE(kept) << kept.error().message();
  // With 20 parameters allowed and nine used by a file, 20 / 9 gives two files to a statement, so
  // the four files below need two statements.
  sqlite3_limit(store().connection.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 20);
  // The existing file sits second, between new ones, and "/r/new.txt" appears under two roots, so
  // ids can be placed correctly only by root and path together.
  const std::vector<FileRecord> files = {
      {.root_id = root.id, .path = "/r/new.txt", .size = 1},
      {.root_id = root.id, .path = "/r/kept.txt", .size = 2, .fingerprint = "new"},
      {.root_id = other.id, .path = "/r/new.txt", .size = 3},
      {.root_id = root.id, .path = "/r/third.txt", .size = 4},
  };
  auto ids = repo_upsert_files(store(), files);
  ASSERT_TRUE(ids) << ids.error().message();
  ASSERT_EQ(ids->size(), files.size());
  EXPECT_EQ((*ids)[1], *kept);
  // The sizes 1 to 4 are all different, so two swapped ids would show here as a wrong size.
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(scalar(fmt::format("SELECT size FROM files WHERE id = {}", (*ids)[i])), files[i].size) << i;
  }
  EXPECT_EQ(scalar(fmt::format("SELECT fingerprint = 'new' FROM files WHERE id = {}", *kept)), 1);
  EXPECT_EQ(count("files"), 4);

  // A name the store cannot hold fails the call before any row is written.
  const std::vector<FileRecord> refused = {{.root_id = root.id, .path = "/r/fine.txt"},
                                           {.root_id = root.id, .path = "/r/caf\xe9.txt"}};
  // The valid path comes first in the list, so an implementation that converted paths while
  // writing would already have stored it, and the count would be 5.
  auto none = repo_upsert_files(store(), refused);
  ASSERT_FALSE(none);
  ASSERT_NE(none.error().workspace_error(), nullptr);
  EXPECT_EQ(none.error().workspace_error()->kind(), WorkspaceError::Kind::NonUtf8Path);
  EXPECT_EQ(count("files"), 4);
}

TEST_F(WorkspaceRepoTest, ListingFilesIsCappedAndScopedToTheWorkspace) {
  const Root mine = add_root(create("mine").id, "/mine");
  const Root theirs = add_root(create("theirs").id, "/theirs");
  // The recursive query makes 1005 files, five more than the largest page, so the cap has
  // something to cut off.
  exec(fmt::format("INSERT INTO files(root_id, path, indexed_at) VALUES({}, '/theirs/x', 0);"
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1005) "
                   "INSERT INTO files(root_id, path, indexed_at) SELECT {}, '/mine/' || i, 0 FROM n;",
                   theirs.id, mine.id));
  // The other workspace's file holds the lowest id, so a missing filter
  // would show up first.
  struct Case {
    std::uint32_t limit;
    std::size_t rows;
  };
  // A request for 5000 is cut to 1000, one for exactly 1000 passes unchanged, and 0 gives an empty
  // list, not an unlimited one.
  for (const Case c : {Case{5000, 1000}, Case{1000, 1000}, Case{3, 3}, Case{0, 0}}) {
    SCOPED_TRACE(c.limit);
    auto files = repo_list_workspace_files(store(), mine.workspace_id, c.limit);
    ASSERT_TRUE(files) << files.error().message();
    ASSERT_EQ(files->size(), c.rows);
    // Ids must rise strictly from row to row, which also rules out a file being listed twice.
    for (std::size_t i = 0; i < files->size(); ++i) {
      EXPECT_EQ((*files)[i].root_id, mine.id);
      if (i > 0) {
        EXPECT_LT((*files)[i - 1].id, (*files)[i].id);
      }
    }
  }
}

TEST_F(WorkspaceRepoTest, StoredTimesOutsideTheClockRangeReadAsNow) {
  const Workspace workspace = create("w");
  struct Case {
    std::string label;
    std::int64_t stored;
    bool reads_as_now;
  };
  // The value -86400, one day before 1970, is an ordinary time and must be read as it stands. The
  // far ones lie millions of years out, beyond what the clock's type can hold, and converting them
  // without a check would overflow.
  const std::vector<Case> cases = {
      {"ordinary", 1700000000, false},
      {"before the epoch", -86400, false},
      {"far future", 1'000'000'000'000'000, true},
      {"far past", -1'000'000'000'000'000, true},
      {"largest integer", std::numeric_limits<std::int64_t>::max(), true},
      {"smallest integer", std::numeric_limits<std::int64_t>::min(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    exec(fmt::format("UPDATE workspaces SET created_at = {}", c.stored));
    const auto before = chrono::system_clock::now();
    auto row = get_workspace_row(store(), workspace.id);
    const auto after = chrono::system_clock::now();
    ASSERT_TRUE(row) << row.error().message();
    // The substitute is the clock at the time of reading, so it can only be bracketed between
    // readings taken before and after the call.
    if (c.reads_as_now) {
      EXPECT_GE(row->created_at, before);
      EXPECT_LE(row->created_at, after);
    } else {
      EXPECT_EQ(row->created_at, at_seconds(c.stored));
    }
  }
}

TEST_F(WorkspaceRepoTest, PathsThatAreNotUtf8AreRefusedBeforeWriting) {
  const Root root = add_root(create("w").id, "/data");
  // The byte 0xe9 opens a three-byte UTF-8 sequence, but a slash follows it, so the text is
  // malformed.
  const std::filesystem::path bad("/data/caf\xe9/notes");
  const std::filesystem::path good("/data/ok");
  struct Case {
    std::string label;
    std::function<tl::expected<void, StoreError>(Store&)> run;
  };
  const std::vector<Case> cases = {
      {"root", [&](Store& s) { return drop_value(repo_add_root(s, root.workspace_id, bad)); }},
      {"file",
       [&](Store& s) {
         return drop_value(upsert_file(s, FileRecord{.root_id = root.id, .path = bad}));
       }},
      {"move source",
       [&](Store& s) { return repo_insert_observed_move(s, ObservedMove{.src = bad, .dst = good, .source = "test"}); }},
      {"move destination",
       [&](Store& s) { return repo_insert_observed_move(s, ObservedMove{.src = good, .dst = bad, .source = "test"}); }},
  };
  // The two move cases put the bad path on either side, so both paths have to be checked before
  // the insert.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto result = c.run(store());
    ASSERT_FALSE(result);
    ASSERT_EQ(result.error().kind(), StoreError::Kind::Domain);
    ASSERT_NE(result.error().workspace_error(), nullptr);
    EXPECT_EQ(result.error().workspace_error()->kind(), WorkspaceError::Kind::NonUtf8Path);
    // The message must itself be valid text, so the bad byte appears as the replacement character
    // U+FFFD.
    EXPECT_EQ(result.error().message(), "path is not valid utf-8: /data/caf\ufffd/notes");
    // The one root is the test's own setup, so a count of 1 means the refused root was not added.
    EXPECT_EQ(count("roots"), 1);
    EXPECT_EQ(count("files"), 0);
    EXPECT_EQ(count("observed_moves"), 0);
  }
}

TEST_F(WorkspaceRepoTest, ObservedMovesAreStoredAsGiven) {
  // The extra 900 ms must be dropped, not rounded up: 1700000000.9 is stored as 1700000000.
  auto moved = repo_insert_observed_move(store(), ObservedMove{.src = "/data/a.txt",
                                                               .dst = "/data/archive/a.txt",
                                                               .ext = "txt",
                                                               .observed_at = at_seconds(1700000000) + 900ms,
                                                               .source = "fs_watcher"});
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(text("SELECT src || ' ' || dst || ' ' || ext || ' ' || observed_at || ' ' || source FROM observed_moves"),
            "/data/a.txt /data/archive/a.txt txt 1700000000 fs_watcher");
  auto no_ext = repo_insert_observed_move(store(), ObservedMove{.src = "/a", .dst = "/b", .source = "fs_watcher"});
  ASSERT_TRUE(no_ext) << no_ext.error().message();
  // A move without an extension stores NULL, so it can be told apart from an empty text.
  EXPECT_EQ(scalar("SELECT count(*) FROM observed_moves WHERE ext IS NULL"), 1);
}

}  // namespace
}  // namespace tarvo::store
