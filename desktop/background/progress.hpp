#pragma once

// How far the background work of each workspace has come: the automatic
// index worker, scans, the embedding and the document-metadata jobs write
// here, and the front end reads it back through `automatic_index_status`.
// Kept in memory only; every start begins empty.
//
// Keys are workspace names. No operation fails visibly: with the lock
// poisoned the writers change nothing and a snapshot is the neutral record.

#include "common/concurrency/poison_mutex.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::desktop {

struct IndexProgress {
  std::optional<std::uint64_t> processed;  // items done in the current stage
  std::optional<std::uint64_t> total;      // items to do in the current stage
  std::string stage;
  std::uint64_t unavailable = 0;  // documents the automatic index counts as unavailable
  // Why the last document-metadata job left files without a classification.
  std::optional<std::string> unavailable_reason;
  std::uint64_t errors = 0;       // errors of the current stage
  std::uint64_t scanned = 0;      // files seen by the running or last scan
  std::uint64_t active_scans = 0;
  std::uint64_t recovery_pending = 0;  // requests held for billing recovery
  bool scan_active = false;

  bool operator==(const IndexProgress&) const = default;
};

// What a snapshot of a key without an entry reads as, and what a settled
// workspace reads as again once a scan of it ended: its documents may have
// changed, so they wait for the automatic index's next pass.
inline constexpr std::string_view kNeutralStage = "pending";
// The stages of a workspace whose automatic pass found nothing left to do.
inline constexpr std::string_view kStageReady = "ready";
inline constexpr std::string_view kStageLimited = "limited";
IndexProgress neutral_index_progress();

// The registry; the automatic index worker writes `unavailable` directly
// under this lock.
using ProgressRegistry = common::PoisonMutex<std::map<std::string, IndexProgress, std::less<>>>;
using ProgressHandle = std::shared_ptr<ProgressRegistry>;

// Records the stage; a different stage than before clears `processed`,
// `total` and `errors`.
void update_index_progress(ProgressRegistry& registry, std::string_view key, std::string_view stage);
void update_scan_progress(ProgressRegistry& registry, std::string_view key, std::uint64_t scanned);
// Sets `recovery_pending`.
void update_doc_meta_progress(ProgressRegistry& registry, std::string_view key, std::uint64_t count);
// Sets `unavailable_reason`.
void update_unavailable_reason(ProgressRegistry& registry, std::string_view key, std::optional<std::string> reason);
// Adds to `recovery_pending` (wrapping at 2^64).
void update_embed_progress(ProgressRegistry& registry, std::string_view key, std::uint64_t count);

// A running scan of one key, registered by begin_scan_progress(). Releasing
// it (scope end, also on early returns and failures) ends the scan once.
class ScanProgressGuard {
 public:
  ScanProgressGuard(ProgressHandle registry, std::string key) : registry_(std::move(registry)), key_(std::move(key)) {}
  ScanProgressGuard(ScanProgressGuard&&) noexcept = default;
  ScanProgressGuard& operator=(ScanProgressGuard&& other) noexcept;
  ScanProgressGuard(const ScanProgressGuard&) = delete;
  ScanProgressGuard& operator=(const ScanProgressGuard&) = delete;
  ~ScanProgressGuard() { end_scan_progress(*this); }

  friend // Ends the scan; when it was the last one running and the workspace had
// settled ("ready" or "limited"), the stage becomes kNeutralStage.
void end_scan_progress(ScanProgressGuard& guard) noexcept;

 private:
  ProgressHandle registry_;
  std::string key_;
};

// Ends the scan; when it was the last one running and the workspace had
// settled ("ready" or "limited"), the stage becomes kNeutralStage.
void end_scan_progress(ScanProgressGuard& guard) noexcept;

// Marks a scan of `key` as running; `scanned` restarts at 0 when no other
// scan of the key is running.
ScanProgressGuard begin_scan_progress(ProgressHandle registry, std::string key);

// A copy of the key's entry, or the neutral record.
IndexProgress automatic_index_status_snapshot(ProgressRegistry& registry, std::string_view key);

}  // namespace tarvo::desktop
