/*
 * Checks the audit log and the per-root file statistics on the store the fixture provides. The
 * audit tests write entries and read the rows back, together with the memory episodes some kinds
 * produce. The statistics tests plant rows for files, bodies, metadata and embeddings straight
 * into the tables, then compare the reported counts with hand-derived numbers and with a plain
 * joined query.
 */
#include "store/audit.hpp"

#include "store/tests/repo_fixture.hpp"
#include "store/workspace_repo.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace tarvo::store {
namespace {

using nlohmann::json;

class AuditTest : public RepoTest {
 protected:
  std::int64_t episodes_of(std::int64_t audit_id) {
    return scalar(fmt::format("SELECT count(*) FROM memory_episodes WHERE source_type = 'audit' AND source_id = {}",
                              audit_id));
  }
};

TEST_F(AuditTest, EveryKindIsStoredByNameAndOnlyRememberedKindsBecomeEpisodes) {
  struct Case {
    AuditKind kind;
    std::string_view name;
    std::optional<std::string_view> episode;  // kind of the memory episode, none when not remembered
    double salience;
  };
  const std::vector<Case> cases = {
      {AuditKind::WorkspaceCreate, "workspace_create", "action", 1.0},
      {AuditKind::WorkspaceRename, "workspace_rename", std::nullopt, 0},
      {AuditKind::WorkspaceDelete, "workspace_delete", std::nullopt, 0},
      {AuditKind::RootAdd, "root_add", "action", 1.0},
      {AuditKind::Scan, "scan", "action", 1.0},
      {AuditKind::Index, "index", "action", 1.0},
      {AuditKind::Suggest, "suggest", "action", 1.0},
      {AuditKind::RuleAccept, "rule_accept", "decision", 1.25},
      {AuditKind::Apply, "apply", "action", 1.0},
      {AuditKind::FileMutation, "file_mutation", std::nullopt, 0},
      {AuditKind::FileConvert, "file_convert", std::nullopt, 0},
      {AuditKind::Undo, "undo", "action", 1.0},
      {AuditKind::Search, "search", std::nullopt, 0},
      {AuditKind::Ask, "ask", std::nullopt, 0},
  };
  // Stops the test before kAuditKinds is indexed with the table's positions; a kind added without
  // a row here fails at this line.
  ASSERT_EQ(cases.size(), kAuditKinds.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kAuditKinds[i], c.kind) << "kinds keep their order";
    EXPECT_EQ(audit_kind_name(c.kind), c.name);

    auto id = insert_audit_log(store(), c.kind, std::nullopt, std::nullopt, json{{"step", i}});
    ASSERT_TRUE(id) << id.error().message();
    // The two ids go through IS NULL because || with a NULL operand makes the whole string NULL.
    // The first case reads back as workspace_create cli 1 1 {"step":0}.
    EXPECT_EQ(text(fmt::format("SELECT kind || ' ' || actor || ' ' || (file_id IS NULL) || ' ' || "
                               "(batch_id IS NULL) || ' ' || detail_json FROM audit_log WHERE id = {}",
                               *id)),
              fmt::format("{} cli 1 1 {{\"step\":{}}}", c.name, i));
    if (!c.episode) {
      EXPECT_EQ(episodes_of(*id), 0);
      continue;
    }
    ASSERT_EQ(episodes_of(*id), 1);
    // An episode's content is the kind's name, a colon and the same compact detail: rule_accept,
    // at position 7, gives decision 1.25 rule_accept: {"step":7}.
    EXPECT_EQ(text(fmt::format("SELECT kind || ' ' || printf('%.2f', salience) || ' ' || content "
                               "FROM memory_episodes WHERE source_type = 'audit' AND source_id = {}",
                               *id)),
              fmt::format("{} {:.2f} {}: {{\"step\":{}}}", *c.episode, c.salience, c.name, i));
  }
}

TEST_F(AuditTest, FileAndBatchIdsAreStoredWhenGiven) {
  auto id = insert_audit_log(store(), AuditKind::FileMutation, 7, 9, json::object());
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(text("SELECT file_id || ' ' || batch_id || ' ' || detail_json FROM audit_log"), "7 9 {}");
}

TEST_F(AuditTest, DetailIsCompactWithKeysInByteOrder) {
  // The keys are given out of order at both levels. In byte order upper case sorts before lower
  // case, so Alpha comes ahead of name and zeta. U+00DC is expected back as plain UTF-8, not as an
  // escape.
  const json detail = {
      {"zeta", json::array({1, "two"})},
      {"Alpha", {{"b", nullptr}, {"a", true}}},
      {"name", "\u00dcber \"quoted\""},
  };
  auto id = insert_audit_log(store(), AuditKind::Apply, std::nullopt, std::nullopt, detail);
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(text("SELECT detail_json FROM audit_log"),
            R"({"Alpha":{"a":true,"b":null},"name":"Über \"quoted\"","zeta":[1,"two"]})");
}

TEST_F(AuditTest, DetailThatCannotBeSerialisedWritesNothing) {
  // The byte 0xFF cannot occur in UTF-8, so the JSON library refuses the string. Scan is a kind
  // that normally also makes an episode, so the zero count of memory_episodes below means
  // something.
  auto id = insert_audit_log(store(), AuditKind::Scan, std::nullopt, std::nullopt, json{{"name", "bad\xff"}});
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().kind(), StoreError::Kind::Json);
  EXPECT_FALSE(id.error().message().empty());
  EXPECT_EQ(count("audit_log"), 0);
  EXPECT_EQ(count("memory_episodes"), 0);
}

TEST_F(AuditTest, RowAndEpisodeFollowTheCallersTransaction) {
  // The rollback goes first because both passes share one database: it leaves 0 rows, so the
  // commit then yields exactly 1. In the other order the committed row would still be there in the
  // second pass.
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "rolled back");
    auto transaction = ImmediateTransaction::begin(store().connection);
    ASSERT_TRUE(transaction) << transaction.error().message();
    auto id = insert_audit_log(store(), AuditKind::RuleAccept, std::nullopt, std::nullopt, json{{"rule", 1}});
    ASSERT_TRUE(id) << id.error().message();
    if (commit) {
      ASSERT_TRUE(transaction->commit());
    } else {
      transaction->rollback();
    }
    const std::int64_t expected = commit ? 1 : 0;
    EXPECT_EQ(count("audit_log"), expected);
    EXPECT_EQ(count("memory_episodes"), expected);
  }
}

class RootStatsTest : public RepoTest {
 protected:
  std::int64_t workspace(std::string_view name) {
    auto created = repo_create_workspace(store(), name);
    EXPECT_TRUE(created) << created.error().message();
    return created ? created->id : -1;
  }

  std::int64_t root(std::int64_t workspace_id, const std::filesystem::path& path) {
    auto added = repo_add_root(store(), workspace_id, path);
    EXPECT_TRUE(added) << added.error().message();
    return added ? added->id : -1;
  }

  // Describes the rows to plant for one file. Three body states are kept apart: no files_ext row
  // (the default), a row whose body is NULL (body_is_null) and a row holding text (body).
  struct FileRows {
    std::int64_t indexed_at = 0;
    std::optional<std::string> body{};  // none: no files_ext row
    bool body_is_null = false;
    bool classified = false;
    bool embedded = false;
  };

  void add_file(std::int64_t root_id, const FileRows& rows) {
    // Static, so that paths stay distinct across roots and across tests run in one process.
    static int serial = 0;
    const std::string path = fmt::format("/f/{}", ++serial);
    exec(fmt::format("INSERT INTO files(root_id, path, indexed_at) VALUES({}, '{}', {})", root_id, path,
                     rows.indexed_at));
    // Read before the next insert, which could replace it with its own row id.
    const std::int64_t id = store().connection.last_insert_rowid();
    if (rows.body || rows.body_is_null) {
      auto inserted = store().connection.execute("INSERT INTO files_ext(file_id, body, path) VALUES(?1, ?2, ?3)", id,
                                                 rows.body, path);
      ASSERT_TRUE(inserted) << inserted.error().message();
    }
    if (rows.classified) {
      exec(fmt::format("INSERT INTO file_doc_metadata(file_id, model, body_hash, doc_type, description, "
                       "topic_cluster, language, is_in_project, keywords_json, raw_json, created_at) "
                       "VALUES({}, 'm', 'h', 'report', 'd', 't', 'en', 0, '[]', '{{}}', 0)",
                       id));
    }
    if (rows.embedded) {
      exec(fmt::format("INSERT INTO file_embeddings(file_id, model, dim, body_hash, vector, created_at) "
                       "VALUES({}, 'm', 1, 'h', x'00000000', 0)",
                       id));
    }
  }

  // Also checks, on each use, that the call left no transaction open on the connection.
  std::vector<RootStats> stats(std::string_view name) {
    auto result = repo_root_stats(store(), name);
    EXPECT_TRUE(result) << result.error().message();
    EXPECT_FALSE(store().connection.in_transaction());
    return result.value_or(std::vector<RootStats>{});
  }
};

TEST_F(RootStatsTest, UnknownWorkspaceIsReportedByName) {
  // The names differ only in case, which shows that the lookup is case-sensitive. The error path
  // must leave no transaction open either.
  workspace("Known");
  auto result = repo_root_stats(store(), "known");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), StoreError::Kind::Other);
  EXPECT_EQ(result.error().message(), "Workspace 'known' not found");
  EXPECT_FALSE(store().connection.in_transaction());
}

TEST_F(RootStatsTest, EmptyWorkspacesAndRoots) {
  workspace("bare");
  EXPECT_TRUE(stats("bare").empty());

  const std::int64_t id = root(workspace("one root"), dir_.path());
  const auto rows = stats("one root");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, id);
  EXPECT_EQ(rows[0].path, dir_.path().string());
  EXPECT_TRUE(rows[0].accessible);
  EXPECT_EQ(rows[0].files, 0);
  EXPECT_EQ(rows[0].text_files, 0);
  EXPECT_EQ(rows[0].classified_files, 0);
  EXPECT_EQ(rows[0].embedded_files, 0);
  EXPECT_EQ(rows[0].last_indexed_at, std::nullopt);
}

TEST_F(RootStatsTest, CountsPerRoot) {
  const std::int64_t ws = workspace("w");
  const std::int64_t first = root(ws, dir_.path());
  const std::int64_t second = root(ws, dir_ / "second");
  // Same path as the first root but in another workspace: counts matched by path would pick up its
  // file and show 999 as the latest time.
  const std::int64_t foreign = root(workspace("other"), dir_.path());

  // Of the first root's five files, "hello" and the two line breaks count as text, the first two
  // have metadata, and the first and fourth have embeddings. The latest time, 300, belongs to the
  // second file; taking the last one inserted would give 10.
  add_file(first, {.indexed_at = 100, .body = "hello", .classified = true, .embedded = true});
  add_file(first, {.indexed_at = 300, .body = "   ", .classified = true});
  add_file(first, {.indexed_at = 200, .body = "\n\n"});
  add_file(first, {.indexed_at = 50, .body_is_null = true, .embedded = true});
  add_file(first, {.indexed_at = 10});
  add_file(second, {.indexed_at = 7, .body = " x "});
  add_file(foreign, {.indexed_at = 999, .body = "not counted", .classified = true, .embedded = true});

  const auto rows = stats("w");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, first);
  EXPECT_EQ(rows[0].files, 5);
  EXPECT_EQ(rows[0].text_files, 2) << "spaces only is not text; line breaks are";
  EXPECT_EQ(rows[0].classified_files, 2);
  EXPECT_EQ(rows[0].embedded_files, 2);
  EXPECT_EQ(rows[0].last_indexed_at, 300);

  EXPECT_EQ(rows[1].id, second);
  EXPECT_EQ(rows[1].files, 1);
  EXPECT_EQ(rows[1].text_files, 1);
  EXPECT_EQ(rows[1].classified_files, 0);
  EXPECT_EQ(rows[1].embedded_files, 0);
  EXPECT_EQ(rows[1].last_indexed_at, 7);
}

// The counts as one aggregate over the joined tables gives them, reading
// every body: what the statistics must equal however they are counted.
std::string joined_counts(std::int64_t workspace_id) {
  // Each root becomes id:files,text,classified,embedded,latest, with a dash for no latest time;
  // the first root of CountsPerRoot would end in 5,2,2,2,300. Left joins keep roots without files,
  // and count skips the NULL that a missing row or an unmatched CASE yields. The joined tables
  // must hold at most one row per file, or a file would count twice.
  return fmt::format(
      "SELECT group_concat(line, ';') FROM (SELECT r.id || ':' || count(f.id) || ',' || "
      "count(CASE WHEN length(trim(x.body)) > 0 THEN 1 END) || ',' || count(m.file_id) || ',' || "
      "count(e.file_id) || ',' || ifnull(max(f.indexed_at), '-') AS line "
      "FROM roots r LEFT JOIN files f ON f.root_id = r.id LEFT JOIN files_ext x ON x.file_id = f.id "
      "LEFT JOIN file_doc_metadata m ON m.file_id = f.id LEFT JOIN file_embeddings e ON e.file_id = f.id "
      "WHERE r.workspace_id = {} GROUP BY r.id ORDER BY r.id)",
      workspace_id);
}

// Writes the rows in the same form as joined_counts, character for character, so the two can be
// compared as strings. The rows have to come in ascending id order for that.
std::string counts_of(const std::vector<RootStats>& rows) {
  std::string out;
  for (const RootStats& row : rows) {
    if (!out.empty()) out += ';';
    out += fmt::format("{}:{},{},{},{},{}", row.id, row.files, row.text_files, row.classified_files,
                       row.embedded_files, row.last_indexed_at ? std::to_string(*row.last_indexed_at) : "-");
  }
  return out;
}

// Bodies near the line between text and blank, some longer than a page,
// some without any term for the full-text index, some changed after they
// were written; the files of three roots and of another workspace's root
// alternate, so no root's files follow each other.
TEST_F(RootStatsTest, CountsEqualTheJoinedAggregateOverBodiesNearTheLine) {
  struct Case {
    std::string_view name;
    std::optional<std::string> body;  // none: no body row
    bool null_body;
    bool text;
  };
  const std::string long_spaces(6000, ' ');
  // SQLite's one-argument trim removes the space U+0020 alone, so a line break, a tab and a
  // no-break space all leave a length above 0 and count as text. An empty or NULL body does not.
  const std::vector<Case> cases = {
      {"no body row", std::nullopt, false, false},
      {"null body", std::nullopt, true, false},
      {"empty", "", false, false},
      {"one space", " ", false, false},
      {"spaces", "     ", false, false},
      {"spaces past a page", long_spaces, false, false},
      {"line break", "\n", false, true},
      {"tab", "\t", false, true},
      {"one letter", "x", false, true},
      {"a word between spaces", "   word   ", false, true},
      {"punctuation only", "!?- ...", false, true},
      {"no-break space", "\xC2\xA0", false, true},
      {"a dot after a page of spaces", long_spaces + ".", false, true},
      {"a word after a page of spaces", long_spaces + "word", false, true},
      {"words", "the quarterly budget", false, true},
  };
  const std::int64_t ws = workspace("w");
  // Position 1 belongs to the other workspace. Initialisers in braces run from left to right, so
  // the roots are added in this order, and the statistics rows 0, 1 and 2 of the workspace stand
  // for roots 0, 2 and 3.
  const std::vector<std::int64_t> roots = {root(ws, dir_.path()), root(workspace("other"), dir_.path()),
                                           root(ws, dir_ / "second"), root(ws, dir_ / "third")};
  std::int64_t serial = 0;
  std::int64_t text_in_workspace = 0;
  for (const Case& c : cases) {
    for (std::size_t r = 0; r < roots.size(); ++r) {
      ++serial;
      // Times do not rise with the insertion order: serials 1, 2 and 3 give 1037, 1074 and 1010.
      // The remainders by 5 and 3 keep metadata and embeddings out of step with the four roots.
      add_file(roots[r], {.indexed_at = 1000 + (serial * 37) % 101,
                          .body = c.body,
                          .body_is_null = c.null_body,
                          .classified = serial % 5 < 2,
                          .embedded = serial % 3 == 0});
      // Nine of the fifteen cases count as text, each in three roots of the workspace, so this
      // reaches 27; the rewritten body below makes it 28.
      if (c.text && r != 1) ++text_in_workspace;
    }
  }
  // Bodies written again: a text made blank, a blank made text, one file gone.
  const auto rewrite = [&](std::int64_t file_id, std::string_view body) {
    ASSERT_TRUE(store().connection.execute("UPDATE files_ext SET body = ?1 WHERE file_id = ?2", body, file_id));
  };
  const auto last_file = [&] { return scalar("SELECT max(id) FROM files"); };
  add_file(roots[0], {.indexed_at = 5, .body = "to be cleared"});
  // Changing a body after its insert shows whether the count follows the current body and not the
  // one first written.
  rewrite(last_file(), "   ");
  add_file(roots[2], {.indexed_at = 6, .body = "  ", .embedded = true});
  rewrite(last_file(), " now a text ");
  ++text_in_workspace;
  // The time 9999 lies above all others here, and the file is text and classified, so anything the
  // delete left behind would show in the third root's counts.
  add_file(roots[3], {.indexed_at = 9999, .body = "removed", .classified = true});
  exec(fmt::format("DELETE FROM files WHERE id = {}", last_file()));

  const auto rows = stats("w");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(counts_of(rows), text(joined_counts(ws)));
  std::int64_t text_files = 0;
  for (const RootStats& row : rows) text_files += row.text_files;
  // Checks against the table's own verdicts as well, since the joined query and the statistics
  // could share one mistake about what is text.
  EXPECT_EQ(text_files, text_in_workspace);
  // Fifteen cases plus the cleared file make 16; the third root is back to 15 after the delete.
  EXPECT_EQ(rows[0].files, static_cast<std::int64_t>(cases.size()) + 1);
  EXPECT_EQ(rows[2].files, static_cast<std::int64_t>(cases.size()));

  // Each case alone, in a workspace of its own.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t alone = workspace(fmt::format("alone: {}", c.name));
    // In a sum over many files a body wrongly counted could make up for one wrongly missed; with
    // one file per workspace it cannot.
    add_file(root(alone, dir_.path()), {.indexed_at = 1, .body = c.body, .body_is_null = c.null_body});
    const auto row = stats(fmt::format("alone: {}", c.name));
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0].text_files, c.text ? 1 : 0);
    EXPECT_EQ(counts_of(row), text(joined_counts(alone)));
  }
}

TEST_F(RootStatsTest, AccessibleMeansAnExistingDirectory) {
  std::filesystem::create_directory(dir_ / "folder");
  std::ofstream(dir_ / "file.txt") << "x";
  std::filesystem::create_directory_symlink(dir_ / "folder", dir_ / "link-to-folder");
  std::filesystem::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  struct Case {
    std::string name;
    bool accessible;
  };
  const std::vector<Case> cases = {
      {"folder", true}, {"link-to-folder", true}, {"missing", false}, {"file.txt", false}, {"dangling", false},
  };
  const std::int64_t ws = workspace("w");
  // Paths that do not exist can be added too. The rows must come back in the order added, since
  // the loop below compares by position.
  for (const Case& c : cases) root(ws, dir_ / c.name);

  const auto rows = stats("w");
  ASSERT_EQ(rows.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(rows[i].accessible, cases[i].accessible) << cases[i].name;
  }
}

// The counts come from one read transaction that takes no write lock: a
// writer that holds the lock neither blocks them nor leaks uncommitted rows.
TEST_F(RootStatsTest, ReadsOnlyCommittedStateWithoutWaitingForAWriter) {
  // Set up before the writer takes its lock: SQLite lets one connection write at a time, so these
  // inserts would otherwise have to wait.
  const std::int64_t root_id = root(workspace("w"), dir_.path());
  add_file(root_id, {.indexed_at = 1, .body = "committed"});

  auto writer = repo_open_connection(db_path(), false);
  ASSERT_TRUE(writer) << writer.error().message();
  // An immediate transaction takes the write lock at its start, not at its first insert, and this
  // one is still open while the reader counts.
  auto transaction = ImmediateTransaction::begin(writer->connection);
  ASSERT_TRUE(transaction) << transaction.error().message();
  ASSERT_TRUE(writer->connection.execute(
      fmt::format("INSERT INTO files(root_id, path, indexed_at) VALUES({}, '/pending', 2)", root_id)));

  auto reader = repo_open_connection(db_path(), true);
  ASSERT_TRUE(reader) << reader.error().message();
  auto rows = repo_root_stats(*reader, "w");
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 1u);
  // Seeing the pending row would give 2 files and a latest time of 2.
  EXPECT_EQ((*rows)[0].files, 1);
  EXPECT_EQ((*rows)[0].last_indexed_at, 1);
}

}  // namespace
}  // namespace tarvo::store
