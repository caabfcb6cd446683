/*
 * Drives the per-workspace progress registry through its update functions and compares the
 * snapshots that the status command is built from. Stage updates, scan counts and job reports all
 * write to one shared entry per workspace name, so the tests mostly check which fields one writer
 * resets and which it must leave alone. Scans are counted through guards that end their scan when
 * destroyed. The last test follows an entry through to the JSON text of the status.
 */
#include "desktop/background/progress.hpp"

#include "desktop/commands/workspace/index_commands.hpp"
#include "desktop/operations/shared_operations.hpp"
#include "desktop/state/app_state.hpp"
#include "desktop/tests/commands/dispatch_fixture.hpp"

#include "common/json/json_writer.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tarvo::desktop {
namespace {

IndexProgress with_stage(std::string stage) {
  IndexProgress progress;
  progress.stage = std::move(stage);
  return progress;
}

TEST(Progress, UnknownKeysReadAsPendingAndFirstWritesLeaveTheStageEmpty) {
  auto registry = std::make_shared<ProgressRegistry>();
  EXPECT_EQ(automatic_index_status_snapshot(*registry, "Research"), with_stage("pending"));

  // The first write creates the entry with an empty stage, so pending is what a missing key reads
  // as, not a default stored in new entries.
  update_scan_progress(*registry, "Research", 12);
  IndexProgress expected;
  expected.scanned = 12;
  EXPECT_EQ(automatic_index_status_snapshot(*registry, "Research"), expected);
}

TEST(Progress, ANewStageClearsTheCountsOfTheOldOne) {
  auto registry = std::make_shared<ProgressRegistry>();
  AppState* no_state = nullptr;
  report_job_progress(no_state, "Research", "embedding", 3, 10, 1);  // nobody to record it

  update_index_progress(*registry, "Research", "checking");
  {
    // The counts are set directly under the lock, and the block gives the lock back before the
    // next update needs it.
    auto entries = registry->lock();
    IndexProgress& entry = (**entries)["Research"];
    entry.processed = 4;
    entry.total = 9;
    entry.errors = 2;
    entry.unavailable = 5;
  }
  // Repeating the current stage is not a change, so 4 of 9 processed and 2 errors survive.
  update_index_progress(*registry, "Research", "checking");
  auto same = automatic_index_status_snapshot(*registry, "Research");
  EXPECT_EQ(same.processed, 4u);
  EXPECT_EQ(same.total, 9u);
  EXPECT_EQ(same.errors, 2u);

  // Moving from checking to ready drops processed and total to no value and errors to 0. The
  // unavailable count of 5 stays, as it does not belong to a single stage.
  update_index_progress(*registry, "Research", "ready");
  auto changed = automatic_index_status_snapshot(*registry, "Research");
  EXPECT_EQ(changed.stage, "ready");
  EXPECT_EQ(changed.processed, std::nullopt);
  EXPECT_EQ(changed.total, std::nullopt);
  EXPECT_EQ(changed.errors, 0u);
  EXPECT_EQ(changed.unavailable, 5u);
}

TEST(Progress, OverlappingScansOfOneWorkspaceAreCountedTogether) {
  auto registry = std::make_shared<ProgressRegistry>();
  update_scan_progress(*registry, "Research", 40);
  // The guards sit in optionals so that reset() can end each scan at a chosen point.
  std::optional<ScanProgressGuard> first = begin_scan_progress(registry, "Research");
  EXPECT_EQ(automatic_index_status_snapshot(*registry, "Research").scanned, 0u);
  update_scan_progress(*registry, "Research", 7);
  // Only the first of several overlapping scans restarts the count: 40 went to 0 when it began,
  // but the 7 counted since then stays when the second one joins.
  std::optional<ScanProgressGuard> second = begin_scan_progress(registry, "Research");
  EXPECT_EQ(automatic_index_status_snapshot(*registry, "Research").scanned, 7u);

  first.reset();
  auto one_left = automatic_index_status_snapshot(*registry, "Research");
  EXPECT_TRUE(one_left.scan_active);
  EXPECT_EQ(one_left.active_scans, 1u);

  second.reset();
  auto done = automatic_index_status_snapshot(*registry, "Research");
  EXPECT_FALSE(done.scan_active);
  EXPECT_EQ(done.active_scans, 0u);
  // Ending the last scan keeps its total, so the 7 can still be read afterwards.
  EXPECT_EQ(done.scanned, 7u);

  // An end without its begin, and one for a key never written, change nothing.
  ScanProgressGuard stray(registry, "Research");
  // A guard built by hand skips begin_scan_progress, so active_scans is already 0 when this end
  // arrives and has to stay there.
  end_scan_progress(stray);
  ScanProgressGuard unknown(registry, "Other");
  end_scan_progress(unknown);
  EXPECT_EQ(automatic_index_status_snapshot(*registry, "Research").active_scans, 0u);
  // Still pending means that the end did not add an entry with an empty stage for this key.
  EXPECT_EQ(automatic_index_status_snapshot(*registry, "Other"), with_stage("pending"));
}

// A scan may change what a settled workspace holds: once the last scan
// ends, its documents read as waiting, not as up to date.
TEST(Progress, TheEndOfAScanLeavesNoSettledWorkspaceUpToDate) {
  struct Case {
    const char* stage;
    const char* after;
  };
  // Only ready and limited count as settled and fall back to pending. Stages of unfinished work,
  // such as metadata and retrying, are kept.
  const Case cases[] = {{"ready", "pending"}, {"limited", "pending"}, {"metadata", "metadata"}, {"retrying", "retrying"}};
  for (const Case& c : cases) {
    auto registry = std::make_shared<ProgressRegistry>();
    update_index_progress(*registry, "Research", c.stage);
    std::optional<ScanProgressGuard> first = begin_scan_progress(registry, "Research");
    std::optional<ScanProgressGuard> second = begin_scan_progress(registry, "Research");
    // This takes the active scans from 2 to 1, and the stage may change only when they reach 0.
    first.reset();
    EXPECT_EQ(automatic_index_status_snapshot(*registry, "Research").stage, c.stage) << "a scan still runs";
    second.reset();
    const IndexProgress done = automatic_index_status_snapshot(*registry, "Research");
    EXPECT_EQ(done.stage, c.after) << c.stage;
    EXPECT_FALSE(done.scan_active);
  }
}

TEST(Progress, RecoveryCountsOfTheJobsAddUp) {
  auto registry = std::make_shared<ProgressRegistry>();
  // The metadata count replaces the stored value while the embedding count is added to it, so the
  // order matters: 0, then 3 and 4 more make 7, and the later 2 replaces the 7.
  update_doc_meta_progress(*registry, "Research", 0);
  update_embed_progress(*registry, "Research", 3);
  update_embed_progress(*registry, "Research", 4);
  EXPECT_EQ(automatic_index_status_snapshot(*registry, "Research").recovery_pending, 7u);
  update_doc_meta_progress(*registry, "Research", 2);
  EXPECT_EQ(automatic_index_status_snapshot(*registry, "Research").recovery_pending, 2u);
}

TEST(Progress, APoisonedRegistryKeepsItsEntriesAndAnswersNeutrally) {
  auto registry = std::make_shared<ProgressRegistry>();
  update_index_progress(*registry, "Research", "checking");
  try {
    // Unwinding destroys this guard while the exception is in flight, which poisons the registry.
    auto held = registry->lock();
    throw std::runtime_error("worker failed");
  } catch (const std::runtime_error&) {
  }
  // With the registry poisoned, this update and the scan after it are dropped without an error
  // reaching the caller.
  update_index_progress(*registry, "Research", "ready");
  { ScanProgressGuard scan = begin_scan_progress(registry, "Research"); }
  EXPECT_EQ(automatic_index_status_snapshot(*registry, "Research"), with_stage("pending"));
  // Reading past the poison shows the entry as it was before the failure: the stage is still
  // checking and no scan was counted.
  EXPECT_EQ((*registry->lock_ignoring_poison())["Research"], with_stage("checking"));
}

TEST(Progress, JobReportsClampProcessedToTotal) {
  testing::DispatchFixture fixture;
  AppState& state = fixture.state();
  update_scan_progress(*state.progress, "Research", 5);
  // 12 processed of 10 is stored as 10 of 10. The new stage leaves the 5 scanned files in place.
  report_job_progress(&state, "Research", "embedding", 12, 10, 1);
  // A job without a workspace has no entry to write to, so the registry still holds one entry at
  // the end.
  report_job_progress(&state, std::nullopt, "embedding", 1, 1, 0);

  IndexProgress expected = with_stage("embedding");
  expected.processed = 10;
  expected.total = 10;
  expected.errors = 1;
  expected.scanned = 5;
  EXPECT_EQ(automatic_index_status_snapshot(*state.progress, "Research"), expected);
  EXPECT_EQ(state.progress->lock_ignoring_poison()->size(), 1u);
}

TEST(Progress, IndexStatusWaitsForAVerifiedAccount) {
  auto registry = std::make_shared<ProgressRegistry>();
  update_index_progress(*registry, "Research", "limited");
  (*registry->lock_ignoring_poison())["Research"].unavailable = 3;
  update_unavailable_reason(*registry, "Research", "No readable source evidence for classification");
  update_scan_progress(*registry, "Research", 8);

  struct Case {
    const char* workspace;
    bool verified;
    const char* json;
  };
  // Without a verified account the stored stage, counts and reason are all hidden behind
  // waiting_for_account. The reason field is left out when there is none, whereas processed and
  // total are written as null.
  const Case cases[] = {
      {"Research", false,
       R"({"stage":"waiting_for_account","unavailable":0,"processed":null,"total":null,"errors":0,)"
       R"("scan_active":false,"scanned":0})"},
      {"Research", true,
       R"({"stage":"limited","unavailable":3,)"
       R"("unavailable_reason":"No readable source evidence for classification","processed":null,"total":null,)"
       R"("errors":0,)"
       R"("scan_active":false,"scanned":8})"},
      {"Unknown", true,
       R"({"stage":"pending","unavailable":0,"processed":null,"total":null,"errors":0,)"
       R"("scan_active":false,"scanned":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.workspace);
    const auto status = automatic_index_status(*registry, c.workspace, c.verified);
    // Comparing the written text also pins the order of the fields.
    EXPECT_EQ(common::write_json(serialize_automatic_index_status(status)), c.json);
  }
}

}  // namespace
}  // namespace tarvo::desktop
