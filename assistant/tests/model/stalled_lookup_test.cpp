// A stop must end a model request even while its name lookup hangs: the
// request is dropped at once, and libcurl's lookup thread is left to finish
// by itself instead of being waited for.

#include "assistant/tests/model/stalled_lookup.hpp"
#include "tests/support/child_program.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <vector>

namespace tarvo::assistant {
namespace {

using namespace std::chrono_literals;

TEST(StalledNameLookup, AStopReturnsCancelledWithoutWaitingForTheLookup) {
  tarvo::testing::TempDir folder;
  const auto run = tarvo::testing::run_child_program(TARVO_STALLED_LOOKUP_CHILD, {}, folder, 60s);
  ASSERT_TRUE(tarvo::testing::exited_cleanly(run)) << run.status << " " << run.output;
  const auto report = nlohmann::json::parse(run.output, nullptr, false);
  ASSERT_TRUE(report.is_object() && report["attempts"].size() == testing::kStalledLookupAttempts) << run.output;
  std::vector<long> delays;
  for (const auto& attempt : report["attempts"]) {
    EXPECT_EQ(attempt["lookup_started"], true) << attempt;
    EXPECT_EQ(attempt["outcome"], "cancelled") << attempt;
    ASSERT_TRUE(attempt.contains("stop_to_return_ms")) << attempt;
    delays.push_back(attempt["stop_to_return_ms"].get<long>());
    // Waiting for the lookup would take its whole stall, every time.
    EXPECT_LT(delays.back(), 1000) << attempt;
  }
  std::sort(delays.begin(), delays.end());
  EXPECT_LT(delays[delays.size() / 2], 50) << run.output;
}

}  // namespace
}  // namespace tarvo::assistant
