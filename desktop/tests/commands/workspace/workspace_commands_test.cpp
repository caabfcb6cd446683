// The workspace, root, index-status and scan commands as the windows call
// them: through the dispatcher, over a migrated store of the test's own with
// its writer and four interface readers, and folders the test makes itself.

#include "desktop/commands/workspace/workspace_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "account/session.hpp"
#include "desktop/background/progress.hpp"
#include "desktop/background/work_gate.hpp"
#include "desktop/commands/dispatcher.hpp"
#include "desktop/commands/memory/memory_commands.hpp"
#include "desktop/embedding_job.hpp"
#include "desktop/state/app_state.hpp"
#include "desktop/store/reader_pool.hpp"
#include "desktop/tests/commands/dispatch_fixture.hpp"
#include "desktop/tests/commands/store_command_rig.hpp"
#include "desktop/tests/commands/workspace/stalled_realpath.hpp"
#include "file-watch/live_watch_status.hpp"
#include "file-watch/scan_file.hpp"
#include "store/connection.hpp"
#include "store/migrate.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvo::desktop::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::string_view kScanProgress = "tarvo://scan-progress";
constexpr std::string_view kCatalogChanged = "tarvo://workspace-catalog-changed";

// Signed in for one test; the session is the process's, so it goes again.
class SignedIn {
 public:
  // Only EXPECT can stand here, since a fatal ASSERT returns from its function and a constructor
  // or destructor has no such return. A session that could not be set is recorded as a failure and
  // the test goes on.
  SignedIn() { EXPECT_TRUE(account::set_account_session(account::AccountSession{"token", nullptr, true})); }
  ~SignedIn() { EXPECT_TRUE(account::set_account_session(std::nullopt)); }
  SignedIn(const SignedIn&) = delete;
  SignedIn& operator=(const SignedIn&) = delete;
};

// gtest makes a new fixture object for each test, so no test sees another's store, recorded events
// or folders. Most helpers come in layers: call gives the raw Answer, value also demands success
// and parses it, and failure builds the Answer a refusal is compared with.
class WorkspaceCommandsTest : public ::testing::Test {
 protected:
  WorkspaceCommandsTest() {
  }

  // A destructor's body runs before the members are destroyed, so the shell still exists here.
  // Clearing matters when a test stops early: its observer captures locals of the test body, which
  // have ended by now, and an event during teardown would call into them.
  ~WorkspaceCommandsTest() override { shell().set_event_observer(nullptr); }

  // Static because it runs in the initializer of rig_, before the fixture is complete. The memory
  // commands are registered for the last test, which needs a change that has nothing to do with a
  // workspace.
  static CommandBodies bodies() {
    CommandBodies bodies;
    register_workspace_commands(bodies);
    register_memory_commands(bodies);
    return bodies;
  }

  // For a test that must act while the command is still running; the others use call, which gives
  // the Answer itself.
  std::future<Answer> send(std::string name, json args = json::object()) {
    return rig_.send(std::move(name), std::move(args));
  }

  Answer call(std::string name, json args = json::object()) { return rig_.call(std::move(name), std::move(args)); }

  json value(std::string name, json args = json::object()) {
    // The name is copied, not moved, because the failure message below still needs it. After a
    // failure the caller gets a null json; taking a number or string out of that throws, which
    // gtest reports as a failure of the test.
    const Answer answer = call(name, std::move(args));
    EXPECT_TRUE(answer.ok) << name << ": " << answer.json;
    return answer.ok ? json::parse(answer.json) : json();
  }

  // A refusal travels as a JSON string, so the expected text is quoted and escaped the same way
  // and the two Answers can be compared whole.
  static Answer failure(std::string_view text) { return {false, json_string(text)}; }

  // A folder under the test's own with `count` text files directly inside
  // it and one more in a sub-folder.
  fs::path folder(std::string_view name, int count) {
    // Roots are stored by their resolved path, and the tests compare path strings. Were the
    // temporary folder itself reached through a link, an unresolved path here would not match the
    // stored one.
    const fs::path path = fs::weakly_canonical(files_.path()) / name;
    fs::create_directories(path / "sub");
    // With the sub-folder's file a folder holds count + 1 files: folder("first", 9) makes
    // note-0.txt to note-8.txt and sub/deep.txt, ten in all.
    for (int i = 0; i < count; ++i) write(path / ("note-" + std::to_string(i) + ".txt"), "note " + std::to_string(i));
    write(path / "sub" / "deep.txt", "deep note");
    return path;
  }

  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // next step looks at it. An existing file is emptied first, which lets a test replace a note.
  static void write(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

  // The details of the audit rows of `kind`, oldest first.
  std::vector<json> audits(std::string_view kind) {
    std::vector<json> details;
    auto guard = state().store.lock();
    if (!guard) return details;
    // Row order is the order of writing, so a test can match the details by position or take the
    // newest with back().
    auto statement = (*guard)->connection.prepare("SELECT detail_json FROM audit_log WHERE kind=?1 ORDER BY id");
    if (!statement || !statement->bind(1, kind)) return details;
    while (statement->step().value_or(false)) details.push_back(json::parse(statement->column_text(0).value_or("")));
    return details;
  }

  std::vector<json> events(std::string_view name) {
    std::vector<json> payloads;
    // The order of recording is kept. Parsing loses the order of keys, because nlohmann::json
    // sorts them; a test that cares about key order compares payload_text instead.
    for (const auto& event : rig_.shell().recorded_events()) {
      if (event.event == name) payloads.push_back(json::parse(event.payload_text));
    }
    return payloads;
  }

  // Gives the first column of the first row, so it also serves to read an id or a min(id). A
  // failed lock or query, or a result without rows, gives -1, which cannot pass for an expected
  // count of 0.
  std::int64_t count_rows(std::string_view sql) {
    auto guard = state().store.lock();
    if (!guard) return -1;
    auto statement = (*guard)->connection.prepare(sql);
    if (!statement || !statement->step().value_or(false)) return -1;
    return statement->column_int64(0);
  }

  // A workspace with the given roots added through the command.
  void workspace_with_roots(std::string_view name, const std::vector<fs::path>& roots) {
    // A failing ASSERT in a helper leaves only the helper, not the test that called it. The roots
    // are added in the given order, and the tests rely on that order when they index the status
    // rows.
    ASSERT_TRUE(call("create_workspace", {{"name", name}}).ok);
    for (const auto& root : roots) ASSERT_TRUE(call("add_root", {{"workspace", name}, {"path", root.string()}}).ok);
  }

  AppState& state() { return rig_.state(); }
  platform::HeadlessShell& shell() { return rig_.shell(); }
  Dispatcher& dispatcher() { return rig_.dispatcher(); }
  DispatchFixture& fixture() { return rig_.fixture(); }

 private:
  // Declared before the rig and therefore destroyed after it: the folders are still on disk while
  // the store and the dispatcher shut down.
  tarvo::testing::TempDir files_;
  StoreCommandRig rig_{bodies()};
};

TEST_F(WorkspaceCommandsTest, CreateStoresTheTrimmedNameWithinItsLengthRule) {
  EXPECT_EQ(call("list_workspaces"), (Answer{true, "[]"}));
  std::string cjk_64;
  // The character takes three bytes in UTF-8, so a limit counted in bytes would refuse this name
  // while one counted in characters takes it.
  for (int i = 0; i < 64; ++i) cjk_64 += "文";
  struct Case {
    std::string name;
    std::optional<std::string> stored;  // none: refused by the rule
  };
  // Both sides of the limit are tried with one-byte and three-byte characters: 64 passes and 65 is
  // refused. Trimming also covers the ideographic space and the no-break space, while the double
  // space inside a name stays.
  const Case cases[] = {
      {" \tDocs \n", "Docs"},
      {std::string(64, 'a'), std::string(64, 'a')},
      {cjk_64, cjk_64},  // 192 bytes, 64 characters
      {"\u3000Inner  space\u00a0", "Inner  space"},
      {std::string(65, 'b'), std::nullopt},
      {cjk_64 + "文", std::nullopt},
      {" \t ", std::nullopt},
      {"", std::nullopt},
  };
  std::vector<std::string> stored;
  for (const auto& test : cases) {
    const Answer answer = call("create_workspace", {{"name", test.name}});
    // Refused names are not added to stored, so the sizes compared after the loop also show that a
    // refusal left neither a workspace nor an audit row.
    if (!test.stored) {
      EXPECT_EQ(answer, failure(kWorkspaceNameRule)) << test.name;
      continue;
    }
    ASSERT_TRUE(answer.ok) << test.name << ": " << answer.json;
    const json record = json::parse(answer.json);
    EXPECT_EQ(record["name"], *test.stored);
    const std::string created = record["created_at"];
    EXPECT_EQ(created.size(), 25u) << created;  // 2026-03-01T09:30:00+00:00
    // Date and time to the second take 19 characters and the offset six, which makes the 25 above;
    // the offset is written out as +00:00, not as Z.
    EXPECT_EQ(created.substr(19), "+00:00") << created;
    // Looked for in the raw text, since the parsed record no longer tells which key came first.
    EXPECT_EQ(answer.json.find("{\"id\":"), 0u) << answer.json;
    stored.push_back(*test.stored);
  }

  // The same name again, also padded, is refused and audited nowhere;
  // another letter case is another name.
  EXPECT_EQ(call("create_workspace", {{"name", " Docs "}}), failure("workspace 'Docs' already exists"));
  ASSERT_TRUE(call("create_workspace", {{"name", "docs"}}).ok);
  stored.push_back("docs");

  const json listed = value("list_workspaces");
  ASSERT_EQ(listed.size(), stored.size());
  const auto created = audits("workspace_create");
  ASSERT_EQ(created.size(), stored.size());
  // stored, the list and the audit rows run in the same order, so one index serves all three.
  for (std::size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(listed[i]["name"], stored[i]) << "in id order";
    if (i > 0) {
      EXPECT_LT(listed[i - 1]["id"], listed[i]["id"]);
    }
    // The whole object is compared, so a further key in the audit detail would fail here too.
    EXPECT_EQ(created[i], (json{{"name", stored[i]}, {"source", "gui"}}));
  }
  EXPECT_TRUE(shell().recorded_events().empty()) << "creating announces nothing";
}

TEST_F(WorkspaceCommandsTest, RenameWaitsForTheGateThenMovesTheProgressAndTellsTheWindows) {
  const json created = value("create_workspace", {{"name", "Old"}});
  const std::int64_t id = created["id"];
  // Puts a count under the old name without running a scan, so that the rename has progress to
  // carry over.
  update_scan_progress(*state().progress, "Old", 42);

  // expectedName is the name the window last saw. If the stored name differs, the command refuses
  // instead of renaming something the user was not looking at.
  EXPECT_EQ(call("rename_workspace", {{"workspaceId", id}, {"expectedName", "Stale"}, {"name", "New"}}),
            failure("workspace_changed"));
  {
    // Any shared holder (a scan, a question, a chat turn) keeps it out.
    auto scanning = work_gate_enter_shared(state().work_gate);
    ASSERT_TRUE(scanning);
    // The refusal comes back at once. A rename that waited for the gate would hang the test, as
    // the shared token is given up only at the end of this block.
    EXPECT_EQ(call("rename_workspace", {{"workspaceId", id}, {"expectedName", "Old"}, {"name", "New"}}),
              failure(kWorkspaceBusy));
    EXPECT_EQ(call("delete_workspace", {{"workspaceId", id}, {"expectedName", "Old"}}), failure(kWorkspaceBusy));
  }
  EXPECT_TRUE(events(kCatalogChanged).empty());
  EXPECT_EQ(value("list_workspaces")[0]["name"], "Old");

  const json renamed = value("rename_workspace", {{"workspaceId", id}, {"expectedName", "Old"}, {"name", "  New "}});
  EXPECT_EQ(renamed["id"], id);
  EXPECT_EQ(renamed["name"], "New");
  EXPECT_EQ(renamed["created_at"], created["created_at"]);
  const auto announced = events(kCatalogChanged);
  // The stale rename and the two busy refusals before it announced nothing, so the successful
  // rename's event is the only one.
  ASSERT_EQ(announced.size(), 1u);
  // The text itself is compared, which fixes the key order as well; the doubled braces are fmt's
  // way of writing a single one.
  EXPECT_EQ(shell().recorded_events().back().payload_text,
            fmt::format(R"({{"id":{},"name":"New","previous_name":"Old"}})", id));
  // The count of 42 is now found under the new name, and the old name reads like one that was
  // never scanned. Without the move, progress would stay under a name no workspace has.
  EXPECT_EQ(automatic_index_status_snapshot(*state().progress, "New").scanned, 42u);
  EXPECT_EQ(automatic_index_status_snapshot(*state().progress, "Old"), neutral_index_progress());

  // Its own name is free to take again.
  ASSERT_TRUE(call("rename_workspace", {{"workspaceId", id}, {"expectedName", "New"}, {"name", "New"}}).ok);
  // A rename to the same name still announces itself, with both names equal.
  EXPECT_EQ(shell().recorded_events().back().payload_text,
            fmt::format(R"({{"id":{},"name":"New","previous_name":"New"}})", id));
  EXPECT_EQ(state().work_gate->counts(), WorkGateCounts{}) << "the gate is left on every path";
}

TEST_F(WorkspaceCommandsTest, ARenameWithoutAnIntegerIdNeverReachesTheGateOrTheStore) {
  const json created = value("create_workspace", {{"name", "Old"}});
  constexpr std::string_view kInvalid = "invalid args `workspaceId` for command `rename_workspace`: ";
  const json missing = {{"expectedName", "Old"}, {"name", "New"}};
  EXPECT_EQ(call("rename_workspace", missing),
            failure(std::string(kInvalid) + "command rename_workspace missing required key workspaceId"));
  // Neither a string of digits nor a floating-point number is taken for an integer, even when its
  // value is whole.
  for (const json& id : {json("5"), json(5.0)}) {
    json args = missing;
    args["workspaceId"] = id;
    const Answer answer = call("rename_workspace", args);
    ASSERT_FALSE(answer.ok) << id;
    // rfind with position 0 matches only at the start, so this is a starts-with test. The rest of
    // the message, which depends on the kind of wrong value, is left open.
    EXPECT_EQ(json::parse(answer.json).get<std::string>().rfind(kInvalid, 0), 0u) << answer.json;
  }
  // The record is equal in all its fields, so the refused calls changed nothing in the store.
  EXPECT_EQ(value("list_workspaces"), json::array({created}));
  EXPECT_TRUE(shell().recorded_events().empty());
  EXPECT_EQ(state().work_gate->counts(), WorkGateCounts{});
}

TEST_F(WorkspaceCommandsTest, DeleteAnswersNullDropsTheProgressAndTellsTheWindows) {
  const fs::path root = folder("reports", 1);
  workspace_with_roots("Reports", {root});
  const std::int64_t id = value("list_workspaces")[0]["id"];
  update_scan_progress(*state().progress, "Reports", 3);

  // The expected name is compared with its letter case: 'reports' does not stand for 'Reports',
  // and the refusal announces nothing.
  EXPECT_EQ(call("delete_workspace", {{"workspaceId", id}, {"expectedName", "reports"}}), failure("workspace_changed"));
  EXPECT_TRUE(events(kCatalogChanged).empty());

  EXPECT_EQ(call("delete_workspace", {{"workspaceId", id}, {"expectedName", "Reports"}}), (Answer{true, "null"}));
  // A null name is what tells a deletion from a rename in this event; previous_name says which
  // workspace went.
  EXPECT_EQ(shell().recorded_events().back().payload_text,
            fmt::format(R"({{"id":{},"name":null,"previous_name":"Reports"}})", id));
  EXPECT_EQ(automatic_index_status_snapshot(*state().progress, "Reports"), neutral_index_progress());
  EXPECT_EQ(value("list_workspaces"), json::array());
  EXPECT_EQ(count_rows("SELECT count(*) FROM roots"), 0) << "the roots go with their workspace";
  EXPECT_EQ(state().work_gate->counts(), WorkGateCounts{});
}

TEST_F(WorkspaceCommandsTest, AddRootStoresTheResolvedFolderOnce) {
  ASSERT_TRUE(call("create_workspace", {{"name", "W"}}).ok);
  const fs::path target = folder("target", 1);
  const fs::path link = target.parent_path() / "link";
  fs::create_directory_symlink(target, link);

  const json first = value("add_root", {{"workspace", "W"}, {"path", link.string()}});
  EXPECT_EQ(first["path"], target.string()) << "a link is stored as its target";
  EXPECT_EQ(value("list_workspaces")[0]["id"], first["workspace_id"]);
  // A path from the current folder that steps into sub and back out again. It names the target
  // only once it is made absolute and its dots are resolved.
  const std::string relative = (fs::relative(target, fs::current_path()) / "sub" / "..").string();
  // Each spelling must give back the very same record, id included, instead of a second root for
  // one folder.
  for (const std::string& same : {target.string() + "/", target.string(), relative}) {
    EXPECT_EQ(value("add_root", {{"workspace", "W"}, {"path", same}}), first) << same;
  }
  EXPECT_EQ(value("list_roots", {{"workspace", "W"}}), json::array({first}));
  const auto added = audits("root_add");
  // One add through the link and three through the other spellings make four audit rows for a
  // single stored root.
  ASSERT_EQ(added.size(), 4u) << "every add is audited, also of a known root";
  EXPECT_EQ(added[0], (json{{"path", target.string()}, {"source", "gui"}, {"workspace", "W"}}));

  struct Case {
    std::string workspace;
    std::string path;
    std::string expected_prefix;
  };
  // Only the start of each message is compared, because some go on with the path or the reason.
  // The system folders are tried both by themselves and with a folder below them, so a check for
  // the exact names alone would not do.
  const Case refused[] = {
      {"W", (target / "note-0.txt").string(), std::string(kSelectAFolder)},
      {"W", (target / "missing").string(), std::string(kFolderUnavailable)},
      {"Nowhere", target.string(), "workspace 'Nowhere' not found"},
      {"W", "/proc", std::string(kSystemFolderNotARoot)},
      {"W", "/proc/self/fd", std::string(kSystemFolderNotARoot)},
      {"W", "/sys", std::string(kSystemFolderNotARoot)},
      {"W", "/sys/kernel", std::string(kSystemFolderNotARoot)},
      {"W", "/dev", std::string(kSystemFolderNotARoot)},
      {"W", "/dev/pts", std::string(kSystemFolderNotARoot)},
  };
  for (const auto& test : refused) {
    const Answer answer = call("add_root", {{"workspace", test.workspace}, {"path", test.path}});
    ASSERT_FALSE(answer.ok) << test.path;
    const std::string text = json::parse(answer.json);
    EXPECT_EQ(text.rfind(test.expected_prefix, 0), 0u) << text;
  }
  const Answer missing = call("add_root", {{"workspace", "W"}, {"path", (target / "missing").string()}});
  EXPECT_NE(missing.json.find(": no such file or folder"), std::string::npos) << missing.json;
  EXPECT_EQ(call("list_roots", {{"workspace", "Nowhere"}}), failure("workspace 'Nowhere' not found"));
  // Still the four from before: neither the nine refused cases nor the repeated missing folder
  // wrote an audit row.
  EXPECT_EQ(audits("root_add").size(), 4u);
}

TEST_F(WorkspaceCommandsTest, IndexStatusCountsFromTheIndexAndLooksAtTheDiskNow) {
  // A count of 0 still leaves sub/deep.txt in the folder. The status nevertheless reports 0 files
  // for it, because nothing has been scanned.
  const fs::path kept = folder("kept", 0);
  const fs::path gone = folder("gone", 0);
  workspace_with_roots("W", {kept, gone});
  {
    // The row goes straight into the index in place of a scan, with 77 as a recognisable indexing
    // time. The block ends the guard before the command below needs the store.
    auto guard = state().store.lock();
    ASSERT_TRUE(guard);
    ASSERT_TRUE((*guard)->connection.execute(
        "INSERT INTO files(root_id,path,size,mtime,indexed_at) VALUES((SELECT id FROM roots WHERE path=?1),?2,1,1,77)",
        gone.string(), (gone / "a.txt").string()));
  }
  // Removed only after the root was added and its row written, since add_root refuses a folder
  // that is not there.
  fs::remove_all(gone);

  const Answer answer = call("workspace_index_status", {{"workspace", "W"}});
  ASSERT_TRUE(answer.ok) << answer.json;
  const json status = json::parse(answer.json);
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[0]["path"], kept.string());
  EXPECT_EQ(status[0]["accessible"], true);
  EXPECT_EQ(status[0]["files"], 0);
  EXPECT_EQ(status[0]["last_indexed_at"], nullptr);
  EXPECT_EQ(status[0]["missing"], false);
  EXPECT_EQ(status[1]["accessible"], false);
  EXPECT_EQ(status[1]["files"], 1) << "the counts still come from the index";
  EXPECT_EQ(status[1]["last_indexed_at"], 77);
  // Position 0 holds the array's opening bracket, so the first record starts at 1 and id is its
  // first key.
  EXPECT_EQ(answer.json.find(R"({"id":)"), 1u);
  // Raw text again, to fix the order of the keys as well as their values for the folder that is
  // gone.
  EXPECT_NE(answer.json.find(R"("accessible":false,"files":1,"text_files":0,"classified_files":0,"embedded_files":0,)"
                             R"("last_indexed_at":77,"skipped_types":{},"indexed_whole":false,"graph_files":0,"stage":"searchable",)"
                             R"("left_out":{},"missing":true})"),
            std::string::npos)
      << answer.json;
  // Workspace names are looked up with their letter case. This command's message begins with a
  // capital, unlike the one add_root and list_roots give.
  EXPECT_EQ(call("workspace_index_status", {{"workspace", "w"}}), failure("Workspace 'w' not found"));
}

TEST_F(WorkspaceCommandsTest, ScanOfTwoRootsReportsRunningTotalsAndEndsWithTheResult) {
  const SignedIn signed_in;
  workspace_with_roots("W", {folder("first", 9), folder("second", 4)});

  const Answer answer = call("scan_workspace", {{"workspace", "W"}});
  ASSERT_TRUE(answer.ok) << answer.json;
  const json summary = json::parse(answer.json);
  EXPECT_EQ(summary["considered"], 15);  // 10 and 5, the sub-folders' files included
  EXPECT_EQ(summary["indexed"], 15);
  EXPECT_EQ(summary["errors"], 0);
  EXPECT_EQ(summary["fts_total"], count_rows("SELECT count(*) FROM files_ext"));
  EXPECT_EQ(answer.json.find(R"({"considered":15,"indexed":15,"unchanged":0,"skipped":)"), 0u) << answer.json;

  const auto progress = events(kScanProgress);
  ASSERT_GE(progress.size(), 3u);
  bool second_root_seen = false;
  // Compares each event with the one after it and leaves out the last, which is the final event
  // and is checked by itself below.
  for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
    EXPECT_EQ(progress[i]["done"], false);
    EXPECT_EQ(progress[i]["workspace"], "W");
    EXPECT_LE(progress[i]["considered"], progress[i + 1]["considered"]) << "totals never go back";
    // The first root has ten files and the second five. A count above 10 can therefore only come
    // from a second root that goes on from the first one's total; counting afresh, it would stop
    // at 5.
    if (progress[i]["considered"] > 10) second_root_seen = true;
  }
  EXPECT_TRUE(second_root_seen) << "the second root reports on top of the first one's totals";
  json last = progress.back();
  EXPECT_EQ(last["done"], true);
  last.erase("done");
  last.erase("workspace");
  // The final event and the answer carry the same totals. Each has two keys of its own, done and
  // workspace in the event, fts_total and left_out in the answer, and these are taken off before
  // the two are compared.
  json expected = summary;
  expected.erase("fts_total");
  EXPECT_EQ(expected["left_out"], json::object()) << "the answer says what the scans left out: nothing";
  expected.erase("left_out");
  EXPECT_EQ(last, expected);
  EXPECT_EQ(audits("scan"),
            (std::vector<json>{
                {{"fts_total", summary["fts_total"]}, {"indexed", 15}, {"source", "gui"}, {"workspace", "W"}}}));
  const IndexProgress entry = automatic_index_status_snapshot(*state().progress, "W");
  EXPECT_FALSE(entry.scan_active);
  EXPECT_EQ(entry.scanned, 15u);

  // Nothing changed on disk: the second scan finds everything unchanged.
  const json again = value("scan_workspace", {{"workspace", "W"}, {"maxDepth", nullptr}});
  EXPECT_EQ(again["indexed"], 0);
  EXPECT_EQ(again["unchanged"], 15);
  // Unchanged files add no text rows, so the total stays what the first scan left.
  EXPECT_EQ(again["fts_total"], summary["fts_total"]);
  EXPECT_EQ(audits("scan").back()["indexed"], 0);
  EXPECT_EQ(state().work_gate->counts(), WorkGateCounts{});
}

TEST_F(WorkspaceCommandsTest, ScanDepthCountsTheRootAsZero) {
  const SignedIn signed_in;
  workspace_with_roots("W", {folder("root", 3)});
  struct Case {
    json max_depth;
    int considered;
  };
  // The root holds three notes and sub/deep.txt. Depth 0 stops at the root itself and finds no
  // file, depth 1 finds the three notes, and depth 2 also reaches the file in sub, as does a scan
  // without a limit.
  const Case cases[] = {{0, 0}, {1, 3}, {2, 4}, {json(), 4}};
  for (const auto& test : cases) {
    json args = {{"workspace", "W"}};
    // A null case leaves the key out altogether. Files indexed by an earlier round still count as
    // considered, so the rounds can share one workspace.
    if (!test.max_depth.is_null()) args["maxDepth"] = test.max_depth;
    EXPECT_EQ(value("scan_workspace", args)["considered"], test.considered) << test.max_depth;
  }
}

// Files left out by their type are counted by extension for the status,
// hidden and system files not among them.
TEST_F(WorkspaceCommandsTest, StatusCountsTheFilesTheScanSkippedByType) {
  const SignedIn signed_in;
  const fs::path root = folder("code", 1);
  write(root / "main.c", "int main(void) { return 0; }");
  write(root / "sub" / "util.c", "int util;");
  write(root / "index.html", "<p>hi</p>");
  write(root / "Makefile", "all:");
  write(root / ".hidden.c", "int hidden;");
  write(root / "sub" / "Thumbs.db", "");
  workspace_with_roots("W", {root});
  // Asks the command again at each use, so every check sees the state of that moment.
  const auto skipped = [&] { return value("workspace_index_status", {{"workspace", "W"}})[0]["skipped_types"]; };
  EXPECT_EQ(skipped(), json::object()) << "nothing is recorded before a scan";

  EXPECT_EQ(value("scan_workspace", {{"workspace", "W"}})["considered"], 2);
  // The empty key counts files without an extension, here Makefile. The two under c are main.c and
  // sub/util.c; .hidden.c and Thumbs.db appear nowhere.
  EXPECT_EQ(skipped(), (json{{"", 1}, {"c", 2}, {"html", 1}}));

  fs::remove(root / "index.html");
  value("scan_workspace", {{"workspace", "W"}});
  EXPECT_EQ(skipped(), (json{{"", 1}, {"c", 2}})) << "each complete scan replaces the counts";
}

// Until a scan of a folder has gone through its index is said to be partial;
// what the scan left out is named by why, with the first paths.
TEST_F(WorkspaceCommandsTest, StatusTellsAPartialFirstIndexAndWhatTheScanLeftOut) {
  const SignedIn signed_in;
  const fs::path root = folder("notes", 1);
  // The byte E9 starts a longer sequence in UTF-8, and the dot after it cannot continue one, so
  // the name is not valid text although the file system accepts it.
  write(root / std::string("caf\xe9.txt"), "a name that is not UTF-8");
  workspace_with_roots("W", {root});
  const auto status = [&] { return value("workspace_index_status", {{"workspace", "W"}})[0]; };
  EXPECT_EQ(status()["indexed_whole"], false) << "nothing is indexed before a scan";
  EXPECT_EQ(status()["left_out"], json::object());

  // With no files in the index there is nothing left to do, so the stage reads complete even
  // before the first scan; indexed_whole is what tells the two states apart.
  EXPECT_EQ(status()["stage"], "complete") << "no file waits for its graph";

  value("scan_workspace", {{"workspace", "W"}});
  EXPECT_EQ(status()["indexed_whole"], true);
  EXPECT_EQ(status()["files"], 2);
  EXPECT_EQ(status()["graph_files"], 2);
  EXPECT_EQ(status()["stage"], "complete") << "the scan wrote the graph behind the bodies";
  // The example path must be valid JSON text, so the bad byte is shown as the replacement
  // character, the bytes EF BF BD.
  EXPECT_EQ(status()["left_out"],
            (json{{"name_not_utf8", {{"count", 1}, {"examples", {(root / "caf\xef\xbf\xbd.txt").string()}}}}}));
}

// The scan's answer says what it left out from the record each folder's
// status reads: over a workspace of two folders whose files fail in
// different ways, the answer's counts are the sums of the folders' and name
// no file twice; a file of a type that is not indexed is a skipped type.
TEST_F(WorkspaceCommandsTest, ScanAnswerCountsWhatItLeftOutAsTheFoldersSay) {
  const SignedIn signed_in;
  const fs::path first = folder("first", 1);
  const fs::path second = folder("second", 0);
  // Begins with the signature of a zip archive, which a .docx is, but nothing that could be
  // unpacked follows. The .pptx below lacks even the signature, so the two fail in different ways.
  write(first / "broken.docx", "PK\x03\x04 not the rest of a package");
  write(second / "broken.pptx", std::string(64, '\0'));
  write(second / "main.c", "int main(void) { return 0; }");
  write(second / std::string("caf\xe9.txt"), "a name that is not UTF-8");
  std::ofstream(second / "huge.txt").close();
  // Sets the size to one byte over the limit without writing that much data.
  fs::resize_file(second / "huge.txt", file_watch::kExtractionLimit + 1);
  // Root reads a file whatever its mode says, so the unreadable case can only be set up, and
  // expected, for an ordinary user.
  const bool ordinary_user = ::geteuid() != 0;
  if (ordinary_user) {
    write(second / "secret.txt", "only its owner's before the mode changes");
    ASSERT_EQ(::chmod((second / "secret.txt").c_str(), 0), 0);
  }
  workspace_with_roots("W", {first, second});

  const json answer = value("scan_workspace", {{"workspace", "W"}});
  const json status = value("workspace_index_status", {{"workspace", "W"}});
  ASSERT_EQ(status.size(), 2u);
  json summed = json::object();
  for (const json& root : status) {
    for (const auto& [reason, kind] : root["left_out"].items()) {
      json& sum = summed[reason];
      // The right side of an assignment is evaluated first, so is_null is asked before
      // sum["count"] turns the null into an object. For document_unreadable the first folder gives
      // 0 + 1 and the second 1 + 1, which is 2.
      sum["count"] = (sum.is_null() ? 0 : sum["count"].get<int>()) + kind["count"].get<int>();
      // push_back on a missing list starts an array. The examples come out in the order of the
      // folders, and the answer must list them in that order too.
      for (const json& example : kind["examples"]) sum["examples"].push_back(example);
    }
  }
  EXPECT_EQ(answer["left_out"], summed) << answer;
  json expected = {{"document_unreadable", {{"count", 2}, {"examples", {(first / "broken.docx").string(),
                                                                          (second / "broken.pptx").string()}}}},
                   {"contents_too_large", {{"count", 1}, {"examples", {(second / "huge.txt").string()}}}},
                   {"name_not_utf8", {{"count", 1}, {"examples", {(second / "caf\xef\xbf\xbd.txt").string()}}}}};
  if (ordinary_user) expected["file_unreadable"] = {{"count", 1}, {"examples", {(second / "secret.txt").string()}}};
  EXPECT_EQ(answer["left_out"], expected);
  // main.c is counted as a skipped type and is absent from left_out, so the two records do not
  // overlap.
  EXPECT_EQ(status[1]["skipped_types"], (json{{"c", 1}}));
  if (ordinary_user) ASSERT_EQ(::chmod((second / "secret.txt").c_str(), 0644), 0);
}

// A folder the watcher had to leave to the periodic scan says why in its
// status; the others say nothing of it.
TEST_F(WorkspaceCommandsTest, StatusNamesAFolderThatIsNotWatchedLive) {
  workspace_with_roots("W", {folder("large", 0), folder("small", 0), folder("odd", 0)});
  // Ids rise in the order of adding, so the lowest belongs to large and the highest to odd; small,
  // between them, gets no record.
  const std::int64_t first = count_rows("SELECT min(id) FROM roots");
  const std::int64_t last = count_rows("SELECT max(id) FROM roots");
  {
    auto guard = state().store.lock();
    ASSERT_TRUE(guard);
    // Writes the notice directly, so no real watch has to fail. The error text decides the reason:
    // no space left gives watch_limit, permission denied gives unavailable.
    file_watch::record_live_watch((*guard)->connection, first,
                                  file_watch::live_watch_off_notice("/w/large/f9: No space left on device (os error 28)"));
    file_watch::record_live_watch((*guard)->connection, last,
                                  file_watch::live_watch_off_notice("/w/odd: Permission denied (os error 13)"));
  }
  const json status = value("workspace_index_status", {{"workspace", "W"}});
  ASSERT_EQ(status.size(), 3u);
  EXPECT_EQ(status[0].value("live_watch_off", ""), "watch_limit") << status;
  // The key is left out for this folder, not sent as null or empty.
  EXPECT_FALSE(status[1].contains("live_watch_off")) << status;
  EXPECT_EQ(status[2].value("live_watch_off", ""), "unavailable") << status;
}

TEST_F(WorkspaceCommandsTest, ScanRefusalsWriteNothingAndLeaveTheGate) {
  workspace_with_roots("W", {folder("root", 2)});
  // The test process has no account session.
  EXPECT_EQ(call("scan_workspace", {{"workspace", "W"}}), failure(kSignInBeforeIndexing));
  {
    auto installing = work_gate_enter_exclusive(state().work_gate);
    ASSERT_TRUE(installing);
    // No one is signed in here either, yet the answer is about the update: the gate is asked
    // before the account.
    EXPECT_EQ(call("scan_workspace", {{"workspace", "W"}}), failure(kUpdateInstalling));
  }
  EXPECT_TRUE(events(kScanProgress).empty());
  EXPECT_TRUE(audits("scan").empty());
  EXPECT_EQ(count_rows("SELECT count(*) FROM files"), 0);

  // Signed in only from here on, so that the missing workspace is what the next scan is refused
  // for.
  const SignedIn signed_in;
  EXPECT_EQ(call("scan_workspace", {{"workspace", "Nowhere"}}), failure("workspace 'Nowhere' not found"));
  EXPECT_FALSE(automatic_index_status_snapshot(*state().progress, "Nowhere").scan_active)
      << "the running mark under the name is ended again";
  EXPECT_TRUE(events(kScanProgress).empty());
  EXPECT_EQ(state().work_gate->counts(), WorkGateCounts{});
}

TEST_F(WorkspaceCommandsTest, WhileAScanRunsRenameIsBusyAndSigningOutPausesIt) {
  // Held in an optional so that the session can be ended in the middle of the scan; if that never
  // happens, it still ends with the test.
  auto signed_in = std::make_optional<SignedIn>();
  const fs::path second = folder("second", 2);
  workspace_with_roots("W", {folder("first", 2), second});
  const std::int64_t id = value("list_workspaces")[0]["id"];

  // The first progress report of the first root: the scan holds its shared
  // token, so a rename is refused; then the account goes.
  std::optional<Answer> rename_during_scan;
  shell().set_event_observer([&](const platform::HeadlessShell::RecordedEvent& event) {
    // Acts on one event only. Once the rename has its answer, later progress reports pass through
    // without another rename or sign-out.
    if (event.event != kScanProgress || rename_during_scan) return;
    // Runs inside the scan's own progress event, so the scan is certain to be under way. The
    // rename has to come back busy at once, because the scan cannot go on until the observer
    // returns.
    rename_during_scan = fixture().call(dispatcher(), "rename_workspace",
                                        json{{"workspaceId", id}, {"expectedName", "W"}, {"name", "X"}});
    signed_in.reset();
  });
  EXPECT_EQ(call("scan_workspace", {{"workspace", "W"}}), failure(kIndexingPaused));
  shell().set_event_observer(nullptr);

  ASSERT_TRUE(rename_during_scan);
  EXPECT_EQ(*rename_during_scan, failure(kWorkspaceBusy));
  for (const auto& event : events(kScanProgress)) EXPECT_EQ(event["done"], false) << "no final event";
  EXPECT_TRUE(audits("scan").empty());
  // Only the second root is checked, since the first may have been partly indexed before the
  // account went.
  EXPECT_EQ(count_rows(fmt::format("SELECT count(*) FROM files WHERE path LIKE '{}%'", second.string())), 0)
      << "the second root is not walked";
  EXPECT_FALSE(automatic_index_status_snapshot(*state().progress, "W").scan_active);
  EXPECT_EQ(state().work_gate->counts(), WorkGateCounts{});
  // The same rename that was busy now succeeds, which shows that the paused scan gave back its
  // token.
  EXPECT_TRUE(call("rename_workspace", {{"workspaceId", id}, {"expectedName", "W"}, {"name", "X"}}).ok);
}

// A folder moved away is pointed at its new place: with the same files there
// the root keeps its id, files and bodies, all at the new paths; with other
// files it is a new root for the index to read afresh. Or it is removed.
TEST_F(WorkspaceCommandsTest, AMovedFolderKeepsItsIndexAtItsNewPlaceOnlyWithTheSameFiles) {
  const SignedIn signed_in;
  const fs::path first = folder("first", 3);
  const fs::path other = folder("other", 1);
  workspace_with_roots("W", {first, other});
  ASSERT_TRUE(call("scan_workspace", {{"workspace", "W"}}).ok);
  const std::int64_t first_id = value("list_roots", {{"workspace", "W"}})[0]["id"];
  const std::int64_t files_before = count_rows("SELECT count(*) FROM files");
  // Reads a row id, not a count; it is compared after the move to show that the row was kept and
  // not written anew.
  const std::int64_t deep_id = count_rows("SELECT id FROM files WHERE path LIKE '%/first/sub/deep.txt'");

  const fs::path moved = first.parent_path() / "moved";
  // A rename leaves the sizes and modification times of the files as they were, so the new place
  // holds the same files the index knows.
  fs::rename(first, moved);
  EXPECT_EQ(value("workspace_index_status", {{"workspace", "W"}})[0]["missing"], true);

  const json kept = value("move_root", {{"workspace", "W"}, {"rootId", first_id}, {"path", moved.string()}});
  EXPECT_EQ(kept["kept_index"], true);
  EXPECT_EQ(kept["root"]["id"], first_id);
  EXPECT_EQ(kept["root"]["path"], moved.string());
  EXPECT_EQ(count_rows("SELECT count(*) FROM files"), files_before);
  EXPECT_EQ(count_rows(fmt::format("SELECT id FROM files WHERE path = '{}'", (moved / "sub" / "deep.txt").string())),
            deep_id);
  // Four are the three notes and sub/deep.txt. The bodies, the file rows and the search table each
  // carry the path, so each is checked at the new place.
  EXPECT_EQ(count_rows(fmt::format("SELECT count(*) FROM files_ext WHERE path LIKE '{}/%'", moved.string())), 4);
  EXPECT_EQ(count_rows(fmt::format("SELECT count(*) FROM files WHERE path LIKE '{}/%'", first.string())), 0);
  EXPECT_EQ(count_rows(fmt::format("SELECT count(*) FROM files_fts WHERE files_fts MATCH 'deep' AND path = '{}'",
                                   (moved / "sub" / "deep.txt").string())),
            1);
  const json status = value("workspace_index_status", {{"workspace", "W"}});
  EXPECT_EQ(status[0]["missing"], false);
  EXPECT_EQ(status[0]["files"], 4);
  const json rescan = value("scan_workspace", {{"workspace", "W"}});
  EXPECT_EQ(rescan["indexed"], 0) << "the files at the new place are the ones the index holds";

  // One file changed at the newer place: the root is added afresh there.
  const fs::path again = first.parent_path() / "again";
  fs::rename(moved, again);
  // The text grows from 9 bytes to 22, so the difference shows in the size and does not hang on
  // how fine the file system's clock is.
  write(again / "sub" / "deep.txt", "a note of other length");
  const json fresh = value("move_root", {{"workspace", "W"}, {"rootId", first_id}, {"path", again.string()}});
  EXPECT_EQ(fresh["kept_index"], false);
  EXPECT_NE(fresh["root"]["id"], first_id);
  EXPECT_EQ(fresh["root"]["path"], again.string());
  EXPECT_EQ(count_rows(fmt::format("SELECT count(*) FROM files WHERE root_id = {}", first_id)), 0);
  // Still two: the fresh root took the place of the old one and was not added beside it.
  EXPECT_EQ(value("list_roots", {{"workspace", "W"}}).size(), 2u);

  EXPECT_EQ(call("move_root", {{"workspace", "W"}, {"rootId", first_id}, {"path", again.string()}}),
            failure("root_not_found"));
  // The moved root was added anew and now comes last, so position 0, which was the first folder's
  // before, is the other folder's.
  const std::int64_t other_id = value("list_roots", {{"workspace", "W"}})[0]["id"];
  EXPECT_EQ(call("remove_root", {{"workspace", "W"}, {"rootId", other_id}}), (Answer{true, "null"}));
  EXPECT_EQ(count_rows(fmt::format("SELECT count(*) FROM files WHERE root_id = {}", other_id)), 0);
  // Every file made here contains the word. The other folder's texts went with its root and the
  // fresh root has not been scanned, so the search finds none.
  EXPECT_EQ(count_rows("SELECT count(*) FROM files_fts WHERE files_fts MATCH 'note'"), 0);
  EXPECT_EQ(value("list_roots", {{"workspace", "W"}}).size(), 1u);
  EXPECT_EQ(call("remove_root", {{"workspace", "W"}, {"rootId", other_id}}), failure("root_not_found"));
}

// Resolving the folder may hang on a stalled mount; the writer is not held
// meanwhile, so every other change goes on.
TEST_F(WorkspaceCommandsTest, AFolderSlowToResolveDelaysNoOtherChange) {
  ASSERT_TRUE(call("create_workspace", {{"name", "Research"}}).ok);
  const fs::path slow = folder("stalled", 1);
  StalledRealpath stall(slow);
  // Sent without waiting, as call would not return before the folder is resolved, and that cannot
  // happen until the release below.
  auto added = send("add_root", {{"workspace", "Research"}, {"path", slow.string()}});
  // Without this wait the preference could be written before add_root reached its resolve, and the
  // test would pass without showing anything.
  ASSERT_TRUE(stall.wait_until_entered());

  auto preference = send("memory_set_pref", {{"key", "tone"}, {"value", "brief"}});
  // The result is kept and checked only after the release. If the writer were held,
  // preference.get() would otherwise wait for a resolve that nothing lets go.
  const bool changed_meanwhile = preference.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  stall.release();
  EXPECT_TRUE(changed_meanwhile) << "memory_set_pref waited for add_root's resolve";
  EXPECT_EQ(preference.get(), (Answer{true, "null"}));
  const Answer root = added.get();
  ASSERT_TRUE(root.ok) << root.json;
  EXPECT_EQ(json::parse(root.json)["path"], slow.string());
}

}  // namespace
}  // namespace tarvo::desktop::testing
