// The workspace, root and scan commands through the harness program, signed
// in against the stand-in backend: a padded name is stored trimmed and a long
// one refused, a root added through a link is stored as its target and a
// file is refused, a scan reports its running totals and ends with its
// result, every step is audited as the window's, and a rename waits for the
// work that holds the gate before it moves the workspace's progress and
// tells the windows.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "assistant/tests/scripted_rounds.hpp"
#include "store/connection.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/harness_runner.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tarvo::assistant::testing::event_answer;
using tarvo::assistant::testing::sse_chunks;
using tarvo::assistant::testing::structured_answer;
using tarvo::assistant::testing::text_round;
using tarvo::testing::FakeBackend;
using tarvo::testing::HarnessProcess;
using tarvo::testing::TempDir;
using tarvo::testing::kLogin;

// The limit for one awaited answer. Each call of answer() starts its own count.
constexpr auto kPatience = 90s;

class WorkspaceCommandsHarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = FakeBackend::start();
    ASSERT_TRUE(started) << started.error();
    backend_ = std::move(*started);
    std::filesystem::create_directories(target() / "sub");
    for (const auto* name : {"a.txt", "b.md", "sub/c.txt"}) {
      // The name doubles as the content, so the three files differ from each other.
      std::ofstream(target() / name, std::ios::binary) << "notes of " << name;
    }
    // The link gives add_root a second spelling of the same folder, and the test can then tell a
    // resolved path from one stored as typed.
    std::filesystem::create_directory_symlink(target(), link());
  }

  // Needs the backend that SetUp starts, since its address and certificate file are read here.
  std::vector<std::string> environment() const {
    return {"TARVO_HARNESS_CONNECT_TO=" + backend_->connect_to(),
            "TARVO_HARNESS_CA_FILE=" + backend_->ca_file().string(),
            "TARVO_HARNESS_CREDENTIALS=" + (home_ / "credentials").string()};
  }

  // Resolved once at the temporary home, so that the path the harness reports can be compared as
  // text. The link is built from the same resolved base.
  std::filesystem::path target() const { return std::filesystem::weakly_canonical(home_.path()) / "papers"; }
  std::filesystem::path link() const { return std::filesystem::weakly_canonical(home_.path()) / "link"; }
  std::filesystem::path db_path() const { return home_ / "data" / "tarvo" / "tarvo.db"; }

  // Output lines that are JSON objects satisfying `pick`, in order.
  template <class Pick>
  static std::vector<json> picked(const HarnessProcess& harness, Pick pick) {
    std::vector<json> lines;
    for (const auto& line : harness.lines()) {
      // Text that isn't JSON gives a discarded value instead of an exception, and is_object() then
      // drops it before `pick` sees it.
      json parsed = json::parse(line, nullptr, false);
      if (parsed.is_object() && pick(parsed)) lines.push_back(std::move(parsed));
    }
    return lines;
  }

  // The `count`-th answer of `command` (from 1), once it came.
  static json answer(const HarnessProcess& harness, std::string_view command, std::size_t count) {
    // Answers are told apart by command name and position, so a test that sends a command twice
    // must ask for count 2 the second time. A refusal counts as an answer too.
    const auto of_command = [command](const json& line) { return line.value("cmd", "") == command; };
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (picked(harness, of_command).size() < count) {
      // The timeout object carries neither "reply" nor "error", so it fails the checks on either
      // and names the command that got no answer.
      if (std::chrono::steady_clock::now() >= deadline) return json{{"missing", command}};
      std::this_thread::sleep_for(20ms);
    }
    return picked(harness, of_command)[count - 1];
  }

  // Takes what has been printed so far without waiting. Call it after the answer to the command
  // whose events are wanted.
  static std::vector<json> events(const HarnessProcess& harness, std::string_view name) {
    return picked(harness, [name](const json& line) { return line.value("event", "") == name; });
  }

  // The raw detail texts of the audit rows of `kind`, oldest first.
  std::vector<std::string> audits(std::string_view kind) const {
    std::vector<std::string> details;
    // If the database can't be opened or the query fails, the list comes back empty, which the
    // comparisons at the end of the test report as a mismatch.
    auto connection = tarvo::store::Connection::open(db_path(), SQLITE_OPEN_READONLY);
    if (!connection) return details;
    auto statement = connection->prepare("SELECT detail_json FROM audit_log WHERE kind=?1 ORDER BY id");
    if (!statement || !statement->bind(1, kind)) return details;
    while (statement->step().value_or(false)) details.push_back(statement->column_text(0).value_or(""));
    return details;
  }

  TempDir home_;
  std::unique_ptr<FakeBackend> backend_;
};

TEST_F(WorkspaceCommandsHarnessTest, WorkspacesRootsAndScansAsTheWindowsSeeThem) {
  HarnessProcess harness(home_, "workspaces", environment());
  ASSERT_TRUE(harness.started());
  ASSERT_TRUE(harness.send(kLogin));
  // Sign-in has to be answered first, because the chat turn further down needs the account.
  ASSERT_TRUE(answer(harness, "account_login", 1).contains("reply"));
  {
    // The memory learner asks the model too and would take the round held
    // for the chat below; start-up switched learning on, so it goes off now.
    auto connection = tarvo::store::Connection::open(db_path(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->execute(
        "INSERT OR REPLACE INTO app_settings(key, value, updated_at) VALUES ('memory.learning.enabled', 'false', 0)"));
  }

  ASSERT_TRUE(harness.send(R"({"cmd":"create_workspace","args":{"name":" Docs "}})"));
  const json created = answer(harness, "create_workspace", 1);
  ASSERT_TRUE(created.contains("reply")) << created;
  // The name was sent with a space on both sides and comes back without them.
  EXPECT_EQ(created["reply"]["name"], "Docs");
  const std::string created_at = created["reply"]["created_at"];
  // The last six characters are the offset, so this holds the timestamp to UTC written as +00:00
  // and not as Z.
  EXPECT_EQ(created_at.substr(created_at.size() - 6), "+00:00") << created_at;
  const std::int64_t id = created["reply"]["id"];

  // One character past the limit of 64 that the error text states.
  ASSERT_TRUE(harness.send(json({{"cmd", "create_workspace"}, {"args", {{"name", std::string(65, 'x')}}}}).dump()));
  EXPECT_EQ(answer(harness, "create_workspace", 2),
            json({{"cmd", "create_workspace"}, {"error", "Workspace name must contain 1–64 characters"}}));

  ASSERT_TRUE(
      harness.send(json({{"cmd", "add_root"}, {"args", {{"workspace", "Docs"}, {"path", link().string()}}}}).dump()));
  const json root = answer(harness, "add_root", 1);
  ASSERT_TRUE(root.contains("reply")) << root;
  // The path sent was the link, the path stored is the folder it points to.
  EXPECT_EQ(root["reply"]["path"], target().string());
  EXPECT_EQ(root["reply"]["workspace_id"], id);
  ASSERT_TRUE(harness.send(
      json({{"cmd", "add_root"}, {"args", {{"workspace", "Docs"}, {"path", (target() / "a.txt").string()}}}}).dump()));
  EXPECT_EQ(answer(harness, "add_root", 2), json({{"cmd", "add_root"}, {"error", "Select a folder"}}));

  ASSERT_TRUE(harness.send(R"({"cmd":"scan_workspace","args":{"workspace":"Docs"}})"));
  const json scanned = answer(harness, "scan_workspace", 1);
  ASSERT_TRUE(scanned.contains("reply")) << scanned;
  const json& summary = scanned["reply"];
  // The three files made in SetUp, the one in the subfolder included, so the scan goes below the
  // root.
  EXPECT_EQ(summary["considered"], 3);
  EXPECT_EQ(summary["errors"], 0);
  EXPECT_GE(summary["fts_total"], 3);
  const auto progress = events(harness, "tarvo://scan-progress");
  ASSERT_FALSE(progress.empty());
  // Stops one short of the end, as the last event alone carries done as true and is checked in
  // full below.
  for (std::size_t i = 0; i + 1 < progress.size(); ++i) EXPECT_EQ(progress[i]["payload"]["done"], false);
  const json& last = progress.back()["payload"];
  // The final event must repeat the totals of the command's own result, so a window following the
  // events ends on the same numbers as the caller.
  EXPECT_EQ(last, json({{"workspace", "Docs"},
                        {"considered", summary["considered"]},
                        {"indexed", summary["indexed"]},
                        {"unchanged", summary["unchanged"]},
                        {"skipped", summary["skipped"]},
                        {"errors", summary["errors"]},
                        {"done", true}}));

  // A chat turn holds the shared side of the work gate while its model round
  // is held by the stand-in: the rename is refused until it has ended.
  auto held = event_answer(sse_chunks(text_round("resp_1", structured_answer("Held answer."))));
  // Set before the answer is moved into the queue, so the model round stays open until
  // release_held().
  held.hold = true;
  backend_->queue_answer("POST", "/responses", std::move(held));
  // The rename has to be sent and answered while this turn is still open, so the harness is told
  // not to wait for the chat.
  ASSERT_TRUE(harness.send(R"({"cmd":"chat_send","args":{"userText":"hello","streamId":"s1"},"nowait":true})"));
  // Makes sure the turn has reached its model round. Without the wait the rename could arrive
  // before the gate is taken and succeed.
  ASSERT_TRUE(backend_->wait_for_held(1, 60s));
  const std::string rename = json({{"cmd", "rename_workspace"},
                                   {"args", {{"workspaceId", id}, {"expectedName", "Docs"}, {"name", "Reports"}}}})
                                 .dump();
  ASSERT_TRUE(harness.send(rename));
  // The same text is sent again later with "Docs" still as the expected name, which works because
  // a refused rename changes nothing.
  EXPECT_EQ(answer(harness, "rename_workspace", 1), json({{"cmd", "rename_workspace"}, {"error", "workspace_busy"}}));
  EXPECT_TRUE(events(harness, "tarvo://workspace-catalog-changed").empty());
  backend_->release_held();
  // The turn's answer is awaited before the second try, since releasing the round doesn't mean
  // that the turn has ended.
  EXPECT_TRUE(answer(harness, "chat_send", 1).contains("reply"));

  ASSERT_TRUE(harness.send(rename));
  // Count 2, because the refusal was the first answer to this command.
  const json renamed = answer(harness, "rename_workspace", 2);
  ASSERT_TRUE(renamed.contains("reply")) << renamed;
  EXPECT_EQ(renamed["reply"]["name"], "Reports");
  const auto catalog = events(harness, "tarvo://workspace-catalog-changed");
  // Exactly one event over both tries: the refused one sent none.
  ASSERT_EQ(catalog.size(), 1u);
  EXPECT_EQ(catalog[0]["target"], nullptr);
  // Compares the serialised text, so the key order and the lack of spaces are checked too. The
  // doubled braces are how fmt writes a literal brace.
  EXPECT_EQ(catalog[0]["payload"].dump(), fmt::format(R"({{"id":{},"name":"Reports","previous_name":"Docs"}})", id));
  ASSERT_TRUE(harness.send(R"({"cmd":"automatic_index_status","args":{"workspace":"Reports"}})"));
  const json status = answer(harness, "automatic_index_status", 1);
  // Asked under the new name, with no scan since the rename, so the 3 can only come from the
  // earlier scan.
  EXPECT_EQ(status["reply"]["scanned"], 3) << "the scan's progress moved with the name: " << status;

  // The process is finished before the audit log is read, so no later row can be missed.
  const int exit_status = harness.finish();
  ASSERT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0) << exit_status;
  // A single row, although two creations were sent: the refused name of 65 characters leaves none.
  // The same holds for the refused file under root_add.
  EXPECT_EQ(audits("workspace_create"), (std::vector<std::string>{R"({"name":"Docs","source":"gui"})"}));
  // Dumping the path as JSON adds the quotes and escapes it just as the stored detail text has it.
  EXPECT_EQ(audits("root_add"),
            (std::vector<std::string>{
                fmt::format(R"({{"path":{},"source":"gui","workspace":"Docs"}})", json(target().string()).dump())}));
  // The totals are taken from the scan's reply, so the audit row must agree with what the window
  // was told.
  EXPECT_EQ(
      audits("scan"),
      (std::vector<std::string>{fmt::format(R"({{"fts_total":{},"indexed":{},"source":"gui","workspace":"Docs"}})",
                                            summary["fts_total"].dump(), summary["indexed"].dump())}));
}

}  // namespace
