/*
 * Runs whole searches against real files in a temporary folder and checks the JSON they return. A
 * call reads the authorized roots from the store, walks them, filters by name, size and time, then
 * sorts and cuts out one page; the tests check the listed files together with the counters and
 * flags that tell how complete the answer is. Three fixtures share the base one: a mixed folder
 * for walking and paging, and two that start with an empty root for the scan cap and for times.
 * Refusals are checked by calling file_search_run directly, because the search helper records an
 * error as a test failure.
 */
#include "assistant/chat/file_search/file_search_run.hpp"
#include "assistant/chat/executors/tool_executors.hpp"
#include "assistant/offer/tool_offer.hpp"
#include "assistant/tests/chat/file_search/file_search_fixture.hpp"
#include "platform/files/file_status.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::vector<std::string> names(const json& result) {
  std::vector<std::string> listed;
  // The order of the result is kept, so comparing with a list also checks the sorting.
  for (const json& file : result["files"]) listed.push_back(file["name"].get<std::string>());
  return listed;
}

// w/  Report.Pdf  .env  .git/HEAD.pdf  Shortcut.pdf -> Report.Pdf
//     notes.txt (a FIFO)  budget-0.txt .. budget-249.txt
class FileSearchWalkTest : public testing::FileSearchTest {
 protected:
  void SetUp() override {
    FileSearchTest::SetUp();
    // The 40 bytes set this file apart from the one-byte files around it, so a size range can pick
    // it out alone.
    make_file(root() / "Report.Pdf", 40);
    make_file(root() / ".env");
    make_file(root() / ".git" / "HEAD.pdf");
    fs::create_symlink(root() / "Report.Pdf", root() / "Shortcut.pdf");
    // Its name ends in .txt, so it can be left out only for its file type and not for its name.
    ASSERT_EQ(::mkfifo((root() / "notes.txt").c_str(), 0600), 0);
    // Rising modification times give newest-first order a known answer, and equal sizes make a
    // sort by size fall back to the path.
    for (int n = 0; n < 250; ++n) make_file(root() / ("budget-" + std::to_string(n) + ".txt"), 1, 1000 + n);
  }
};

TEST_F(FileSearchWalkTest, ListsRegularFilesOnceAndLeavesHiddenLinksAndFifosOut) {
  const json pdf = search(json{{"extensions", {" .PDF "}}});
  EXPECT_EQ(names(pdf), std::vector<std::string>{"Report.Pdf"});
  EXPECT_EQ(pdf["matched"], 1);
  EXPECT_EQ(pdf["files"][0]["path"], (root() / "Report.Pdf").string());
  // The extension is reported in lower case, while the path above keeps the spelling on disk.
  EXPECT_EQ(pdf["files"][0]["ext"], "pdf");
  EXPECT_EQ(pdf["files"][0]["size"], 40);
  EXPECT_EQ(pdf["files"][0]["time_status"], "not_requested");
  EXPECT_EQ(pdf["root"], root().string());
  EXPECT_EQ(pdf["walk_complete"], true);
  EXPECT_EQ(pdf["scope_complete"], true);

  // The pattern also fits Shortcut.pdf, so its absence shows that include_hidden does not bring
  // links in. HEAD.pdf appears because the hidden folder is now entered.
  const json hidden = search(json{{"name_regex", "^\\.env$|pdf$"}, {"include_hidden", true}, {"sort_by", "name"}});
  EXPECT_EQ(names(hidden), (std::vector<std::string>{".env", "HEAD.pdf", "Report.Pdf"}));

  // The FIFO passes the name filter but is never opened nor listed.
  const json notes = search(json{{"name_contains", "NOTES"}});
  EXPECT_EQ(notes["matched"], 0);
  // A name match that is not a regular file is neither counted as scanned nor reported as an
  // error.
  EXPECT_EQ(notes["scanned_files"], 0);
  EXPECT_EQ(notes["walk_errors"], 0);
}

TEST_F(FileSearchWalkTest, PagesTheSortedMatches) {
  const json first = search(json{{"name_contains", "budget"}, {"limit", 500}});
  EXPECT_EQ(first["matched"], 250);
  // The limit of 500 is lowered to 200, which leaves 50 of the 250 matches for the page at offset
  // 200.
  EXPECT_EQ(first["shown"], 200);
  EXPECT_EQ(first["next_offset"], 200);
  EXPECT_EQ(first["truncated"], true);
  EXPECT_EQ(first["metadata_coverage"]["providers"], json::array());
  EXPECT_EQ(first["walk_complete"], true);
  // A complete walk is not enough for a complete scope while matches remain on a later page.
  EXPECT_EQ(first["scope_complete"], false);
  // Newest first: budget-249 was modified last.
  EXPECT_EQ(first["files"][0]["name"], "budget-249.txt");

  struct Case {
    json arguments;
    int shown;
    // Held as JSON so that a row can expect either a number or null, null meaning that no page
    // follows.
    json next_offset;
    const char* first_name;
  };
  // Offset 200 in newest-first order lands on 249 - 200 = 49. By name, the last ten of the 250 are
  // budget-90 to budget-99, since digits are compared as text. The pattern fits budget-10 to
  // budget-19, all of one size, so the path decides and 10 leads. The size bounds are inclusive:
  // 40 bytes still passes a maximum of 40.
  const Case cases[] = {
      {{{"name_contains", "budget"}, {"offset", 200}, {"limit", 500}}, 50, nullptr, "budget-49.txt"},
      {{{"name_contains", "budget"}, {"offset", 250}}, 0, nullptr, nullptr},
      {{{"name_contains", "budget"}, {"offset", 240}, {"limit", 20}, {"sort_by", "name"}},
       10,
       nullptr,
       "budget-90.txt"},
      {{{"name_regex", "^BUDGET-1\\d\\."}, {"extensions", {"txt"}}, {"sort_by", "smallest"}},
       10,
       nullptr,
       "budget-10.txt"},
      {{{"min_size_bytes", 2}, {"max_size_bytes", 40}}, 1, nullptr, "Report.Pdf"},
  };
  for (const Case& c : cases) {
    const json result = search(c.arguments);
    EXPECT_EQ(result["shown"], c.shown) << c.arguments;
    EXPECT_EQ(result["next_offset"], c.next_offset) << c.arguments;
    EXPECT_EQ(result["truncated"], !c.next_offset.is_null()) << c.arguments;
    // The page past the end has no first entry, and its row carries a null name.
    if (c.first_name && !result["files"].empty()) {
      EXPECT_EQ(result["files"][0]["name"], c.first_name) << c.arguments;
    }
  }
}

TEST_F(FileSearchWalkTest, ReportsDepthPruningOfEvenAnEmptyFolder) {
  fs::create_directories(root() / "empty");
  make_file(root() / "a" / "b" / "deep.txt");
  const json shallow = search(json{{"name_contains", "deep"}, {"max_depth", 1}});
  EXPECT_EQ(shallow["matched"], 0);
  // The folders "empty" and "a" are both cut off at depth 1. The empty one counts too, and the
  // hidden .git does not.
  EXPECT_EQ(shallow["depth_pruned"], 2);
  EXPECT_EQ(shallow["walk_complete"], false);
  EXPECT_EQ(shallow["matched_is_lower_bound"], true);
  EXPECT_EQ(shallow["max_depth"], 1);

  // Files directly in the root are at depth 1, so a/b/deep.txt needs exactly 3.
  const json deep = search(json{{"name_contains", "deep"}, {"max_depth", 3}});
  EXPECT_EQ(names(deep), std::vector<std::string>{"deep.txt"});
  EXPECT_EQ(deep["depth_pruned"], 0);
}

TEST_F(FileSearchWalkTest, NoRootsEndsTheCallBeforeAnythingIsWalked) {
  ASSERT_TRUE(connection().execute("DELETE FROM roots"));
  const auto result = file_search_run(connection(), json::object());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No authorized roots; add a workspace folder before searching.");
  // With a root in place again, the call gets as far as refusing the arguments, and the reader's
  // error text comes back unchanged.
  add_root(root());
  const auto refused = file_search_run(connection(), json{{"time_field", "Modified"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid time_field");
}

TEST_F(FileSearchWalkTest, IsBoundAsTheReadOnlyExecutorOfItsCatalogueEntry) {
  EXPECT_TRUE(is_read_only_tool("find_files_on_disk"));
  // The executor is looked up by the tool's name and must give the same single match as a direct
  // search.
  const auto run = executor_handler("find_files_on_disk");
  const auto result = (*run)(connection(), json{{"extensions", {"pdf"}}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["matched"], 1);
}

TEST_F(FileSearchWalkTest, ShowsNamesThatAreNotUtf8AndWalksARootWhoseOwnNameIsHidden) {
  const fs::path hidden_root = base() / ".archive";
  // The byte 0xff cannot occur in UTF-8, and nlohmann::json by default throws when it writes such
  // a string. The result therefore shows the replacement character U+FFFD, the bytes EF BF BD, in
  // both name and path.
  make_file(hidden_root / "old\xff.pdf");
  add_root(hidden_root);
  const json result = search(json{{"extensions", {"pdf"}}, {"sort_by", "name"}});
  // With two roots there is no single folder to name, so root is null and roots lists both, here
  // in path order although .archive was added last.
  EXPECT_TRUE(result["root"].is_null());
  EXPECT_EQ(result["roots"], json::array({hidden_root.string(), root().string()}));
  // Sorting by name compares whole paths: .archive precedes w, so the old file comes first
  // although R sorts before o.
  EXPECT_EQ(names(result), (std::vector<std::string>{"old\xEF\xBF\xBD.pdf", "Report.Pdf"}));
  EXPECT_EQ(result["files"][0]["path"], (hidden_root / "old\xEF\xBF\xBD.pdf").string());
}

TEST_F(FileSearchWalkTest, APathNarrowsTheWalkAndAFileUnderTwoRootsIsListedOnce) {
  make_file(root() / "sub" / "inner.pdf");
  add_root(root() / "sub");
  const json both = search(json{{"extensions", {"pdf"}}, {"sort_by", "name"}});
  EXPECT_EQ(names(both), (std::vector<std::string>{"Report.Pdf", "inner.pdf"}));
  EXPECT_EQ(both["roots"], json::array({root().string(), (root() / "sub").string()}));
  // The inner file lies under both roots but is counted once, so the two matching files make 2 and
  // not 3.
  EXPECT_EQ(both["scanned_files"], 2);

  // The given path replaces the stored roots for this call, which leaves one folder and so fills
  // root again.
  const json narrowed = search(json{{"extensions", {"pdf"}}, {"path", (root() / "sub").string()}});
  EXPECT_EQ(names(narrowed), std::vector<std::string>{"inner.pdf"});
  EXPECT_EQ(narrowed["root"], (root() / "sub").string());
  EXPECT_EQ(narrowed["roots"], json::array({(root() / "sub").string()}));
}

class FileSearchScanCapTest : public testing::FileSearchTest {};

TEST_F(FileSearchScanCapTest, StopsTheWalkAfterTenThousandNameMatches) {
  // The loop includes 10000 and so makes 10001 matching files, one more than the cap.
  for (int n = 0; n <= 10000; ++n) make_file(root() / ("m" + std::to_string(n) + ".log"));
  make_file(root() / "other.txt");
  // The page limit of 1 does not stop the walk early: scanning and matching still run up to the
  // cap. Which file is missed depends on the order of the walk, so the checks below look at counts
  // and flags alone.
  const json result = search(json{{"extensions", {"log"}}, {"limit", 1}});
  EXPECT_EQ(result["scan_capped"], true);
  EXPECT_EQ(result["scanned_files"], 10000);
  EXPECT_EQ(result["matched"], 10000);
  EXPECT_EQ(result["walk_complete"], false);
  EXPECT_EQ(result["matched_is_lower_bound"], true);
  EXPECT_EQ(result["scope_complete"], false);
}

class FileSearchTimeTest : public testing::FileSearchTest {};

TEST_F(FileSearchTimeTest, JudgesFilesOnTheChosenTimeWithinTheLocalDay) {
  const tarvo::testing::ScopedEnv zone("TZ", "UTC");
  // 2024-05-01 in UTC: [1714521600, 1714608000).
  make_file(root() / "at-start.txt", 1, 1714521600);
  // These two files sit just outside the day: one exactly on its excluded end, the other one
  // second before its start.
  make_file(root() / "at-end.txt", 1, 1714608000);
  make_file(root() / "before.txt", 1, 1714521599);
  make_file(root() / "old.txt", 1, -10);

  const json day = search(json{{"day", "2024-05-01"}});
  EXPECT_EQ(names(day), std::vector<std::string>{"at-start.txt"});
  EXPECT_EQ(day["start_inclusive"], "2024-05-01T00:00:00+00:00");
  EXPECT_EQ(day["end_exclusive"], "2024-05-02T00:00:00+00:00");
  const json& evidence = day["files"][0]["time_evidence"];
  ASSERT_EQ(evidence.size(), 1u);
  EXPECT_EQ(evidence[0]["source"], "filesystem_modified");
  EXPECT_EQ(evidence[0]["time_utc"], "2024-05-01T00:00:00+00:00");
  // The file from before 1970 has no modification evidence.
  EXPECT_EQ(day["unknown_time_count"], 1);
  EXPECT_EQ(day["unknown_examples"],
            json::array({json{{"path", (root() / "old.txt").string()}, {"field", "modified"}, {"status", "unknown"}}}));

  // The real clock decides this day, so the checks cover the shape of the answer and not which
  // files match.
  const json today = search(json{{"day", "today"}});
  EXPECT_EQ(today["time_field"], "modified");
  EXPECT_EQ(today["metadata_coverage"]["time_field"], "modified");
  EXPECT_EQ(today["metadata_coverage"]["providers"], json::array({"filesystem metadata"}));
  EXPECT_TRUE(today["day"].is_string());
  EXPECT_TRUE(today["local_now"].get<std::string>().ends_with("+00:00"));

  // Without a window every file is listed, known or not; the one from
  // before 1970 has no mtime and comes last.
  const json all = search(json{{"time_field", "modified"}});
  EXPECT_EQ(all["matched"], 4);
  EXPECT_EQ(all["files"][3]["name"], "old.txt");
  EXPECT_TRUE(all["files"][3]["mtime"].is_null());
  EXPECT_EQ(all["files"][3]["time_status"], "unknown");
  EXPECT_EQ(all["files"][0]["time_status"], "known");
}

TEST_F(FileSearchTimeTest, CreatedIsTheBirthTimeOrUnknownNeverTheModificationTime) {
  make_file(root() / "made.txt", 1, 1000);
  // Whether a birth time exists depends on the platform and file system, so the test reads it
  // first and then checks the matching branch.
  const auto status = platform::read_file_status(root() / "made.txt");
  ASSERT_TRUE(status);
  const json result = search(json{{"time_field", "created"}});
  ASSERT_EQ(result["matched"], 1);
  const json& file = result["files"][0];
  EXPECT_EQ(result["metadata_coverage"]["providers"], json::array({"filesystem metadata"}));
  if (status->born) {
    // Birth times are recorded here: the evidence is the birth, not the
    // modification time set afterwards.
    ASSERT_EQ(file["time_evidence"].size(), 1u);
    EXPECT_EQ(file["time_evidence"][0]["source"], "filesystem_created");
    EXPECT_EQ(file["time_evidence"][0]["timestamp"], status->born->seconds);
    EXPECT_NE(file["time_evidence"][0]["timestamp"], 1000);
    EXPECT_EQ(file["time_status"], "known");
  } else {
    // With no birth time the evidence stays empty and the file is counted as unknown; the
    // modification time of 1000 must not stand in for it.
    EXPECT_EQ(file["time_evidence"], json::array());
    EXPECT_EQ(file["time_status"], "unknown");
    EXPECT_EQ(result["unknown_time_count"], 1);
    EXPECT_EQ(result["unknown_examples"][0]["field"], "created");
  }
}

TEST_F(FileSearchTimeTest, RefusesADayWithoutASingleLocalMidnight) {
  const tarvo::testing::ScopedEnv zone("TZ", "America/Sao_Paulo");
  // The root is present, so the refusal comes from the day itself, whose midnight was skipped by
  // the clock change.
  const auto result = file_search_run(connection(), json{{"day", "2018-11-04"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "ambiguous/missing local midnight");
}

}  // namespace
}  // namespace tarvo::assistant
