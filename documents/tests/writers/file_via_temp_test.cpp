// Writing through a temporary file: new files, replacement, and refusals
// that leave the old file and no temporary file behind.

#include "documents/writers/file_via_temp.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;

// Counts the direct children of the folder only, so a nested folder counts as one entry. Names
// starting with a dot are listed too, which lets a leftover temporary file show up in the count.
std::size_t entries(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(FileViaTemp, PlacesReplacesOrRefuses) {
  tarvo::testing::TempDir dir;
  { std::ofstream(dir / "old.png") << "old"; }
  struct Case {
    const char* name;
    bool replace;
    std::string error_prefix;  // empty: written
    const char* content_after;
  };
  // The cases share one folder and run in order. The second finds old.png in place with replace
  // off, so the refusal must leave its "old" text, while the third needs two folders that do not
  // exist yet.
  const Case cases[] = {
      {"new.png", false, "", "bytes"},
      {"old.png", false, std::string(kPersistFailedPrefix) + "File exists", "old"},
      {"nested/deeper/made.png", false, "", "bytes"},
  };
  for (const Case& c : cases) {
    const auto written = write_file_via_temp(dir / c.name, "bytes", c.replace);
    if (c.error_prefix.empty()) {
      // The message is built only when the check fails, so error() is not called on a successful
      // result.
      EXPECT_TRUE(written) << c.name << ": " << written.error();
    } else {
      ASSERT_FALSE(written) << c.name;
      EXPECT_TRUE(written.error().starts_with(c.error_prefix)) << written.error();
    }
    EXPECT_EQ(tarvo::testing::read_file(dir / c.name), c.content_after) << c.name;
  }
  ASSERT_TRUE(write_file_via_temp(dir / "old.png", "new", true));
  EXPECT_EQ(tarvo::testing::read_file(dir / "old.png"), "new");
  EXPECT_EQ(entries(dir.path()), 3u);  // new.png, old.png, nested; no temporary file
  EXPECT_EQ(entries(dir / "nested/deeper"), 1u);
  // Neither an empty path nor the root names a file inside a folder, and both get the same
  // refusal.
  EXPECT_EQ(write_file_via_temp("", "x", true).error(), kDestinationNeedsDirectory);
  EXPECT_EQ(write_file_via_temp("/", "x", true).error(), kDestinationNeedsDirectory);
}

}  // namespace
}  // namespace tarvo::documents
