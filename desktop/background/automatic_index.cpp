#include "desktop/background/automatic_index.hpp"

#include "common/concurrency/poison_mutex.hpp"
#include "desktop/background/automatic_index_inventory.hpp"
#include "file-watch/log_target.hpp"
#include "store/workspace_repo.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace tarvo::desktop {
namespace {

// A member that is a non-negative integer, or 0.
std::uint64_t count_member(const nlohmann::json& report, std::string_view key) {
  if (!report.is_object()) return 0;
  const auto member = report.find(key);
  if (member == report.end()) return 0;
  if (member->is_number_unsigned()) return member->get<std::uint64_t>();
  if (member->is_number_integer()) {
    const auto value = member->get<std::int64_t>();
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
  }
  return 0;
}

void store_unavailable(ProgressRegistry& progress, std::string_view workspace, std::uint64_t unavailable) {
  auto entries = progress.lock();
  if (!entries) return;  // a poisoned registry records nothing
  auto& map = **entries;
  auto entry = map.find(workspace);
  if (entry == map.end()) entry = map.emplace(std::string(workspace), IndexProgress{}).first;
  entry->second.unavailable = unavailable;
}

std::string_view settled_stage(const IndexProgress& snapshot) {
  return snapshot.unavailable > 0 ? kStageLimited : kStageReady;
}

// Steps 5 to 7 of a workspace: the two jobs and what they left. Answers the
// failure text when the workspace did not come out clean.
tl::expected<void, std::string> run_jobs(const SharedStore& store, ProgressRegistry& progress,
                                         const store::Workspace& workspace, platform::Shell& shell,
                                         const AutomaticIndexJobs& jobs) {
  update_index_progress(progress, workspace.name, kStageChecking);
  const DocMetaJobApp doc_meta_app{.shell = &shell, .work_gate = jobs.work_gate, .progress = &progress};
  auto report = jobs.run_doc_metadata_job(doc_meta_app, store, workspace.name, 0);
  if (!report) return tl::unexpected(std::move(report).error());
  const std::uint64_t errors = count_member(*report, "errors");
  store_unavailable(progress, workspace.name, count_member(*report, "unavailable"));

  update_index_progress(progress, workspace.name, kStageChecking);
  const EmbeddingJobApp app{.shell = &shell, .work_gate = jobs.work_gate, .progress = &progress};
  auto outcome = jobs.run_embedding_job(app, store, kEmbeddingJobUnlimited, workspace.name);
  if (!outcome) return tl::unexpected(std::move(outcome).error());
  const std::uint64_t embedding_failures =
      outcome->candidates > outcome->embedded ? outcome->candidates - outcome->embedded : 0;

  if (automatic_index_status_snapshot(progress, workspace.name).recovery_pending > 0) {
    return tl::unexpected(std::string(kFencedAfterJobs));
  }
  if (errors + embedding_failures != 0) return tl::unexpected(std::string(kSomeDocumentsNotIndexed));
  return {};
}

}  // namespace

tl::expected<EmbeddingOutcome, std::string> run_workspace_embedding_job(const EmbeddingJobApp& app,
                                                                        const SharedStore& store,
                                                                        std::optional<std::uint64_t> limit,
                                                                        std::string_view workspace) {
  auto summary = run_embedding_job(app, store, limit, workspace);
  if (!summary) return tl::unexpected(std::move(summary).error());
  return EmbeddingOutcome{.model = std::move(summary->model),
                          .candidates = summary->candidates,
                          .embedded = summary->embedded,
                          .current_total = summary->current_total,
                          .dim = summary->dim};
}

tl::expected<nlohmann::json, std::string> run_workspace_doc_metadata_job(const DocMetaJobApp& app,
                                                                         const SharedStore& store,
                                                                         std::string_view workspace,
                                                                         std::int64_t limit) {
  return run_doc_metadata_job(app, store, workspace, limit);
}

bool requires_recovery_failure(std::string_view failure) {
  constexpr std::array<std::string_view, 3> kMarkers = {"billing_recovery_required", "upstream_outcome_uncertain",
                                                        "409 Conflict"};
  return std::any_of(kMarkers.begin(), kMarkers.end(),
                     [failure](std::string_view marker) { return failure.find(marker) != std::string_view::npos; });
}

tl::expected<void, std::string> run_automatic_index_cycle(AutomaticIndexState& state, const SharedStore& store,
                                                          ProgressRegistry& progress, bool ready,
                                                          std::uint64_t configuration, platform::Shell& shell,
                                                          const AutomaticIndexJobs& jobs) {
  std::vector<store::Workspace> workspaces;
  {
    auto connection = store.lock();
    if (!connection) return tl::unexpected(std::string(common::kPoisonedLockMessage));
    auto listed = store::repo_list_workspaces(**connection);
    if (!listed) return tl::unexpected(listed.error().message());
    workspaces = std::move(*listed);
  }
  std::sort(workspaces.begin(), workspaces.end(), [](const auto& a, const auto& b) { return a.id < b.id; });

  for (const auto& workspace : workspaces) {
    if (!ready) {
      update_index_progress(progress, workspace.name, kStageWaitingForAi);
      continue;
    }

    std::uint64_t fingerprint = 0;
    {
      auto connection = store.lock();
      if (!connection) return tl::unexpected(std::string(common::kPoisonedLockMessage));
      auto hashed = inventory_fingerprint((*connection)->connection, workspace.id, configuration);
      if (!hashed) return tl::unexpected(hashed.error().message());
      fingerprint = *hashed;
    }

    if (auto settled = state.settled.find(workspace.id);
        settled != state.settled.end() && settled->second == fingerprint) {
      const IndexProgress snapshot = automatic_index_status_snapshot(progress, workspace.name);
      update_index_progress(progress, workspace.name,
                            snapshot.stage == kStageRequiresRecovery ? kStageRequiresRecovery
                                                                     : settled_stage(snapshot));
      continue;
    }
    if (auto waiting = state.retry_after.find(workspace.id); waiting != state.retry_after.end() &&
                                                             waiting->second.first == fingerprint &&
                                                             jobs.now() < waiting->second.second) {
      continue;
    }

    auto ran = run_jobs(store, progress, workspace, shell, jobs);
    if (ran) {
      state.settled[workspace.id] = fingerprint;
      state.retry_after.erase(workspace.id);
      update_index_progress(progress, workspace.name,
                            settled_stage(automatic_index_status_snapshot(progress, workspace.name)));
      continue;
    }
    const std::string& failure = ran.error();
    if (requires_recovery_failure(failure)) {
      state.settled[workspace.id] = fingerprint;
      state.retry_after.erase(workspace.id);
      update_index_progress(progress, workspace.name, kStageRequiresRecovery);
      continue;
    }
    // Said when the workspace starts retrying, not again on each retry.
    const auto [retry, first_failure] = state.retry_after.insert_or_assign(
        workspace.id, std::pair{fingerprint, jobs.now() + kAutomaticIndexRetryDelay});
    if (first_failure) {
      file_watch::file_watch_log()->warn("{} workspace_id={}", kAutomaticIndexWillRetry, workspace.id);
    }
    update_index_progress(progress, workspace.name,
                          failure.find("model_configuration_required") != std::string::npos ? kStageWaitingForAi
                                                                                             : kStageRetrying);
  }
  return {};
}

}  // namespace tarvo::desktop
