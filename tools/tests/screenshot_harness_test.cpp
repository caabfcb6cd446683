// Chat screenshots and the capture check as the front end sees them, with
// the harness capturing a private Xvfb of this test's own.

#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb.hpp"
#include "tests/support/harness_runner.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The replies in order: a result's JSON text, or "error " and the failure
// text; events left out.
std::vector<std::string> replies(const tarvo::testing::HarnessRun& run) {
  std::vector<std::string> out;
  for (const auto& line : run.lines) {
    const auto parsed = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << line;
    if (parsed.is_discarded() || parsed.contains("event")) continue;
    if (parsed.contains("reply")) {
      out.push_back(parsed["reply"].dump());
    } else {
      out.push_back("error " + parsed.value("error", line));
    }
  }
  return out;
}

TEST(ScreenshotHarness, OneCaptureAtATimeAndTheCheckIsRecordedForTheBuild) {
  auto display = tarvo::test::Xvfb::start();
  ASSERT_TRUE(display.has_value()) << display.error();
  tarvo::testing::TempDir home;
  tarvo::testing::HarnessProcess harness(home, "screenshots", {"DISPLAY=" + display->display()});
  ASSERT_TRUE(harness.started());
  // The first request's capture waits before it takes the picture, so the
  // second, sent without waiting for the first, finds it running.
  ASSERT_TRUE(harness.send(R"({"cmd":"desktop_capture_check_status"})"));
  ASSERT_TRUE(harness.send(R"({"cmd":"chat_capture_screenshot","nowait":true})"));
  ASSERT_TRUE(harness.send(R"({"cmd":"chat_capture_screenshot","window":"spotlight"})"));
  ASSERT_TRUE(harness.wait_for_output("content.png"));
  ASSERT_TRUE(harness.send(R"({"cmd":"desktop_verify_capture"})"));
  ASSERT_TRUE(harness.send(R"({"cmd":"desktop_capture_check_status"})"));
  const int status = harness.finish();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const tarvo::testing::HarnessRun run{.status = status, .lines = harness.lines()};

  auto answers = replies(run);
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers.front(), R"({"tested_for_build":false})");
  // The two screenshots answer in either order.
  std::vector<std::string> screenshots(answers.begin() + 1, answers.begin() + 3);
  std::ranges::sort(screenshots);
  EXPECT_EQ(screenshots[0], "error A screenshot is already being captured");
  // The other picture is a staged attachment named from the clock.
  const auto record = nlohmann::json::parse(screenshots[1], nullptr, false);
  ASSERT_TRUE(record.is_object()) << screenshots[1];
  const std::string name = record.value("name", "");
  EXPECT_TRUE(name.starts_with("screenshot-") && name.ends_with(".png")) << name;
  EXPECT_EQ(record["mime"], "image/png");
  EXPECT_EQ(record["path"],
            (home.path() / "state" / "tarvo" / "chat-attachments" / record.value("id", "") / "content.png").string());
  EXPECT_EQ(answers[3], "null");
  EXPECT_EQ(answers[4], R"({"tested_for_build":true})");
}

}  // namespace
