// Bodies the model client reads are bounded while they are read: an endless
// error body is cut at its cap and marked, and an event-stream line without
// end is a read error, in both cases without memory growing with the answer.

#include "assistant/stream/event_stream_reader.hpp"
#include "assistant/stream/response_body_reader.hpp"
#include "tests/support/child_program.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>

namespace tarvo::assistant {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kPeakGrowthLimitKib = 16 * 1024;

nlohmann::json run_caps_child(const std::string& mode) {
  tarvo::testing::TempDir folder;
  const auto run = tarvo::testing::run_child_program(TARVO_BODY_CAPS_CHILD, {mode}, folder, 120s);
  EXPECT_TRUE(tarvo::testing::exited_cleanly(run)) << run.status << " " << run.output;
  auto report = nlohmann::json::parse(run.output, nullptr, false);
  EXPECT_TRUE(report.is_object()) << run.output;
  return report.is_object() ? report : nlohmann::json::object();
}

TEST(BodyCaps, AnEndlessErrorBodyIsCutAndMarked) {
  const auto report = run_caps_child("error-body");
  EXPECT_EQ(report.value("status", 0), 503) << report;
  ASSERT_EQ(report.value("outcome", ""), "text") << report;
  EXPECT_EQ(report.value("text_bytes", std::size_t{0}), kBodyTextLimit + kBodyCutMark.size()) << report;
  EXPECT_EQ(report.value("cut_marked", false), true) << report;
  EXPECT_LT(report.value("peak_growth_kib", ~std::uint64_t{0}), kPeakGrowthLimitKib) << report;
}

TEST(BodyCaps, AnEventStreamLineWithoutEndIsAReadError) {
  const auto report = run_caps_child("event-stream");
  EXPECT_EQ(report.value("status", 0), 200) << report;
  ASSERT_EQ(report.value("outcome", ""), "error") << report;
  EXPECT_EQ(report.value("error", ""), "stream read: " + std::string(kStreamLineTooLong)) << report;
  EXPECT_LT(report.value("peak_growth_kib", ~std::uint64_t{0}), kPeakGrowthLimitKib) << report;
}

}  // namespace
}  // namespace tarvo::assistant
