// What a failed setup run reports: the outermost coded layer of its
// failure, with that layer's own message, else helper_unknown_error with the
// outermost text.

#include "shell-runtime/setup/run/setup_failure.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace tarvo::shell_runtime {
namespace {

TEST(SetupFailureReport, TakesTheOutermostCodedLayer) {
  // Used three ways below: bare, under a context, and flattened to text inside another failure's
  // message.
  const auto sid = setup_failure(SetupErrorCode::HelperSidResolveFailed, "resolve sandbox users group SID failed: X");
  // The report and the text are kept apart because they can differ: for the context "C" over a
  // coded failure, the text is "C" while the report carries the inner code and message.
  struct Case {
    const char* what;
    SetupError error;
    SetupErrorReport report;
    std::string text;
  };
  const Case cases[] = {
      {"a coded failure under a caller's context", SetupError::with_context("C", sid),
       {SetupErrorCode::HelperSidResolveFailed, "resolve sandbox users group SID failed: X"}, "C"},
      {"a bare coded failure", sid, {SetupErrorCode::HelperSidResolveFailed, "resolve sandbox users group SID failed: X"},
       "helper_sid_resolve_failed: resolve sandbox users group SID failed: X"},
      {"no code anywhere", SetupError::with_context("read ACL run had errors", SetupError("denied")),
       {SetupErrorCode::HelperUnknownError, "read ACL run had errors"}, "read ACL run had errors"},
      {"two codes",
       SetupError::with_context("outer", SetupError::with_context(
                                             "users", setup_failure(SetupErrorCode::HelperUserProvisionFailed, "p: " + sid.text()))),
       {SetupErrorCode::HelperUserProvisionFailed, "p: " + sid.text()}, "outer"},
  };
  for (const auto& c : cases) {
    // With two codes, "outer" and "users" carry none and are passed over, so
    // HelperUserProvisionFailed is taken. The SID failure is by then only words in that layer's
    // message, not a layer of its own.
    EXPECT_EQ(report_for_failure(c.error), c.report) << c.what;
    EXPECT_EQ(c.error.text(), c.text) << c.what;
  }
  // Where text() gives the outermost layer alone, full() joins them all with ": " and puts the
  // code's name before the coded layer's message.
  EXPECT_EQ(SetupError::with_context("C", sid).full(), "C: helper_sid_resolve_failed: resolve sandbox users group SID failed: X");
}

TEST(SetupFailureReport, IsWrittenWholeIntoTheSandboxFolder) {
  tarvo::testing::TempDir dir;
  // Neither "home" nor its .sandbox folder is made here, so the first write has to create both.
  const auto home = std::filesystem::canonical(dir.path()) / "home";
  // The quotes in the message make the JSON escaping count, both in writing and in reading back.
  const SetupErrorReport report{SetupErrorCode::HelperSandboxLockFailed, "lock sandbox dir \"x\""};
  ASSERT_TRUE(write_setup_error_report(home, report).has_value());
  std::ifstream in(home / ".sandbox" / "setup_error.json", std::ios::binary);
  // Stream buffer iterators skip no white space, so the comparison below covers the layout byte
  // for byte.
  const std::string file((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(file, setup_error_report_json(report));
  EXPECT_EQ(read_setup_error_report(file), report);

  std::filesystem::remove(home / ".sandbox" / "setup_error.json");
  // A folder under the report's name makes the final rename fail, and the error must reach the
  // caller with no further context over it.
  std::filesystem::create_directory(home / ".sandbox" / "setup_error.json");
  auto failed = write_setup_error_report(home, report);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().text().starts_with("replace output " + (home / ".sandbox" / "setup_error.json").string()));
}

}  // namespace
}  // namespace tarvo::shell_runtime
