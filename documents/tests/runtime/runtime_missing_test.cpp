// This machine with LibreOffice hidden (its program folder an empty tmpfs in
// a mount namespace of the test's own, so /usr/bin/soffice leads nowhere):
// the runtime status still finds the system's font configuration, every
// job that needs LibreOffice fails with a text that names it, its install
// command and what still works, and Markdown without pictures still becomes
// a PDF.

#include "documents/office/workbook_delimited.hpp"
#include "documents/runtime/runtime_locator.hpp"
#include "documents/runtime/runtime_missing.hpp"
#include "documents/runtime/runtime_status.hpp"
#include "documents/verification/verification_gate.hpp"
#include "documents/writers/document_file_writer.hpp"

#include "common/config_env.hpp"
#include "platform/process/child_process.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Run by the test below inside the namespace; writes what it saw.
TEST(RuntimeMissingChild, RecordsWhatEachJobSays) {
  const char* folder = std::getenv("RUNTIME_MISSING_FOLDER");
  if (folder == nullptr) GTEST_SKIP() << "run only by LibreOfficeHiddenFromThisMachine";
  common::ConfigEnv::instance().reset_for_tests({});
  const fs::path dir(folder);
  const std::vector<std::string> roots = {dir.string()};
  json seen;
  seen["runtime"] = runtime_status_json(document_runtime_resolve());
  auto picture = write_document_file(dir / "picture.pdf", "# Chart\n\n![chart](chart.png)\n", roots);
  seen["picture_pdf"] = picture ? "written" : picture.error();
  auto prose = write_document_file(dir / "prose.pdf", "# Notes\n\nPlain **words**.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n",
                                   roots);
  seen["prose_pdf"] = prose ? "written" : prose.error();
  auto docx = write_document_file(dir / "notes.docx", "# Notes\n\nPlain words.\n", roots);
  seen["docx"] = docx ? "written" : docx.error();
  auto office_pdf = convert_office_to_pdf(dir / "notes.docx", dir / "notes.pdf");
  seen["office_pdf"] = office_pdf ? "written" : office_pdf.error();
  auto csv = workbook_first_sheet_delimited(dir / "notes.docx", ',');
  seen["csv"] = csv ? "written" : csv.error();
  auto verified = verify_document_run(dir / "notes.docx");
  seen["verify"] = verified ? verified->message : verified.error();
  std::ofstream(dir / "seen.json") << seen.dump();
}

TEST(RuntimeMissing, LibreOfficeHiddenFromThisMachine) {
  tarvo::testing::TempDir dir;
  auto run = platform::run_child_process(
      {"/usr/bin/bwrap",
       {"--dev-bind", "/", "/", "--tmpfs", "/usr/lib/libreoffice", fs::read_symlink("/proc/self/exe").string(),
        "--gtest_filter=RuntimeMissingChild.RecordsWhatEachJobSays"},
       // The check's run folder goes to a state folder of the test's own.
       platform::child_environment(
           {{"RUNTIME_MISSING_FOLDER", dir.path().string()}, {"XDG_STATE_HOME", (dir / "state").string()}}),
       std::chrono::seconds(120)});
  ASSERT_TRUE(run && run->succeeded()) << (run ? run->stdout_bytes + run->stderr_bytes : run.error());
  const json seen = json::parse(tarvo::testing::read_file(dir / "seen.json"));
  EXPECT_EQ(seen["runtime"]["soffice"], nullptr);
  EXPECT_EQ(seen["runtime"]["fontconfig"], "/etc/fonts/fonts.conf") << seen["runtime"];
  EXPECT_EQ(seen["prose_pdf"], "written");
  EXPECT_EQ(seen["docx"], "written");
  for (const char* job : {"picture_pdf", "office_pdf", "csv"}) {
    const std::string said = seen[job].get<std::string>();
    EXPECT_NE(said.find("needs LibreOffice, which is not installed on this machine"), std::string::npos) << job << said;
    EXPECT_NE(said.find(kLibreOfficeInstallCommand), std::string::npos) << job << said;
    EXPECT_NE(said.find(kWithoutLibreOffice), std::string::npos) << job << said;
  }
  EXPECT_NE(seen["verify"].get<std::string>().find(kLibreOfficeInstallCommand), std::string::npos) << seen["verify"];
  EXPECT_FALSE(fs::exists(dir / "picture.pdf"));
  EXPECT_TRUE(tarvo::testing::read_file(dir / "prose.pdf").starts_with("%PDF"));
}

}  // namespace
}  // namespace tarvo::documents
