// Document metadata end to end: the harness program signed in against the
// stand-in backend, whose classifier calls every document a legal one,
// indexes a root of five text files by itself; the automatic indexer's pass
// classifies the four with enough text, tells the windows how far it got
// and puts each into the workspace's document graph. A second launch finds
// them all current and sends nothing.

#include "store/connection.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/harness_runner.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tarvo::testing::FakeBackend;
using tarvo::testing::HarnessProcess;
using tarvo::testing::TempDir;
using tarvo::testing::kLogin;

constexpr auto kPatience = 90s;
constexpr std::string_view kProgressEvent = "tarvo://doc-meta-progress";

// The classifier's answer: a FileDoc of type "legal" in a Responses message.
std::string legal_answer() {
  const json doc = {{"doc_type", "legal"},           {"file_extension", "txt"},
                    {"file_path", "lease.txt"},      {"is_in_project", false},
                    {"description", "A lease."},     {"topic_cluster", "lease docs"},
                    {"keywords", {"lease", "rent"}}, {"language", "en"}};
  const json part = {{"type", "output_text"}, {"text", doc.dump()}};
  return json{{"id", "resp_doc"},
              {"output", json::array({{{"type", "message"}, {"content", json::array({part})}}})}}
      .dump();
}

class DocMetadataHarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = FakeBackend::start();
    ASSERT_TRUE(started) << started.error();
    backend_ = std::move(*started);
    backend_->set_answer("POST", "/responses", {.body = legal_answer()});
    std::filesystem::create_directories(root());
    for (int n = 1; n <= 4; ++n) {
      write(root() / fmt::format("lease-{}.txt", n),
            fmt::format("Lease {}: the tenant rents the flat from the landlord for a year.", n));
    }
    // Indexed as its text, two line feeds and its name: 32 + 2 + 5 characters.
    write(root() / "short.txt", std::string(32, 'x'));
    const auto seeded = tarvo::testing::seed_workspace(db_path(), "W", root());
    ASSERT_TRUE(seeded) << seeded.error();
  }

  static void write(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  std::vector<std::string> environment() const {
    return {"TARVO_HARNESS_CONNECT_TO=" + backend_->connect_to(),
            "TARVO_HARNESS_CA_FILE=" + backend_->ca_file().string(),
            "TARVO_HARNESS_CREDENTIALS=" + (home_ / "credentials").string()};
  }

  std::filesystem::path root() const { return std::filesystem::weakly_canonical(home_.path()) / "root"; }
  std::filesystem::path db_path() const { return home_ / "data" / "tarvo" / "tarvo.db"; }

  // One number the store answers `query` with; -1 when it cannot.
  std::int64_t scalar(const std::string& query) const {
    auto connection = tarvo::store::Connection::open(db_path(), SQLITE_OPEN_READONLY);
    if (!connection) return -1;
    auto statement = connection->prepare(query);
    if (!statement || !statement->step().value_or(false)) return -1;
    return statement->column_int64(0);
  }

  // The details of the metadata job's audit rows, oldest first.
  std::vector<json> job_audits() const {
    std::vector<json> details;
    auto connection = tarvo::store::Connection::open(db_path(), SQLITE_OPEN_READONLY);
    if (!connection) return details;
    auto statement = connection->prepare(
        "SELECT detail_json FROM audit_log WHERE kind='index'"
        " AND json_extract(detail_json,'$.kind')='doc_metadata' ORDER BY id");
    if (!statement) return details;
    while (statement->step().value_or(false)) details.push_back(json::parse(statement->column_text(0).value_or("")));
    return details;
  }

  // Waits until `ready` holds; false at the deadline.
  template <class Condition>
  static bool eventually(Condition ready) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!ready()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  static std::vector<json> progress_events(const HarnessProcess& harness) {
    std::vector<json> events;
    for (const auto& line : harness.lines()) {
      const json parsed = json::parse(line, nullptr, false);
      if (parsed.is_object() && parsed.value("event", "") == kProgressEvent) events.push_back(parsed);
    }
    return events;
  }

  TempDir home_;
  std::unique_ptr<FakeBackend> backend_;
};

TEST_F(DocMetadataHarnessTest, TheIndexerClassifiesEachDocumentOnceAndGraphsItsType) {
  {
    HarnessProcess harness(home_, "first", environment());
    ASSERT_TRUE(harness.started());
    ASSERT_TRUE(harness.send(kLogin));
    ASSERT_TRUE(eventually([&] { return scalar("SELECT count(*) FROM file_doc_metadata") == 4; }))
        << "rows: " << scalar("SELECT count(*) FROM file_doc_metadata");
    // The pass (or passes, should one have started while the root was still
    // being scanned) has written its audit rows once the rows are there.
    ASSERT_TRUE(eventually([&] {
      std::int64_t classified = 0;
      for (const auto& audit : job_audits()) classified += audit.value("classified", 0);
      return classified == 4;
    }));
    EXPECT_TRUE(eventually([&] { return !progress_events(harness).empty(); }));
    const int status = harness.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const auto events = progress_events(harness);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["target"], nullptr);
    EXPECT_EQ(events.back()["payload"]["workspace"], "W");
    EXPECT_EQ(events.back()["payload"]["errors"], 0);
  }
  EXPECT_EQ(backend_->count("POST", "/responses"), 4u);
  EXPECT_EQ(scalar(fmt::format("SELECT length(fx.body) FROM files_ext fx JOIN files f ON f.id=fx.file_id"
                               " WHERE f.path='{}'",
                               (root() / "short.txt").string())),
            39)
      << "the short file is indexed, only not classified";
  EXPECT_EQ(scalar("SELECT count(*) FROM file_doc_metadata WHERE doc_type='legal'"), 4);
  const std::int64_t workspace = scalar("SELECT id FROM workspaces WHERE name='W'");
  EXPECT_EQ(scalar(fmt::format("SELECT count(*) FROM document_edges e JOIN document_nodes t ON t.id=e.target_id"
                               " WHERE e.kind='HAS_TYPE' AND t.entity_key='doctype:{}:legal'",
                               workspace)),
            4);

  // A second launch: every document current, no request, no event.
  const std::size_t audits = job_audits().size();
  HarnessProcess harness(home_, "second", environment());
  ASSERT_TRUE(harness.started());
  ASSERT_TRUE(harness.send(kLogin));
  ASSERT_TRUE(eventually([&] { return job_audits().size() > audits; }));
  const int status = harness.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const json last = job_audits().back();
  EXPECT_EQ(last["skipped_cached"], 4) << last;
  EXPECT_EQ(last["classified"], 0) << last;
  EXPECT_EQ(backend_->count("POST", "/responses"), 4u);
  EXPECT_TRUE(progress_events(harness).empty());
}

}  // namespace
