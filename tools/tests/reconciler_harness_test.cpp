// The continuous reconciler end to end: the harness program signed in
// against the stand-in backend indexes a root of its store by itself, follows
// a new file within moments, stops following while signed out and catches up
// at once on the next sign-in.

#include "store/connection.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/harness_runner.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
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
using tarvo::testing::FakeBackend;
using tarvo::testing::HarnessProcess;
using tarvo::testing::TempDir;
using tarvo::testing::kLogin;
using tarvo::testing::kAwaitScan;

constexpr std::int64_t kEditedSize = std::string_view("a.md edited").size();

class ReconcilerHarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = FakeBackend::start();
    ASSERT_TRUE(started) << started.error();
    backend_ = std::move(*started);
    std::filesystem::create_directories(root());
    for (const auto* name : {"a.md", "b.md", "c.txt"}) write(root() / name, name);
    const auto seeded = tarvo::testing::seed_workspace(db_path(), "W", root());
    ASSERT_TRUE(seeded) << seeded.error();
  }

  static void write(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
  }

  std::vector<std::string> environment() const {
    return {"TARVO_HARNESS_CONNECT_TO=" + backend_->connect_to(),
            "TARVO_HARNESS_CA_FILE=" + backend_->ca_file().string(),
            "TARVO_HARNESS_CREDENTIALS=" + (home_ / "credentials").string()};
  }

  std::filesystem::path root() const { return home_ / "root"; }
  std::filesystem::path db_path() const { return home_ / "data" / "tarvo" / "tarvo.db"; }

  // Every files row as "name size mtime indexed_at", in path order.
  std::vector<std::string> rows() const {
    std::vector<std::string> rows;
    auto connection = tarvo::store::Connection::open(db_path(), SQLITE_OPEN_READONLY);
    if (!connection) return {"unopened"};
    auto statement = connection->prepare("SELECT path, size, mtime, indexed_at FROM files ORDER BY path");
    if (!statement) return {"unprepared"};
    while (statement->step().value_or(false)) {
      const auto path = std::filesystem::path(statement->column_text(0).value_or(""));
      rows.push_back(fmt::format("{} {} {} {}", path.filename().string(), statement->column_int64(1),
                                 statement->column_int64(2), statement->column_int64(3)));
    }
    return rows;
  }

  // The size of `name`'s row; -1 while it has none.
  std::int64_t row_size(std::string_view name) const {
    for (const auto& row : rows()) {
      if (row.starts_with(fmt::format("{} ", name))) return std::stoll(row.substr(name.size() + 1));
    }
    return -1;
  }

  // The answers to await_log lines so far, in order.
  static std::vector<nlohmann::json> awaited(const HarnessProcess& harness) {
    std::vector<nlohmann::json> answers;
    for (const auto& line : harness.lines()) {
      const auto parsed = nlohmann::json::parse(line, nullptr, false);
      if (parsed.is_object() && (parsed.contains("await_log") || parsed.contains("harness_error"))) {
        answers.push_back(parsed);
      }
    }
    return answers;
  }

  // Waits until `count` await_log lines have been answered.
  static bool wait_for_awaited(const HarnessProcess& harness, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (awaited(harness).size() < count) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // Waits until `name`'s row has `size`; the time it took, or nullopt after `timeout`.
  std::optional<std::chrono::milliseconds> wait_for_size(std::string_view name, std::int64_t size,
                                                         std::chrono::milliseconds timeout) const {
    const auto start = std::chrono::steady_clock::now();
    while (row_size(name) != size) {
      if (std::chrono::steady_clock::now() - start >= timeout) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }

  TempDir home_;
  std::unique_ptr<FakeBackend> backend_;
};

TEST_F(ReconcilerHarnessTest, IndexesWhileSignedInAndCatchesUpOnTheNextSignIn) {
  HarnessProcess harness(home_, "reconciler", environment());
  ASSERT_TRUE(harness.started());
  ASSERT_TRUE(harness.send(kLogin));
  ASSERT_TRUE(harness.send(kAwaitScan));
  ASSERT_TRUE(wait_for_awaited(harness, 1));
  auto answers = awaited(harness);
  ASSERT_TRUE(answers[0].contains("reply")) << answers[0];
  EXPECT_NE(answers[0]["reply"].get<std::string>().find(" indexed=3 "), std::string::npos) << answers[0];
  EXPECT_EQ(rows().size(), 3u);

  // A new file: one quiet second, then its root's rescan.
  write(root() / "new.md", "");
  const auto followed = wait_for_size("new.md", 0, 20s);
  ASSERT_TRUE(followed) << fmt::format("{}", fmt::join(rows(), "\n"));
  RecordProperty("new_file_ms", static_cast<int>(followed->count()));
  EXPECT_LE(*followed, 5s) << "new.md indexed after " << followed->count() << " ms";
  ASSERT_TRUE(harness.send(kAwaitScan));
  ASSERT_TRUE(wait_for_awaited(harness, 2));

  // Signed out: nothing is watched or scanned.
  ASSERT_TRUE(harness.send(R"({"cmd":"account_logout"})"));
  ASSERT_TRUE(harness.wait_for_output(R"({"cmd":"account_logout","reply":null})"));
  const auto before = rows();
  write(root() / "a.md", " edited");
  EXPECT_FALSE(wait_for_size("a.md", kEditedSize, 3s));
  EXPECT_EQ(rows(), before);

  // The next sign-in reconciles every root at once.
  ASSERT_TRUE(harness.send(kLogin));
  ASSERT_TRUE(harness.send(R"({"await_log":"continuous reconciler scan complete","timeout_ms":10000})"));
  ASSERT_TRUE(wait_for_awaited(harness, 3));
  answers = awaited(harness);
  ASSERT_TRUE(answers[2].contains("reply")) << answers[2];
  EXPECT_NE(answers[2]["reply"].get<std::string>().find(" indexed=1 unchanged=3 "), std::string::npos)
      << answers[2];
  EXPECT_EQ(row_size("a.md"), kEditedSize);

  const int status = harness.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
