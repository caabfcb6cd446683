#pragma once

// The automatic index worker: one pass looks at every workspace and, when
// its inventory fingerprint (files and index configuration) differs from the
// one of its last settled pass and no back-off holds it, runs the
// document-metadata job and then the embedding job for it. Each workspace's
// stage goes into the progress registry, where `automatic_index_status`
// reads it.
//
// The pass runs on the document-indexer thread only; its state is that
// thread's alone and is lost with the process.

#include "desktop/background/progress.hpp"
#include "desktop/background/work_gate.hpp"
#include "desktop/doc_metadata_job.hpp"
#include "desktop/embedding_job.hpp"
#include "desktop/store/shared_store.hpp"
#include "platform/shell/shell.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarvo::desktop {

inline constexpr std::string_view kStageWaitingForAi = "waiting_for_ai";
inline constexpr std::string_view kStageChecking = "checking";
inline constexpr std::string_view kStageRequiresRecovery = "requires_recovery";
inline constexpr std::string_view kStageRetrying = "retrying";

inline constexpr std::string_view kAutomaticIndexWillRetry = "automatic indexing will retry";
inline constexpr std::string_view kSomeDocumentsNotIndexed = "Some documents could not be indexed";
inline constexpr std::string_view kFencedAfterJobs =
    "billing_recovery_required: independent files completed; original requests remain fenced";

// How long a failed inventory waits before the same inventory is tried again.
inline constexpr std::chrono::seconds kAutomaticIndexRetryDelay{60};
// The embedding job's file limit for a pass: none.
inline constexpr std::uint64_t kEmbeddingJobUnlimited = std::numeric_limits<std::int64_t>::max();

using AutomaticIndexClock = std::chrono::steady_clock;

struct AutomaticIndexState {
  // Workspace id → inventory fingerprint of its last pass that ended "ready",
  // "limited" or "requires_recovery".
  std::map<std::int64_t, std::uint64_t> settled;
  // Workspace id → (inventory fingerprint of the failed pass, earliest instant
  // at which that same inventory may be tried again).
  std::map<std::int64_t, std::pair<std::uint64_t, AutomaticIndexClock::time_point>> retry_after;
};

// What the embedding job reports of a finished run.
struct EmbeddingOutcome {
  std::string model;
  std::uint64_t candidates = 0;
  std::uint64_t embedded = 0;
  std::uint64_t current_total = 0;
  std::uint64_t dim = 0;
};

// The embedding job as the pass runs it: `run_embedding_job` for the
// workspace, its summary as the outcome.
tl::expected<EmbeddingOutcome, std::string> run_workspace_embedding_job(const EmbeddingJobApp& app,
                                                                        const SharedStore& store,
                                                                        std::optional<std::uint64_t> limit,
                                                                        std::string_view workspace);

// The document-metadata job as the pass runs it: `run_doc_metadata_job` for
// the workspace, its summary as the report.
tl::expected<nlohmann::json, std::string> run_workspace_doc_metadata_job(const DocMetaJobApp& app,
                                                                         const SharedStore& store,
                                                                         std::string_view workspace,
                                                                         std::int64_t limit);

// The two jobs a pass runs, and the clock of the back-off.
struct AutomaticIndexJobs {
  // (the shell, progress map and work gate of the pass, store, workspace
  // name, document limit; 0 or less: none) → the job's report object, or its
  // failure text.
  std::function<tl::expected<nlohmann::json, std::string>(const DocMetaJobApp&, const SharedStore&, std::string_view,
                                                          std::int64_t)>
      run_doc_metadata_job = run_workspace_doc_metadata_job;
  // (the shell, progress map and work gate of the pass, store, file limit,
  // workspace name) → the outcome, or its failure text.
  std::function<tl::expected<EmbeddingOutcome, std::string>(const EmbeddingJobApp&, const SharedStore&,
                                                            std::optional<std::uint64_t>, std::string_view)>
      run_embedding_job = run_workspace_embedding_job;
  // The update gate both jobs hold a share of while they run; none: they run
  // without.
  WorkGateHandle work_gate{};
  std::function<AutomaticIndexClock::time_point()> now = [] { return AutomaticIndexClock::now(); };
};

// One pass over every workspace in ascending id. `ready` and `configuration`
// are the account's readiness and the index configuration key of this cycle.
// Fails only when the store's lock is poisoned, the workspaces cannot be
// listed or an inventory query fails (its display text); the workspaces after
// the failing one wait for the next pass. A failed job never fails the pass.
tl::expected<void, std::string> run_automatic_index_cycle(AutomaticIndexState& state, const SharedStore& store,
                                                          ProgressRegistry& progress, bool ready,
                                                          std::uint64_t configuration, platform::Shell& shell,
                                                          const AutomaticIndexJobs& jobs);

// Whether a job's failure text means the work is fenced for billing recovery
// or its outcome is uncertain: not to be retried for the same inventory.
bool requires_recovery_failure(std::string_view failure);

}  // namespace tarvo::desktop
