// The setup error codes and the report both setup programs share: every
// code by its two names, the four-line report file, and the code decoder's
// forms and refusals.

#include "shell-runtime/records/setup_error.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarvo::shell_runtime {
namespace {

// Goes through the codes by number, which works only while the enumerators run from 0 to
// kSetupErrorCodeCount - 1 without a gap. Each must survive writing and reading, message included.
TEST(SetupErrorRecords, EveryCodeReadsBackFromItsReport) {
  for (std::size_t i = 0; i < kSetupErrorCodeCount; ++i) {
    const auto code = static_cast<SetupErrorCode>(i);
    const SetupErrorReport report{code, "m"};
    auto read = read_setup_error_report(setup_error_report_json(report));
    ASSERT_TRUE(read.has_value()) << setup_error_code_name(code) << ": " << read.error().message();
    EXPECT_EQ(*read, report);
  }
  // A round trip cannot notice a misspelt name if writer and reader agree on it, so a few names
  // are also pinned as text.
  EXPECT_EQ(setup_error_code_name(SetupErrorCode::OrchestratorSandboxDirCreateFailed),
            "orchestrator_sandbox_dir_create_failed");
  EXPECT_EQ(setup_error_code_name(SetupErrorCode::HelperUnknownError), "helper_unknown_error");
  EXPECT_EQ(setup_error_code_debug_name(SetupErrorCode::HelperReadAclHelperSpawnFailed), "HelperReadAclHelperSpawnFailed");
  // Pins the number too: a code inserted before this one would shift it.
  EXPECT_EQ(static_cast<int>(SetupErrorCode::HelperRequestArgsFailed), 9);
}

TEST(SetupErrorRecords, TheReportFileHasFourLines) {
  const std::string file = setup_error_report_json({SetupErrorCode::HelperLogFailed, "a \"q\" \\ b\nc"});
  EXPECT_EQ(file, "{\n  \"code\": \"helper_log_failed\",\n  \"message\": \"a \\\"q\\\" \\\\ b\\nc\"\n}");
  // Three newlines part four lines, with none after the closing brace; the newline inside the
  // message is written as an escape and so does not count.
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 3);
  const SetupFailure failure{SetupErrorCode::HelperLogFailed, "failed to write setup log line: disk \"full\""};
  EXPECT_EQ(failure.text(), "helper_log_failed: failed to write setup log line: disk \"full\"");
  EXPECT_EQ(failure.debug_text(),
            "SetupFailure { code: HelperLogFailed, message: \"failed to write setup log line: disk \\\"full\\\"\" }");
}

TEST(SetupErrorRecords, CodeDecoderFormsAndRefusals) {
  struct Case {
    std::string text;
    std::optional<SetupErrorCode> code;
    std::string error_start;
  };
  // A code is read from its exact lower-case name, or from an object with that name as its single
  // key and null as its value. A number is refused, unlike a runner message's type, which may be
  // an index. The unknown field is ignored; a missing or repeated one is refused.
  const Case cases[] = {
      {"{\"code\":\"helper_sid_resolve_failed\",\"message\":\"x\",\"extra\":1}", SetupErrorCode::HelperSidResolveFailed, ""},
      {"{\"code\":{\"helper_log_failed\":null},\"message\":\"x\"}", SetupErrorCode::HelperLogFailed, ""},
      {"{\"code\":\"helper_nope\",\"message\":\"x\"}", std::nullopt,
       "unknown variant `helper_nope`, expected one of `orchestrator_sandbox_dir_create_failed`, "
       "`orchestrator_elevation_check_failed`"},
      {"{\"code\":\"Helper_Log_Failed\",\"message\":\"x\"}", std::nullopt, "unknown variant `Helper_Log_Failed`"},
      {"{\"code\":{\"helper_log_failed\":1},\"message\":\"x\"}", std::nullopt, "invalid type"},
      {"{\"code\":{\"helper_log_failed\":null,\"x\":null},\"message\":\"x\"}", std::nullopt, ""},
      {"{\"code\":7,\"message\":\"x\"}", std::nullopt, "invalid type: integer `7`"},
      {"{\"code\":\"helper_log_failed\"}", std::nullopt, "missing field `message`"},
      {"{\"code\":\"helper_log_failed\",\"code\":\"helper_log_failed\",\"message\":\"x\"}", std::nullopt,
       "duplicate field `code`"},
  };
  for (const auto& c : cases) {
    auto read = read_setup_error_report(c.text);
    if (c.code) {
      ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().message();
      EXPECT_EQ(read->code, *c.code) << c.text;
      continue;
    }
    ASSERT_FALSE(read.has_value()) << c.text;
    // Only the start is compared, so the rest of the text, such as the remaining names in the
    // list, is not pinned.
    EXPECT_TRUE(read.error().message().starts_with(c.error_start)) << c.text << ": " << read.error().message();
  }
}

}  // namespace
}  // namespace tarvo::shell_runtime
