#include "assistant/answer/output_text.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

TEST(CollectOutputText, AppendsOutputTextPartsDirectly) {
  std::string output = "before:";
  collect_output_text(output, json::parse(R"([
      {"type":"output_text","text":"Hello"},
      {"type":"refusal","refusal":"no"},
      {"type":"output_text","text":7},
      "output_text",
      {"type":"output_text","text":" world"}])"));
  EXPECT_EQ(output, "before:Hello world");
}

TEST(NextNormalizedExtension, SkipsWhatNormalisesToNothing) {
  const json values = json::parse(R"(["", "   ", ".", 12, " .DOCX ", "..Tar.GZ", "\u00a0pdf\u3000", "ÄB", null])");
  std::vector<std::string> extensions;
  auto next = values.begin();
  while (auto extension = next_normalized_extension(next, values.end())) extensions.push_back(*extension);
  EXPECT_EQ(extensions, (std::vector<std::string>{"docx", "tar.gz", "pdf", "Äb"}));
}

TEST(DirEntrySortKey, FoldersFirstThenByLowerCasedName) {
  tarvo::testing::TempDir dir;
  std::filesystem::create_directory(dir / "A");
  std::filesystem::create_directory(dir / "Zeta");
  for (const char* name : {"b.txt", "a.txt", "B2.txt"}) std::ofstream(dir / name) << "x";
  std::filesystem::create_directory_symlink(dir / "A", dir / "0-link");

  std::vector<std::filesystem::directory_entry> entries(std::filesystem::directory_iterator(dir.path()), {});
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return dir_entry_sort_key(a) < dir_entry_sort_key(b); });
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.path().filename());
  EXPECT_EQ(names, (std::vector<std::string>{"A", "Zeta", "0-link", "a.txt", "b.txt", "B2.txt"}));
  EXPECT_EQ(dir_entry_sort_key(std::filesystem::directory_entry(dir / "Zeta")),
            (std::pair<bool, std::string>{false, "zeta"}));
}

TEST(FailureTexts, FormatTheirValues) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {err_table_cell_location(0, 2, "merged cell overlaps"), "table row 1, column 3: merged cell overlaps"},
      {path_io_error_text("/docs/a.txt", "Permission denied (os error 13)"),
       "read failed for /docs/a.txt: Permission denied (os error 13)"},
      {format_store_error(store::StoreError::other("disk I/O error")), "written but audit failed: disk I/O error"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

}  // namespace
}  // namespace tarvo::assistant
