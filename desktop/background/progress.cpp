/*
 * Keeps one progress record per key in a map that is read and written under the registry's lock.
 * Writers create a missing record on first use, while ending a scan and taking a snapshot only
 * look one up. Scans are counted, so overlapping scans of a key stay active until the last guard
 * ends.
 */
#include "desktop/background/progress.hpp"

#include <utility>

namespace tarvo::desktop {

namespace {

IndexProgress& entry_of(std::map<std::string, IndexProgress, std::less<>>& entries, std::string_view key) {
  auto it = entries.find(key);
  // The string key is built only when an entry is missing. A fresh entry has an empty stage,
  // unlike the neutral record. The returned reference is to be used only while the caller holds
  // the lock.
  if (it == entries.end()) it = entries.emplace(std::string(key), IndexProgress{}).first;
  return it->second;
}

}  // namespace

IndexProgress neutral_index_progress() {
  IndexProgress neutral;
  neutral.stage = std::string(kNeutralStage);
  return neutral;
}

void update_index_progress(ProgressRegistry& registry, std::string_view key, std::string_view stage) {
  auto entries = registry.lock();
  if (!entries) return;
  IndexProgress& entry = entry_of(**entries, key);
  // Compared before the stage is overwritten; repeating the same stage keeps its counters.
  if (entry.stage != stage) {
    entry.processed.reset();
    entry.total.reset();
    entry.errors = 0;
  }
  entry.stage = std::string(stage);
}

void update_scan_progress(ProgressRegistry& registry, std::string_view key, std::uint64_t scanned) {
  auto entries = registry.lock();
  if (!entries) return;
  entry_of(**entries, key).scanned = scanned;
}

void update_doc_meta_progress(ProgressRegistry& registry, std::string_view key, std::uint64_t count) {
  auto entries = registry.lock();
  if (!entries) return;
  entry_of(**entries, key).recovery_pending = count;
}

void update_unavailable_reason(ProgressRegistry& registry, std::string_view key, std::optional<std::string> reason) {
  auto entries = registry.lock();
  if (!entries) return;
  entry_of(**entries, key).unavailable_reason = std::move(reason);
}

void update_embed_progress(ProgressRegistry& registry, std::string_view key, std::uint64_t count) {
  auto entries = registry.lock();
  if (!entries) return;
  // Adds where the document-metadata writer replaces: a count set to 3 and then raised by 2 here
  // reads 5.
  entry_of(**entries, key).recovery_pending += count;  // unsigned: wraps at 2^64
}

ScanProgressGuard& ScanProgressGuard::operator=(ScanProgressGuard&& other) noexcept {
  if (this != &other) {
    // The scan held so far must end before its registry and key are overwritten, or its count
    // would never be taken back.
    end_scan_progress(*this);
    registry_ = std::move(other.registry_);
    key_ = std::move(other.key_);
  }
  return *this;
}

ScanProgressGuard begin_scan_progress(ProgressHandle registry, std::string key) {
  if (auto entries = registry->lock()) {
    IndexProgress& entry = entry_of(**entries, key);
    // Only the first of overlapping scans resets the count; a second one joining leaves the files
    // seen so far.
    if (entry.active_scans == 0) entry.scanned = 0;
    ++entry.active_scans;
    entry.scan_active = true;
  }
  return ScanProgressGuard(std::move(registry), std::move(key));
}

void end_scan_progress(ScanProgressGuard& guard) noexcept {
  // Taking the handle out makes a second call, or the destructor of a moved-from guard, do
  // nothing.
  auto registry = std::exchange(guard.registry_, nullptr);
  if (!registry) return;
  auto entries = registry->lock();
  if (!entries) return;
  auto it = (*entries)->find(guard.key_);
  if (it == (*entries)->end()) return;
  IndexProgress& entry = it->second;
  if (entry.active_scans > 0) --entry.active_scans;
  entry.scan_active = entry.active_scans > 0;
  // With two scans on a "ready" key, the first end leaves a count of 1 and the stage alone; the
  // second reaches 0 and resets it. Other stages keep their counters.
  if (!entry.scan_active && (entry.stage == kStageReady || entry.stage == kStageLimited)) {
    entry.stage = std::string(kNeutralStage);
    entry.processed.reset();
    entry.total.reset();
    entry.errors = 0;
  }
}

IndexProgress automatic_index_status_snapshot(ProgressRegistry& registry, std::string_view key) {
  auto entries = registry.lock();
  if (!entries) return neutral_index_progress();
  auto it = (*entries)->find(key);
  if (it == (*entries)->end()) return neutral_index_progress();
  return it->second;
}

}  // namespace tarvo::desktop
