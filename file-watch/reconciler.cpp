#include "file-watch/reconciler.hpp"

#include "common/text/quoted_text.hpp"
#include "file-watch/live_watch_status.hpp"
#include "file-watch/log_target.hpp"
#include "file-watch/observed_moves.hpp"
#include "file-watch/root_scan.hpp"
#include "file-watch/store_document_graph.hpp"
#include "store/error_debug.hpp"
#include "store/path_text.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <system_error>
#include <utility>
#include <variant>

namespace tarvo::file_watch {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The longest the loop waits for anything, so that a stop message, a
// sign-out and a ready batch are all noticed quickly.
constexpr auto kPollWait = std::chrono::milliseconds(100);

bool has_database_file(const fs::path& path) { return !path.empty() && path != ":memory:"; }

// Links followed; a folder that cannot be inspected is not one.
bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

std::optional<std::uint32_t> scan_depth(std::optional<std::size_t> max_depth) {
  if (!max_depth) return std::nullopt;
  return static_cast<std::uint32_t>(std::min<std::size_t>(*max_depth, std::numeric_limits<std::uint32_t>::max()));
}

// `now - interval`, or `now` where the clock does not reach back that far.
Clock::time_point due_at_once(Clock::time_point now, Clock::duration interval) {
  return now.time_since_epoch() >= interval ? now - interval : now;
}

bool same_folder_lists(const std::vector<fs::path>& a, const std::vector<fs::path>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const fs::path& x, const fs::path& y) { return same_path(x, y); });
}

void send(ChangeSender& sender, FileChange change) {
  // Fails only once the loop has ended, when nobody needs the change.
  (void)sender.send(std::move(change));
}

class Reconciler {
 public:
  Reconciler(ReconcilerStore store, ReconcilerConfig config, common::Receiver<std::monostate> stop,
             KeepGoing keep_going, CreateWatcher make_watcher)
      : store_(std::move(store)),
        config_(config),
        stop_(std::move(stop)),
        keep_going_(std::move(keep_going)),
        make_watcher_(std::move(make_watcher)),
        debouncer_(config),
        changes_(common::unbounded_channel<FileChange>()) {}

  void run() {
    while (true) {
      if (stop_.recv_until(Clock::now()).status == common::RecvStatus::Value) break;
      if (!keep_going_()) {
        go_idle();
        if (stop_.recv_for(kPollWait).status != common::RecvStatus::Timeout) break;
        continue;
      }
      active_pass();
    }
    watchers_.clear();
  }

 private:
  void go_idle() {
    watchers_.clear();
    roots_.clear();
    watched_.clear();
    debouncer_.clear();
    while (changes_.second.recv_until(Clock::now()).status == common::RecvStatus::Value) {
    }
    initialised_ = false;
  }

  void active_pass() {
    if (!initialised_) {
      const auto now = Clock::now();
      roots_refreshed_at_ = due_at_once(now, config_.roots_interval);
      reconciled_at_ = due_at_once(now, config_.full_interval);
    }
    if (Clock::now() - roots_refreshed_at_ >= config_.roots_interval) {
      refresh_roots();
      roots_refreshed_at_ = Clock::now();
    }
    if (auto change = changes_.second.recv_for(kPollWait); change.status == common::RecvStatus::Value) {
      if (const auto* rescan = std::get_if<RescanRoot>(&*change.value); rescan && rescan->live_watch_lost) {
        stop_watching_live(rescan->path, *rescan->live_watch_lost);
      }
      debouncer_.push(std::move(*change.value), Clock::now());
    }
    if (auto batch = debouncer_.take_ready(Clock::now())) handle_batch(*batch);
    if (Clock::now() - reconciled_at_ >= config_.full_interval) {
      background_scan(store_, roots_, config_.max_depth, keep_going_);
      reconciled_at_ = Clock::now();
    }
    initialised_ = true;
  }

  void refresh_roots() {
    std::vector<store::Root> fresh;
    if (auto guard = store_.lock()) {
      if (auto roots = store::repo_list_all_roots(**guard)) {
        fresh = std::move(*roots);
      } else {
        file_watch_log()->warn("{} error={}", kReconcilerRootsFailed, store::store_error_debug(roots.error()));
      }
    }

    std::vector<store::Root> added;
    for (const auto& root : fresh) {
      const bool known = std::any_of(roots_.begin(), roots_.end(), [&](const store::Root& old) {
        return old.id == root.id && same_path(old.path, root.path);
      });
      if (!known) added.push_back(root);
    }
    roots_ = std::move(fresh);

    std::vector<fs::path> folders;
    for (const auto& root : roots_) {
      if (is_folder(root.path)) folders.push_back(root.path);
    }
    std::stable_sort(folders.begin(), folders.end(), path_less);
    folders.erase(std::unique(folders.begin(), folders.end(), same_path), folders.end());

    if (!same_folder_lists(folders, watched_)) watch_folders(std::move(folders));

    if (!added.empty() && Clock::now() - reconciled_at_ < config_.full_interval) {
      background_scan(store_, added, config_.max_depth, keep_going_);
    }
  }

  // One watcher over all folders; when it cannot be made, one watcher per
  // folder, so that a folder that cannot be watched (a tree with more
  // folders than the system's watch limit) leaves only itself to the
  // periodic reconciliation. The folders left out are noted in their roots'
  // status and tried again when the folder list changes; when no folder can
  // be watched, every refresh tries again.
  void watch_folders(std::vector<fs::path> folders) {
    lost_live_.clear();
    std::vector<std::pair<fs::path, std::string>> left_out;
    if (auto watcher = make_watcher_(folders, changes_.first)) {
      watchers_.clear();
      watchers_.push_back(std::move(*watcher));
    } else {
      file_watch_log()->warn("{} error={}", kWatcherUnavailable, common::quoted_text(watcher.error()));
      // The old watchers' watches count against the same limit.
      watchers_.clear();
      if (folders.size() == 1) left_out.emplace_back(folders.front(), std::move(watcher).error());
      for (std::size_t i = 0; folders.size() > 1 && i < folders.size(); ++i) {
        auto alone = make_watcher_({folders[i]}, changes_.first);
        if (alone) {
          watchers_.push_back(std::move(*alone));
          continue;
        }
        file_watch_log()->warn("{} folder={} error={}", kFolderWatchUnavailable,
                               common::quoted_text(store::path_display(folders[i])), common::quoted_text(alone.error()));
        left_out.emplace_back(folders[i], std::move(alone).error());
      }
    }
    note_live_watching(left_out);
    if (watchers_.empty()) {
      watched_.clear();
    } else {
      watched_ = std::move(folders);
    }
  }

  // A root that outgrew the system's watch limit while watched is treated
  // as one too large at start: its watches are given back, it is noted as
  // left to the periodic scan, and the other folders get watchers of their
  // own, made before it could take their watches again. It is tried again
  // when the watchers are remade for a new folder list.
  void stop_watching_live(const fs::path& root, const std::string& error) {
    const auto is_root = [&](const fs::path& folder) { return same_path(folder, root); };
    if (!std::any_of(watched_.begin(), watched_.end(), is_root) ||
        std::any_of(lost_live_.begin(), lost_live_.end(), is_root)) {
      return;
    }
    lost_live_.push_back(root);
    file_watch_log()->warn("{} folder={} error={}", kFolderWatchUnavailable,
                           common::quoted_text(store::path_display(root)), common::quoted_text(error));
    watchers_.clear();
    std::vector<std::pair<fs::path, std::string>> left_out{{root, error}};
    for (const auto& folder : watched_) {
      if (std::any_of(lost_live_.begin(), lost_live_.end(), [&](const fs::path& lost) { return same_path(folder, lost); })) {
        continue;
      }
      auto alone = make_watcher_({folder}, changes_.first);
      if (alone) {
        watchers_.push_back(std::move(*alone));
        continue;
      }
      file_watch_log()->warn("{} folder={} error={}", kFolderWatchUnavailable,
                             common::quoted_text(store::path_display(folder)), common::quoted_text(alone.error()));
      left_out.emplace_back(folder, std::move(alone).error());
    }
    for (const auto& lost : lost_live_) {
      if (!same_path(lost, root)) left_out.emplace_back(lost, error);
    }
    note_live_watching(left_out);
    // As at start: with nothing watched, the next refresh tries again.
    if (watchers_.empty()) watched_.clear();
  }

  // Each root's live-watch state, as its folder was watched or left out.
  void note_live_watching(const std::vector<std::pair<fs::path, std::string>>& left_out) {
    auto guard = store_.lock();
    if (!guard) return;
    for (const auto& root : roots_) {
      std::optional<std::string> notice;
      for (const auto& [folder, error] : left_out) {
        if (same_path(folder, root.path)) notice = live_watch_off_notice(error);
      }
      record_live_watch((**guard).connection, root.id, notice);
    }
  }

  void handle_batch(const ChangeBatch& batch) {
    std::vector<store::Root> affected;
    for (const auto& root : roots_) {
      const bool touched = std::any_of(batch.changes.begin(), batch.changes.end(), [&](const FileChange& change) {
        if (path_within(change_primary_path(change), root.path)) return true;
        const auto* moved = std::get_if<FileMoved>(&change);
        return moved != nullptr && path_within(moved->to, root.path);
      });
      if (touched) affected.push_back(root);
    }
    if (affected.empty() && batch.rescan_all) affected = roots_;

    if (keep_going_()) {
      if (auto guard = store_.lock()) {
        record_watcher_moves(**guard, batch, roots_);
      } else {
        file_watch_log()->warn("{}", kMovesLockPoisoned);
      }
    }
    background_scan(store_, affected, config_.max_depth, keep_going_);
  }

  ReconcilerStore store_;
  const ReconcilerConfig config_;
  common::Receiver<std::monostate> stop_;
  KeepGoing keep_going_;
  CreateWatcher make_watcher_;

  std::vector<store::Root> roots_;
  std::vector<fs::path> watched_;
  // Roots that outgrew the watch limit since the watchers were last made.
  std::vector<fs::path> lost_live_;
  std::vector<Watcher> watchers_;
  ChangeDebouncer debouncer_;
  std::pair<ChangeSender, common::Receiver<FileChange>> changes_;
  Clock::time_point roots_refreshed_at_{};
  Clock::time_point reconciled_at_{};
  bool initialised_ = false;
};

}  // namespace

tl::expected<Watcher, std::string> create_watcher(const std::vector<fs::path>& folders, ChangeSender change_sender) {
  auto watcher = platform::FileWatcher::create(
      [folders, sender = std::move(change_sender)](platform::FileNotification notification) mutable {
        on_watch_event(folders, sender, notification);
      });
  if (!watcher) return tl::unexpected(std::move(watcher.error()));
  for (const auto& folder : folders) {
    if (auto watched = (*watcher)->watch_recursive(folder); !watched) return tl::unexpected(std::move(watched.error()));
  }
  return std::move(*watcher);
}

void on_watch_event(const std::vector<fs::path>& folders, ChangeSender& change_sender,
                    const platform::FileNotification& notification) {
  if (const auto* error = std::get_if<platform::FileNotificationError>(&notification)) {
    file_watch_log()->warn("{} error={}", kWatcherLostCertainty, common::quoted_text(error->message));
    // A root that outgrew the watch limit is told apart from the others, so
    // that only it is left to the periodic scan.
    const bool limit = !error->folder.empty() && is_watch_limit_error(error->message);
    for (const auto& folder : folders) {
      RescanRoot rescan{.path = folder};
      if (limit && path_within(error->folder, folder)) rescan.live_watch_lost = error->message;
      send(change_sender, std::move(rescan));
    }
    return;
  }
  const auto& event = std::get<platform::FileEvent>(notification);
  switch (event.kind) {
    case platform::FileEventKind::Created:
      for (const auto& path : event.paths) send(change_sender, FileChanged{path});
      return;
    case platform::FileEventKind::Modified:
      if (event.modification == platform::FileModification::RenameBoth && event.paths.size() >= 2) {
        send(change_sender, FileMoved{event.paths[0], event.paths[1]});
        return;
      }
      for (const auto& path : event.paths) send(change_sender, FileChanged{path});
      return;
    case platform::FileEventKind::Removed:
      for (const auto& path : event.paths) send(change_sender, FileRemoved{path});
      return;
  }
}

void background_scan(const ReconcilerStore& store, const std::vector<store::Root>& roots,
                     std::optional<std::size_t> max_depth, const KeepGoing& keep_going) {
  if (!keep_going()) return;
  auto guard = store.lock();
  if (!guard) return;
  if (!has_database_file(store.path)) {
    scan_roots(**guard, roots, max_depth, keep_going);
    return;
  }
  const fs::path path = store.path;
  guard.reset();
  auto connection = store::repo_open_connection(path, false);
  if (!connection) {
    file_watch_log()->warn("{} error={}", kScanConnectionFailed, store::store_error_debug(connection.error()));
    return;
  }
  scan_roots(*connection, roots, max_depth, keep_going);
}

void scan_roots(store::Store& connection, const std::vector<store::Root>& roots, std::optional<std::size_t> max_depth,
                const KeepGoing& keep_going) {
  StoreDocumentGraph graph;
  for (const auto& root : roots) {
    if (!keep_going()) return;
    if (!is_folder(root.path)) continue;
    const auto stats =
        scan_root(connection, ScanRoot{root.id, root.path},
                  ScanOptions{.max_depth = scan_depth(max_depth), .keep_going = keep_going, .graph = &graph});
    if (stats.cancelled) return;
    file_watch_log()->info("{} root={} indexed={} unchanged={} pruned={} errors={}", kReconcilerScanComplete,
                           store::path_display(root.path), stats.indexed, stats.unchanged, stats.pruned, stats.errors);
  }
}

void run_reconciler(ReconcilerStore store, ReconcilerConfig config, common::Receiver<std::monostate> stop_receiver,
                    KeepGoing keep_going, CreateWatcher make_watcher) {
  Reconciler(std::move(store), config, std::move(stop_receiver), std::move(keep_going), std::move(make_watcher)).run();
}

}  // namespace tarvo::file_watch
