/*
 * Runs run_list_dir against real folders on disk and checks the JSON listing or the exact error
 * text it answers. The fixture builds a private folder, registers its subfolder w as the one
 * workspace root and leaves a file beside that root. Each test fills a folder under w, passes its
 * path in a JSON argument object with the store's connection, and reads the listing back. Between
 * them the tests cover limits and hidden names, order and the fields of an entry, and the
 * refusals.
 */
#include "assistant/chat/executors/list_dir_executor.hpp"
#include "assistant/tests/chat_store_fixture.hpp"
#include "tests/support/temp_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One workspace root w under a private folder, and a file outside it.
class ListDirTest : public testing::ChatStoreTest {
 protected:
  void SetUp() override {
    ChatStoreTest::SetUp();
    // Resolved first, so that no symbolic link in the temporary folder's own path remains in the
    // strings the tests compare. w() is built from base_, so this must also come before the first
    // use of w().
    base_ = fs::canonical(temp_.path());
    fs::create_directories(w());
    std::ofstream(base_ / "outside.txt") << "x";
    ASSERT_NO_FATAL_FAILURE(add_workspace_root(w()));
  }

  fs::path w() const { return base_ / "w"; }
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

  // The names in listing order. at() throws on a missing key, so a listing without entries or an
  // entry without a name fails the test instead of giving a shorter list.
  static std::vector<std::string> names(const json& listing) {
    std::vector<std::string> out;
    for (const json& entry : listing.at("entries")) out.push_back(entry.at("name").get<std::string>());
    return out;
  }

  tarvo::testing::TempDir temp_;
  fs::path base_;
};

TEST_F(ListDirTest, ABigFolderIsCountedWholeAndCutAtTheLimit) {
  const fs::path big = w() / "big";
  // A is the only visible folder, so it must lead the listing. .git and .env are the two hidden
  // entries, one a folder and one a file, which lifts the total from 250 to 252 when they are
  // included.
  fs::create_directories(big / "A");
  fs::create_directories(big / ".git");
  write(big / ".env", "SECRET=1");
  // Folder A and 249 files: 250 visible entries.
  for (int i = 0; i < 249; ++i) write(big / fmt::format("f{:03}.txt", i), "x");

  struct Case {
    const char* what;
    json extra;
    std::size_t shown;
    std::size_t total;
  };
  // A limit that is negative, fractional or a string counts as not given, so 200 entries come
  // back. Zero is a real limit: nothing is shown, but the total is still 250. A limit above the
  // count shows everything.
  const Case cases[] = {
      {"default limit", json::object(), 200, 250},
      {"negative limit is absent", json{{"limit", -5}}, 200, 250},
      {"fractional limit is absent", json{{"limit", 2.5}}, 200, 250},
      {"limit as a string is absent", json{{"limit", "3"}}, 200, 250},
      {"limit 0", json{{"limit", 0}}, 0, 250},
      {"limit above the count", json{{"limit", 1000}}, 250, 250},
      {"hidden entries included", json{{"include_hidden", true}, {"limit", 1000}}, 252, 252},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json arguments = c.extra;
    arguments["path"] = big.string();
    const auto listing = run_list_dir(connection(), arguments);
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_EQ(listing->at("shown"), c.shown);
    EXPECT_EQ(listing->at("total"), c.total);
    // Truncation follows from the two counts: limit 0 gives 0 < 250, so true, while limit 1000
    // gives 250 < 250, so false.
    EXPECT_EQ(listing->at("truncated"), c.shown < c.total);
    EXPECT_EQ(listing->at("entries").size(), c.shown);
    EXPECT_EQ(listing->at("dir"), big.string());
    const std::vector<std::string> listed = names(*listing);
    if (!listed.empty()) {
      // A total of 252 marks the case with hidden entries. There .git comes first, since it is a
      // folder and "." sorts before "a".
      EXPECT_EQ(listed.front(), c.total == 252 ? ".git" : "A");
    }
    const auto dot_entries =
        std::count(listed.begin(), listed.end(), ".env") + std::count(listed.begin(), listed.end(), ".git");
    // Counts both dot names together, so a hidden file and a hidden folder must appear or vanish
    // alike.
    EXPECT_EQ(dot_entries, c.total == 252 ? 2 : 0);
  }
}

TEST_F(ListDirTest, EntriesDescribeThemselvesNotTheirTargets) {
  const fs::path folder = w() / "mixed";
  // Folders first, each group by its lower-cased name: byte order would put
  // "B" before "alpha" and "B2.txt" before "a.txt".
  for (const char* name : {"B", "alpha", "Cee"}) fs::create_directories(folder / name);
  write(folder / "b.txt", "bb");
  write(folder / "B2.txt", "x");
  write(folder / "a.txt", "aaa");
  write(folder / "README", "1");
  write(folder / "readme", "2");
  // The byte 0xFF can't occur in UTF-8, and JSON text must be UTF-8, so the listing has to show
  // this name with U+FFFD in its place.
  write(folder / "bad\xff.txt", "x");
  write(folder / "old.txt", "x");
  // The link points at a folder, yet it is expected among the files and with type "file": the
  // entry is judged by itself.
  fs::create_directory_symlink(folder / "B", folder / "link");
  // Last written before 1970.
  const timespec old[2] = {{-86400, 0}, {-86400, 0}};
  // Sets the times to one day before the epoch, -86400 seconds. The listing is expected to give 0
  // for it, not a negative time.
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "old.txt").c_str(), old, 0), 0);

  const auto listing = run_list_dir(connection(), json{{"path", folder.string()}});
  ASSERT_TRUE(listing) << listing.error();
  const std::vector<std::string> listed = names(*listing);
  // README and readme have equal keys: the listing's order between them stands.
  const auto readme = std::find(listed.begin(), listed.end(), "README");
  const auto lower_readme = std::find(listed.begin(), listed.end(), "readme");
  ASSERT_NE(readme, listed.end());
  ASSERT_NE(lower_readme, listed.end());
  // Only their being neighbours is checked, in either order, because the order the file system
  // lists them in isn't fixed.
  EXPECT_EQ(std::abs(readme - lower_readme), 1);
  std::vector<std::string> without_readmes;
  for (const std::string& name : listed) {
    if (name != "README" && name != "readme") without_readmes.push_back(name);
  }
  // With lower-cased keys, "b.txt" comes before "b2.txt" because "." sorts before "2", and both
  // come before "bad" because "." and "2" sort before "a".
  EXPECT_EQ(without_readmes, (std::vector<std::string>{"alpha", "B", "Cee", "a.txt", "b.txt", "B2.txt",
                                                       "bad\uFFFD.txt", "link", "old.txt"}));

  for (const json& entry : listing->at("entries")) {
    const std::string name = entry.at("name");
    SCOPED_TRACE(name);
    const bool folder_entry = name == "B" || name == "alpha" || name == "Cee";
    EXPECT_EQ(entry.at("type"), folder_entry ? "dir" : "file");
    if (name == "a.txt") {
      EXPECT_EQ(entry.at("size"), 3);
      EXPECT_EQ(entry.at("path"), (folder / "a.txt").string());
      EXPECT_GT(entry.at("mtime").get<std::int64_t>(), 0);
    }
    if (name == "old.txt") {
      EXPECT_EQ(entry.at("mtime"), 0);
    }
    if (name == "bad\uFFFD.txt") {
      // The path carries the replacement character too, so it is text for display and doesn't name
      // the file on disk.
      EXPECT_EQ(entry.at("path"), (folder / "bad\uFFFD.txt").string());
    }
  }
}

TEST_F(ListDirTest, RefusesWhatIsNoListableFolderInsideTheRoots) {
  fs::create_directories(w() / "empty");
  write(w() / "notes.txt", "x");
  // The error text lists the roots as a JSON array of strings, here with the single root w.
  const std::string roots = "[\"" + w().string() + "\"]";
  struct Case {
    json arguments;
    std::string error;  // empty: an empty listing
  };
  // The parent of the root is refused although it exists, and a relative path is refused before
  // any root is named. A path that isn't a string, an absent path and arguments that aren't an
  // object all give the same "required" error.
  const Case cases[] = {
      {json{{"path", (w() / "empty").string()}}, ""},
      {json{{"path", (w() / "notes.txt").string()}},
       (w() / "notes.txt").string() + " is a file, not a directory. Use read_file."},
      {json{{"path", (w() / "gone").string()}}, "directory does not exist: " + (w() / "gone").string()},
      {json{{"path", "w/notes"}}, "path must be absolute (after `~` expansion). Got: w/notes"},
      {json{{"path", base_.string()}}, "path outside authorized roots: " + base_.string() + ". Roots: " + roots},
      {json{{"path", 5}}, "`path` required"},
      {json::object(), "`path` required"},
      {json::array(), "`path` required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    const auto listing = run_list_dir(connection(), c.arguments);
    if (c.error.empty()) {
      ASSERT_TRUE(listing) << listing.error();
      // Compares the whole object, so an extra or missing field fails too. An empty folder is a
      // success with zero counts, not an error.
      EXPECT_EQ(*listing, (json{{"dir", (w() / "empty").string()},
                                {"entries", json::array()},
                                {"shown", 0},
                                {"total", 0},
                                {"truncated", false}}));
    } else {
      ASSERT_FALSE(listing) << listing->dump();
      EXPECT_EQ(listing.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace tarvo::assistant
