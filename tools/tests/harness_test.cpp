/*
 * Feeds fixed scripts to the harness through run_harness and compares the printed replies word for
 * word. Each test has a fresh temporary home, checks for a normal exit first, and then drops event
 * lines, which may fall between replies. Since replies are compared as text, the order of their
 * members counts as well as the values.
 */
#include "tests/support/temp_dir.hpp"
#include "tests/support/harness_runner.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using tarvo::testing::run_harness;

TEST(Harness, PrintsOneLinePerReplyInInputOrder) {
  tarvo::testing::TempDir home;
  const auto run = run_harness(home,
                               "{\"cmd\":\"version\"}\n"
                               "{\"cmd\":\"Version\"}\n"
                               "\n"
                               "{\"cmd\":\"computer_use_confirm\",\"args\":{\"approve\":true,\"requestId\":-1}}\n"
                               "{\"cmd\":\"list_workspaces\",\"window\":\"spotlight\"}\n"
                               "not json\n");
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);

  std::vector<std::string> replies;
  for (const auto& line : run.lines) {
    // With exceptions off, bad JSON comes back as a discarded value, so the check below can print
    // the line at fault.
    const auto parsed = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << line;
    if (!parsed.contains("event")) replies.push_back(line);
  }
  const std::vector<std::string> expected = {
      R"({"cmd":"version","reply":"0.1.13"})",
      R"({"cmd":"Version","error":"Command Version not found"})",
      R"({"cmd":"computer_use_confirm","error":"invalid args `requestId` for command `computer_use_confirm`: )"
      R"(invalid value: integer `-1`, expected u64"})",
      R"({"cmd":"list_workspaces","reply":[]})",
      R"({"line":6,"harness_error":"expected ident at line 1 column 2"})",
  };
  EXPECT_EQ(replies, expected);
  // The store was made where the data folder says.
  EXPECT_TRUE(std::filesystem::exists(home / "data" / "tarvo" / "tarvo.db"));
}

TEST(Harness, RecordArgumentsAreReadInTheOrderWritten) {
  tarvo::testing::TempDir home;
  const auto run = run_harness(
      home,
      "{\"cmd\":\"chat_list_conversations_page\",\"args\":{\"cursor\":{\"updated_at\":\"a\",\"id\":\"b\"}}}\n"
      "{\"cmd\":\"chat_list_conversations_page\",\"args\":{\"cursor\":{\"id\":\"b\",\"updated_at\":\"a\"}}}\n");
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  std::vector<std::string> replies;
  for (const auto& line : run.lines) {
    if (line.find("\"event\"") == std::string::npos) replies.push_back(line);
  }
  // Both scripts hold the same two strings, and the error names the one written first, "a" and
  // then "b". Sorting the members by name before reading them would make the two replies equal.
  const std::vector<std::string> expected = {
      R"({"cmd":"chat_list_conversations_page","error":"invalid args `cursor` for command )"
      R"(`chat_list_conversations_page`: invalid type: string \"a\", expected i64"})",
      R"({"cmd":"chat_list_conversations_page","error":"invalid args `cursor` for command )"
      R"(`chat_list_conversations_page`: invalid type: string \"b\", expected i64"})",
  };
  EXPECT_EQ(replies, expected);
}

}  // namespace
