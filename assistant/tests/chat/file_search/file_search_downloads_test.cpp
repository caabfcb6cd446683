/*
 * Checks that downloads recorded in browser profiles become time evidence for files under the
 * authorized roots. Each test writes small History databases, one folder per profile, and then
 * either runs the whole file search or calls chrome_downloads_read directly. The reader copies a
 * profile's database into a private folder under TMPDIR, checks that the original did not change
 * meanwhile, and reads the copy. Tests point TMPDIR at a folder of their own to see that no copy
 * is left behind.
 */
#include "assistant/chat/file_search/chrome_downloads.hpp"
#include "assistant/tests/chat/file_search/file_search_fixture.hpp"
#include "store/connection.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// end_time counts microseconds since 1601, and 0 gives no usable time. The tests use state 1 for a
// completed download; a row with state 2 must not count as evidence.
struct Download {
  std::string target_path;
  std::int64_t end_time;
  int state;
};

// A profile's History database holding only the downloads table.
void make_history(const fs::path& file, const std::vector<Download>& downloads) {
  // SQLite creates the database file but not the folders above it.
  fs::create_directories(file.parent_path());
  auto connection = store::Connection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(connection);
  ASSERT_TRUE(
      connection->execute("CREATE TABLE downloads(id INTEGER PRIMARY KEY, target_path TEXT, end_time INTEGER, "
                          "state INTEGER)"));
  for (const Download& download : downloads) {
    ASSERT_TRUE(connection->execute("INSERT INTO downloads(target_path, end_time, state) VALUES (?1, ?2, ?3)",
                                    download.target_path, download.end_time, download.state));
  }
}

// 13000000000000000 microseconds after 1601-01-01.
constexpr std::int64_t kEndTime = 13000000000000000;
// 13000000000000000 microseconds are 13000000000 seconds; less the 11644473600 seconds between
// 1601 and 1970, that leaves 1355526400.
constexpr std::int64_t kEndUnixSeconds = 1355526400;

class FileSearchDownloadsTest : public testing::FileSearchTest {
 protected:
  void SetUp() override {
    FileSearchTest::SetUp();
    make_file(root() / "Report.Pdf");
    make_file(root() / "notes.txt");
    make_file(base() / "outside" / "elsewhere.pdf");
    fs::create_directories(copies());
  }
  fs::path profiles() const { return base() / "profiles"; }
  fs::path copies() const { return base() / "tmp"; }
};

TEST_F(FileSearchDownloadsTest, CompletedDownloadsInsideTheRootsAreDownloadEvidence) {
  // Only the first row may give evidence. The others are, in order, not completed, without an end
  // time, outside the roots, and for a file that is not on disk.
  make_history(profiles() / "Default" / "History", {{(root() / "Report.Pdf").string(), kEndTime, 1},
                                                    {(root() / "Report.Pdf").string(), kEndTime + 5'000'000, 2},
                                                    {(root() / "notes.txt").string(), 0, 1},
                                                    {(base() / "outside" / "elsewhere.pdf").string(), kEndTime, 1},
                                                    {(root() / "gone.pdf").string(), kEndTime, 1}});
  // A profile folder without a History, and one whose History is a folder, are passed over:
  // neither counts as read or adds an error.
  fs::create_directories(profiles() / "System Profile");
  fs::create_directories(profiles() / "Folder" / "History");
  // The copies go to a folder of the test's own, to be seen removed.
  const tarvo::testing::ScopedEnv tmp("TMPDIR", copies().string());

  const json result =
      search(json{{"time_field", "downloaded"}, {"sort_by", "name"}}, ChromeDownloadSource{profiles(), nullptr});
  EXPECT_EQ(result["metadata_coverage"]["chrome_profiles_read"], 1);
  EXPECT_EQ(result["metadata_coverage"]["providers"],
            json::array({"Chrome completed download events"}));
  EXPECT_EQ(result["coverage_errors"], json::array());
  // Asking for download times does not filter the files: notes.txt still matches, with its time
  // unknown.
  ASSERT_EQ(result["matched"], 2);
  const json& report = result["files"][0];
  ASSERT_EQ(report["name"], "Report.Pdf");
  // One entry, so the second row for the same file, five seconds later with state 2, was left out.
  ASSERT_EQ(report["time_evidence"].size(), 1u);
  EXPECT_EQ(report["time_evidence"][0]["timestamp"], kEndUnixSeconds);
  EXPECT_EQ(report["time_evidence"][0]["source"], "chrome_download_completed");
  EXPECT_EQ(report["time_evidence"][0]["profile"], "Default");
  EXPECT_EQ(report["time_status"], "known");
  EXPECT_EQ(result["files"][1]["time_status"], "unknown");
  EXPECT_EQ(result["unknown_time_count"], 1);
  EXPECT_TRUE(fs::is_empty(copies()));

  // The program configures no profiles folder: no downloads, no errors.
  const json none = search(json{{"time_field", "downloaded"}});
  EXPECT_EQ(none["metadata_coverage"]["chrome_profiles_read"], 0);
  EXPECT_EQ(none["unknown_time_count"], 2);
  EXPECT_EQ(none["coverage_errors"], json::array());
}

TEST_F(FileSearchDownloadsTest, AProfileThatChangesWhileItIsCopiedIsLeftOutAndTheOthersAreRead) {
  const fs::path changing = profiles() / "Changing" / "History";
  make_history(changing, {{(root() / "notes.txt").string(), kEndTime, 1}});
  // Gives the profile a log beside its database, which the callback below can lengthen without
  // touching the database itself.
  std::ofstream(fs::path(changing.string() + "-wal")) << "wal";
  make_history(profiles() / "Steady" / "History", {{(root() / "Report.Pdf").string(), kEndTime, 1},
                                                   {(root() / "Report.Pdf").string(), kEndTime + 1'000'000, 1}});
  // A FIFO in the place of a database is refused, never waited on.
  fs::create_directories(profiles() / "Fifo");
  ASSERT_EQ(::mkfifo((profiles() / "Fifo" / "History").c_str(), 0600), 0);
  // The copies go to a folder of the test's own, to be seen removed.
  const tarvo::testing::ScopedEnv tmp("TMPDIR", copies().string());

  std::vector<std::string> copied;
  // Between the copy and its check: the private copy folder is the only
  // thing in $TMPDIR, and the changing profile's log grows.
  const auto after_copy = [&](const fs::path& history) {
    // The callback receives the path of the original History, so its parent folder names the
    // profile.
    copied.push_back(history.parent_path().filename().string());
    EXPECT_EQ(std::distance(fs::directory_iterator(copies()), fs::directory_iterator()), 1);
    if (history == changing) std::ofstream(changing.string() + "-wal", std::ios::app) << "more";
  };
  const ChromeDownloadSource source{profiles(), after_copy};
  // The empty last argument sets no limit on file extensions.
  const ChromeDownloadScan scan = chrome_downloads_read(source, std::vector<fs::path>{root()}, {});
  EXPECT_EQ(scan.profiles_read, 1u);
  std::vector<std::string> errors = scan.coverage_errors;
  // Folders are listed in no fixed order, so both the errors and the copied names are sorted
  // before they are compared.
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors, (std::vector<std::string>{
                        changing.string() + ": Chrome download database changed during snapshot; coverage incomplete",
                        (profiles() / "Fifo" / "History").string() + ": not a regular file"}));
  // notes.txt is missing because its only record is in the profile that changed: a doubtful copy
  // gives no evidence at all.
  ASSERT_EQ(scan.downloads.size(), 1u);
  const json& evidence = scan.downloads.at((root() / "Report.Pdf").string());
  // Two completed downloads of one file are both kept, the later one second.
  ASSERT_EQ(evidence.size(), 2u);
  EXPECT_EQ(evidence[1]["timestamp"], kEndUnixSeconds + 1);
  EXPECT_EQ(evidence[1]["profile"], "Steady");
  std::sort(copied.begin(), copied.end());
  // The FIFO is absent here, so it was turned away before any copying began.
  EXPECT_EQ(copied, (std::vector<std::string>{"Changing", "Steady"}));
  EXPECT_TRUE(fs::is_empty(copies()));

  // Left alone, the changing profile reads; only files with a listed
  // extension are taken from it and the other.
  const ChromeDownloadScan text_only = chrome_downloads_read(
      ChromeDownloadSource{profiles(), nullptr}, std::vector<fs::path>{root()}, std::vector<std::string>{"txt"});
  // Steady counts as read although its only file is a PDF and gives nothing for txt.
  EXPECT_EQ(text_only.profiles_read, 2u);
  ASSERT_EQ(text_only.downloads.size(), 1u);
  EXPECT_EQ(text_only.downloads.at((root() / "notes.txt").string())[0]["profile"], "Changing");
}

TEST_F(FileSearchDownloadsTest, ReadsDownloadsThatARunningBrowserHoldsOnlyInItsWriteAheadLog) {
  const fs::path history = profiles() / "Default" / "History";
  make_history(history, {});
  // The browser keeps its database open: what it wrote last is still in the
  // log next to the database, not in the database file.
  auto browser = store::Connection::open(history, SQLITE_OPEN_READWRITE);
  // Has to stay open until the scan is done: when the last connection closes, SQLite normally
  // moves the log into the database and deletes it.
  ASSERT_TRUE(browser);
  ASSERT_TRUE(browser->execute("PRAGMA journal_mode=WAL"));
  // Zero turns automatic checkpoints off, so the row inserted next stays in the log.
  ASSERT_TRUE(browser->execute("PRAGMA wal_autocheckpoint=0"));
  ASSERT_TRUE(browser->execute("INSERT INTO downloads(target_path, end_time, state) VALUES (?1, ?2, 1)",
                               (root() / "Report.Pdf").string(), kEndTime));
  ASSERT_TRUE(fs::exists(history.string() + "-wal"));
  const tarvo::testing::ScopedEnv tmp("TMPDIR", copies().string());

  const ChromeDownloadScan scan =
      chrome_downloads_read(ChromeDownloadSource{profiles(), nullptr}, std::vector<fs::path>{root()}, {});
  EXPECT_EQ(scan.coverage_errors, std::vector<std::string>{});
  EXPECT_EQ(scan.profiles_read, 1u);
  // The row can be found only if the log was copied together with the database.
  ASSERT_TRUE(scan.downloads.contains((root() / "Report.Pdf").string()));
  EXPECT_TRUE(fs::is_empty(copies()));
}

}  // namespace
}  // namespace tarvo::assistant
