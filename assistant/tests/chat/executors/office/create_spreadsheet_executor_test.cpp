// create_spreadsheet against a real store: what it refuses, and a written
// workbook that is indexed at once and recorded in the audit log.

#include "assistant/chat/executors/office/create_spreadsheet_executor.hpp"
#include "assistant/tests/chat_store_fixture.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Two adjacent raw literals that join into one JSON text: a sheet "Sales" with a header row and
// one data row. The checks below lean on its content: the write must report one sheet, and the
// word "Quarter" is what the index is searched for.
const json kWorkbook = json::parse(
    R"({"sheets":[{"name":"Sales","rows":[[{"type":"text","value":"Quarter"},{"type":"text","value":"Total"}],)"
    R"([{"type":"text","value":"Q1"},{"type":"number","value":12}]]}]})");

using CreateSpreadsheet = testing::ChatRootTest;

TEST_F(CreateSpreadsheet, RefusesWhatItCannotWrite) {
  std::ofstream(root_ / "old.xlsx") << "x";
  struct Case {
    json arguments;
    std::string error;
  };
  // The string "true" does not count as consent to overwrite: the fourth case gets the same
  // refusal as the third, which passes no flag. Only the boolean used in the next test replaces a
  // file.
  const Case cases[] = {
      {{{"workbook", kWorkbook}}, "path required"},
      {{{"path", (root_ / "report.csv").string()}, {"workbook", kWorkbook}}, "destination must be .xlsx"},
      {{{"path", (root_ / "old.xlsx").string()}, {"workbook", kWorkbook}}, "target exists; pass overwrite=true"},
      {{{"path", (root_ / "old.xlsx").string()}, {"workbook", kWorkbook}, {"overwrite", "true"}},
       "target exists; pass overwrite=true"},
      {{{"path", (root_ / "new.xlsx").string()}}, "workbook required"},
      {{{"path", (root_ / "new.xlsx").string()}, {"workbook", "x"}},
       "workbook spec: invalid type: string \"x\", expected struct WorkbookSpec"},
  };
  for (const Case& c : cases) {
    auto result = run_create_spreadsheet(connection(), c.arguments);
    ASSERT_FALSE(result) << c.arguments.dump();
    EXPECT_EQ(result.error(), c.error) << c.arguments.dump();
  }
  // The last two cases name new.xlsx and fail on the workbook argument, so its absence shows that
  // a refusal leaves no half-made file behind.
  EXPECT_FALSE(fs::exists(root_ / "new.xlsx"));
}

TEST_F(CreateSpreadsheet, WritesIndexesAndAuditsTheWorkbook) {
  // The upper-case ending must pass the .xlsx check, and the path must come back spelled as it was
  // given.
  const fs::path destination = root_ / "reports/Report.XLSX";
  auto result = run_create_spreadsheet(connection(), {{"path", destination.string()}, {"workbook", kWorkbook}});
  ASSERT_TRUE(result) << result.error();
  // The whole object is compared, so an extra or missing key fails as well as a wrong value. The
  // size is read from the disk rather than written here as a number.
  EXPECT_EQ(*result, (json{{"artifacts", {destination.string()}},
                           {"bytes", fs::file_size(destination)},
                           {"document_qa_required", true},
                           {"indexed", true},
                           {"path", destination.string()},
                           {"sheets", 1}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE path = '" + destination.string() + "'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM files_ext WHERE body LIKE '%Quarter%'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE kind = 'file_mutation' AND detail_json LIKE "
                  "'%\"operation\":\"create_spreadsheet\"%'"),
            1);
  // Writing the same path again must leave one row in files, not add a second.
  auto again = run_create_spreadsheet(connection(),
                                      {{"path", destination.string()}, {"workbook", kWorkbook}, {"overwrite", true}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE path = '" + destination.string() + "'"), 1);
}

}  // namespace
}  // namespace tarvo::assistant
