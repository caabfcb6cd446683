#pragma once

// The continuous reconciler: the body of the "tarvo-file-reconciler" thread.
// While the keep-going check allows it, it re-reads the roots every few
// seconds, watches their folders, turns the reported changes into debounced
// batches, records the moves among them and rescans the roots a batch
// touches; independently it rescans every root at a fixed interval, so the
// index converges even without a watcher. Otherwise it idles with nothing
// watched and nothing pending.

#include "common/concurrency/channel.hpp"
#include "common/concurrency/poison_mutex.hpp"
#include "file-watch/file_change.hpp"
#include "file-watch/reconciler_debouncer.hpp"
#include "file-watch/scan_file.hpp"
#include "platform/files/file_notifications.hpp"
#include "store/connection.hpp"
#include "store/workspace_repo.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::file_watch {

inline constexpr std::string_view kReconcilerScanComplete = "continuous reconciler scan complete";
inline constexpr std::string_view kReconcilerRootsFailed = "continuous reconciler could not load roots";
inline constexpr std::string_view kWatcherUnavailable =
    "continuous filesystem watcher unavailable; periodic reconciliation remains active";
inline constexpr std::string_view kFolderWatchUnavailable =
    "filesystem watcher cannot watch this folder; periodic reconciliation covers it, other folders stay watched";
inline constexpr std::string_view kWatcherLostCertainty = "filesystem watcher lost certainty; scheduling rescan";
inline constexpr std::string_view kMovesLockPoisoned = "continuous reconciler store lock poisoned while recording moves";
inline constexpr std::string_view kScanConnectionFailed = "could not open background scan connection";

// The shared read-write connection as the reconciler reaches it.
struct ReconcilerStore {
  // The connection for the caller alone; none when an earlier holder failed
  // while holding it.
  std::function<std::optional<common::PoisonGuard<store::Store>>()> lock;
  // The database file; empty (or ":memory:") for a store without one.
  std::filesystem::path path;
};

using ChangeSender = common::Sender<FileChange>;
using Watcher = std::unique_ptr<platform::FileWatcher>;
using CreateWatcher =
    std::function<tl::expected<Watcher, std::string>(const std::vector<std::filesystem::path>&, ChangeSender)>;

// One watcher over every folder, recursively, in list order; the first folder
// that cannot be watched fails the whole call.
tl::expected<Watcher, std::string> create_watcher(const std::vector<std::filesystem::path>& folders,
                                                  ChangeSender change_sender);

// Turns one notification into change messages for the loop. `folders` are
// the watched folders of the watcher that reported it.
void on_watch_event(const std::vector<std::filesystem::path>& folders, ChangeSender& change_sender,
                    const platform::FileNotification& notification);

// Scans `roots` off the shared connection where the store has a file.
void background_scan(const ReconcilerStore& store, const std::vector<store::Root>& roots,
                     std::optional<std::size_t> max_depth, const KeepGoing& keep_going);

// Scans `roots` one after the other on `connection`.
void scan_roots(store::Store& connection, const std::vector<store::Root>& roots, std::optional<std::size_t> max_depth,
                const KeepGoing& keep_going);

// Runs until a stop message arrives (or the stop channel closes while idle).
void run_reconciler(ReconcilerStore store, ReconcilerConfig config, common::Receiver<std::monostate> stop_receiver,
                    KeepGoing keep_going, CreateWatcher make_watcher = create_watcher);

}  // namespace tarvo::file_watch
