/*
 * Ties the desktop program's parts to the running shell and holds the loop of its background
 * indexer. setup_shell goes through the steps on the event-loop thread; an indexer thread or tray
 * that cannot be made ends it early, while failed browser records are only logged. Slow work
 * leaves that thread in two ways: a detached thread repeats the index passes, and a queued job
 * writes the browser records. Window events come back to the small handlers near the top, which
 * sort them by window label and kind.
 */
#include "desktop/startup/setup_step.hpp"

#include "browser/bridge/extension_install.hpp"
#include "browser/bridge/native_host_registration.hpp"
#include "common/config_env.hpp"
#include "common/files/later_writes.hpp"
#include "common/logging/logging.hpp"
#include "common/concurrency/thread.hpp"
#include "desktop/background/index_recovery_worker.hpp"
#include "desktop/glass/glass_material.hpp"
#include "desktop/operations/shared_operations.hpp"
#include "desktop/shortcuts/global_shortcut_handler.hpp"
#include "desktop/shortcuts/shortcuts.hpp"
#include "desktop/startup/log_target.hpp"
#include "skills/skill_roots.hpp"
#include "desktop/store/shared_store.hpp"
#include "desktop/windows/tray_menu.hpp"
#include "desktop/windows/windows.hpp"
#include "file-watch/backend_settings.hpp"
#include "file-watch/log_target.hpp"
#include "platform/process/free_heap.hpp"

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <utility>

namespace tarvo::desktop {

namespace {

// The passes come every few seconds for the life of the process, whatever
// else runs: after each, the indexer's connection and the window readers
// left idle hand back what they keep between uses, and the freed heap goes
// back to the system. The next pass reads its schema again in under a
// millisecond.
void rest_connections(const SharedStore& own, UiReaderPool& readers, std::chrono::milliseconds reader_rest) {
  // `held` ends with this statement, so the store is free again before the readers are handled. A
  // lock that cannot be had skips the hand-back until the next pass.
  if (auto held = own.lock()) (*held)->connection.hand_back_memory();
  (void)readers.hand_back_idle_memory(reader_rest);
  // Last, so that what the two steps above have freed can go back as well.
  platform::return_free_heap();
}

// The event is taken by mutable reference because the answer travels back in it: the shell reads
// `prevent_close` after the handler.
void on_main_window_event(platform::Shell& shell, std::string_view label, platform::WindowEvent& event) {
  if (label != kMainWindow || event.kind != platform::WindowEvent::Kind::close_requested) return;
  // Closing the main window only puts it away; the tray keeps the program.
  event.prevent_close = true;
  (void)shell.hide_window(kMainWindow);
}

void on_spotlight_window_event(platform::Shell& shell, std::string_view label, const platform::WindowEvent& event) {
  if (label != kSpotlightWindow || event.kind != platform::WindowEvent::Kind::focus_changed) return;
  on_spotlight_focus_changed(shell, event.focused);
}

// The glass material behind the spotlight follows the window on the screen.
void on_spotlight_glass_event(platform::Shell& shell, std::string_view label, const platform::WindowEvent& event) {
  if (label != kSpotlightWindow) return;
  using Kind = platform::WindowEvent::Kind;
  // Stays empty for the kinds the glass has no use for, and the material is then not called.
  std::optional<SpotlightChange> change;
  switch (event.kind) {
    case Kind::shown:
      change = SpotlightChange::shown;
      break;
    case Kind::hidden:
      change = SpotlightChange::hidden;
      break;
    case Kind::moved:
      change = SpotlightChange::moved;
      break;
    case Kind::destroyed:
      change = SpotlightChange::destroyed;
      break;
    // Listed by name instead of under a default label, so a compiler that checks enum switches can
    // point out a kind added later.
    case Kind::focus_changed:
    case Kind::close_requested:
      break;
  }
  if (change) thread_glass_material().on_spotlight_change(shell, *change);
}

tl::expected<void, std::string> start_document_indexer(platform::Shell& shell, const AppState& state,
                                                       const SetupHooks& hooks) {
  // The hook and the handles are captured by value, so the thread does not need `hooks`, which may
  // be a temporary, after set-up returns. Only the shell is held by reference, and it must outlive
  // this detached thread.
  auto thread = common::spawn_thread(
      std::string(kDocumentIndexerThreadName), 0,
      [&shell, run = hooks.run_document_indexer, readers = state.ui_readers, progress = state.progress,
       work_gate = state.work_gate](std::stop_token) { run(shell, readers, progress, work_gate); });
  if (!thread) return tl::unexpected(thread.error());
  thread->detach();
  return {};
}

}  // namespace

void set_resource_skills_root(std::filesystem::path root) { skills::register_resource_skills_dir(root); }

void run_document_indexer(platform::Shell& shell, std::shared_ptr<UiReaderPool> ui_readers, ProgressHandle progress,
                          DocumentIndexerOptions options) {
  auto connection = open_store_connection(ui_readers->db_path());
  if (!connection) {
    common::logger(kLogTarget)->warn("{} error={}", kIndexConnectionUnavailable, connection.error());
    return;
  }
  if (auto recovery = start_index_recovery_worker(*connection, options.recovery_period); !recovery) {
    common::logger(kLogTarget)->warn("{} error={}", kRecoveryWorkerUnavailable, recovery.error());
  }
  // Calling an empty std::function throws, so the settings from the environment fill in when the
  // options bring none.
  if (!options.backend_settings) options.backend_settings = file_watch::backend_settings_from_env;

  // Made once outside the loop, so each pass starts from what the earlier ones left in it.
  AutomaticIndexState state;
  // Guards no data: the timed wait needs a lock to release, and condition_variable_any is the kind
  // whose wait takes a stop token.
  std::mutex mutex;
  std::condition_variable_any wake;
  while (!options.stop.stop_requested()) {
    // Asked again on every pass, so a changed configuration takes effect at the next one without a
    // restart.
    const auto configuration = options.backend_settings();
    // The flag tells a missing key from a key of 0: nothing becomes (false, 0), a key of 42
    // becomes (true, 42).
    auto pass = run_automatic_index_cycle(state, *connection, *progress, configuration.has_value(),
                                          configuration.value_or(0), shell, options.jobs);
    // A failed pass does not end the loop; it is tried again after the usual pause.
    if (!pass) file_watch::file_watch_log()->warn("{}", kInventoryNotChecked);
    rest_connections(*connection, *ui_readers, options.reader_rest);
    std::unique_lock lock(mutex);
    // The predicate is always false, so a spurious wake does not cut the pause short; only the
    // period or a stop request ends it. The time counts from here: with a period of 5 s, passes
    // that take 2 s start about 7 s apart.
    wake.wait_for(lock, options.stop, options.pass_period, [] { return false; });
  }
}

tl::expected<void, std::string> register_browser_host(const BrowserHostPath& host) {
  return browser::register_native_host(host);
}

// Finds the path and registers in one call on the caller's thread. The hook of the same name
// defaults to register_browser_host instead, which needs no shell and so can run on the writer
// thread.
tl::expected<void, std::string> register_browser_extension(platform::Shell& shell) {
  return register_browser_host(browser_host_exe_path(shell));
}

tl::expected<void, std::string> write_chrome_extension_install_record(const ExtensionFolder& folder) {
  return browser::install_browser_extension(browser::browser_system_root(), folder, ::geteuid() == 0);
}

ExtensionFolder browser_extension_folder(platform::Shell& shell) {
  auto resources = shell.resource_dir();
  if (!resources) return std::nullopt;
  std::error_code error;
  // The manifest is tested, not just the folder, so an empty BrowserExtension/ counts as none.
  // With the error_code overload a failed lookup gives false instead of throwing.
  if (!std::filesystem::is_regular_file(*resources / "BrowserExtension" / "manifest.json", error)) return std::nullopt;
  return *resources / "BrowserExtension";
}

tl::expected<void, std::string> setup_shell(platform::Shell& shell, const std::shared_ptr<AppState>& state,
                                            bool background_paused, const SetupHooks& hooks) {
  auto log = common::logger(kLogTarget);
  if (auto resources = shell.resource_dir()) hooks.set_resource_skills_root(*resources / kResourceSkillsFolder);

  if (!state) std::abort();  // the state is made before the shell runs; anything else is a programming error

  if (!background_paused) {
    if (auto started = start_document_indexer(shell, *state, hooks); !started) return started;
  }

  // The browsers' records are a dozen files, each written durably with its
  // own flushes: on the writer thread they hold up neither the event loop,
  // which serves the first page, nor the spotlight's showing.
  common::write_durably_later([host = browser_host_exe_path(shell), extension = browser_extension_folder(shell),
                               register_host = hooks.register_browser_extension,
                               write_record = hooks.write_chrome_extension_install_record] {
    auto log = common::logger(kLogTarget);
    // The two records do not depend on each other: when the host's fails, the extension's is still
    // tried.
    if (auto registered = register_host(host); !registered) {
      log->warn("{} error={}", kBrowserHostSetupFailed, registered.error());
    }
    if (auto recorded = write_record(extension); !recorded) {
      log->warn("{} error={}", kChromeRecordFailed, recorded.error());
    }
  });

  // Set before the shortcuts are registered, so that a press finds its handler in place.
  shell.set_shortcut_handler([&shell](const platform::Shortcut& shortcut, platform::ShortcutState state) {
    on_global_shortcut(shell, shortcut, state);
  });
  (void)register_startup_shortcuts(shell);

  // Closing the main window only hides it, so a missing tray fails the set-up, unlike shortcuts
  // that could not be registered.
  if (auto tray = create_tray_icon(shell); !tray) return tray;

  if (shell.has_window(kMainWindow)) {
    shell.add_window_event_handler(
        [&shell](std::string_view label, platform::WindowEvent& event) { on_main_window_event(shell, label, event); });
  }

  // Added whether or not the spotlight is sticky, since the glass must follow the window in both
  // cases.
  if (shell.has_window(kSpotlightWindow)) {
    shell.add_window_event_handler([&shell](std::string_view label, platform::WindowEvent& event) {
      on_spotlight_glass_event(shell, label, event);
    });
  }

  if (hooks.spawn_update_check) hooks.spawn_update_check(shell, state->updates);

  // Only the exact value "1" makes it sticky; with "true", for example, focus changes still reach
  // the spotlight's handler.
  const bool sticky = common::ConfigEnv::instance().get(kSpotlightStickyVariable) == "1";
  if (!sticky && shell.has_window(kSpotlightWindow)) {
    shell.add_window_event_handler([&shell](std::string_view label, platform::WindowEvent& event) {
      on_spotlight_window_event(shell, label, event);
    });
  }

  if (hooks.delayed_spotlight) schedule_delayed_spotlight(shell, *hooks.delayed_spotlight);
  // Comes after the handlers are added, so the glass handler gets the `shown` event of this first
  // showing.
  tray_show_spotlight(shell);
  return {};
}

}  // namespace tarvo::desktop
