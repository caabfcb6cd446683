#pragma once

// The one-time set-up that runs on the event-loop thread as soon as the
// shell's loop is up, before any user input: it ties the program's parts to
// the running shell in a fixed order (skills folder, document indexer,
// browser integration, global shortcuts, tray, window handlers, update
// check) and ends with the spotlight window shown. The browser integration's
// files are written on the writer thread of later writes, not on the loop.
//
// What it creates is owned elsewhere and outlives it; it keeps nothing.

#include "desktop/background/automatic_index.hpp"
#include "desktop/background/progress.hpp"
#include "desktop/state/app_state.hpp"
#include "desktop/store/reader_pool.hpp"
#include "desktop/update/updates.hpp"
#include "desktop/windows/tray_menu.hpp"
#include "file-watch/index_recovery.hpp"
#include "platform/shell/shell.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace tarvo::desktop {

inline constexpr std::string_view kDocumentIndexerThreadName = "tarvo-document-indexer";
inline constexpr std::string_view kResourceSkillsFolder = "Skills";
inline constexpr std::string_view kSpotlightStickyVariable = "TARVO_SPOTLIGHT_STICKY";

inline constexpr std::string_view kBrowserHostSetupFailed = "browser native host automatic setup failed";
inline constexpr std::string_view kChromeRecordFailed = "Chrome extension automatic registration failed";
inline constexpr std::string_view kIndexConnectionUnavailable = "automatic index connection unavailable";
inline constexpr std::string_view kInventoryNotChecked = "automatic index inventory could not be checked";
// The pause between two passes of the automatic index worker, from the end
// of one to the start of the next.
inline constexpr std::chrono::seconds kAutomaticIndexPeriod{5};
// A window reader nobody has taken for this long hands back its memory at
// the end of the indexer's next pass.
inline constexpr std::chrono::seconds kReaderRestAfter{10};

// Hands the folder of the skills shipped with the program to the skills
// registry, which keeps the one copy (registered once, when it exists).
void set_resource_skills_root(std::filesystem::path root);

// What the indexer thread runs with beyond its capture; the program uses
// the defaults, tests shorten the periods and bring their own jobs.
struct DocumentIndexerOptions {
  std::chrono::milliseconds recovery_period = file_watch::kIndexRecoveryPeriod;
  std::chrono::milliseconds pass_period = kAutomaticIndexPeriod;
  std::chrono::milliseconds reader_rest = kReaderRestAfter;
  AutomaticIndexJobs jobs{};
  // (ready, index configuration key) of this cycle: a key while a verified
  // account could make managed requests, nothing otherwise.
  std::function<std::optional<std::uint64_t>()> backend_settings{};
  // The program never stops the thread; a test does.
  std::stop_token stop{};
};

// The body of the indexer thread. Opens a writer connection of its own on
// the readers' database; when the connection cannot be opened it logs why
// and returns. With the connection open it starts the index-recovery worker
// (a worker that cannot start is logged, and the indexer goes on), then runs
// a pass of the automatic index worker at once and again `pass_period` after
// the end of each pass, for the life of the process. After each pass its
// connection, and the window readers idle for `reader_rest`, hand back what
// they keep between uses.
void run_document_indexer(platform::Shell& shell, std::shared_ptr<UiReaderPool> ui_readers, ProgressHandle progress,
                          DocumentIndexerOptions options = {});

// The browser integration: the native-messaging host's records for the
// browsers, and Chrome's record of the extension.
using BrowserHostPath = tl::expected<std::filesystem::path, std::string>;
tl::expected<void, std::string> register_browser_extension(platform::Shell& shell);
tl::expected<void, std::string> register_browser_host(const BrowserHostPath& host);
// The extension's install in each browser's own form (as root for every
// user, else for this user); `folder` is BrowserExtension/ beside the program.
using ExtensionFolder = std::optional<std::filesystem::path>;
tl::expected<void, std::string> write_chrome_extension_install_record(const ExtensionFolder& folder);
// BrowserExtension/ in the program's resources, when it is there.
ExtensionFolder browser_extension_folder(platform::Shell& shell);

// The operations the set-up step calls that reach outside the process, so
// tests and the harness can replace them. The two browser operations run on
// the writer thread of later writes (common/files/later_writes.hpp), the
// host's path found on the loop beforehand.
struct SetupHooks {
  std::function<void(std::filesystem::path)> set_resource_skills_root = desktop::set_resource_skills_root;
  std::function<void(platform::Shell&, std::shared_ptr<UiReaderPool>, ProgressHandle, WorkGateHandle)>
      run_document_indexer = [](platform::Shell& shell, std::shared_ptr<UiReaderPool> ui_readers,
                                ProgressHandle progress, WorkGateHandle work_gate) {
        AutomaticIndexJobs jobs;
        jobs.work_gate = std::move(work_gate);
        desktop::run_document_indexer(shell, std::move(ui_readers), std::move(progress), {.jobs = std::move(jobs)});
      };
  std::function<tl::expected<void, std::string>(const BrowserHostPath&)> register_browser_extension =
      desktop::register_browser_host;
  std::function<tl::expected<void, std::string>(const ExtensionFolder&)> write_chrome_extension_install_record =
      desktop::write_chrome_extension_install_record;
  // The launch's update check; empty means none (tests and the harness must
  // never reach the update host).
  std::function<void(platform::Shell&, std::shared_ptr<Updates>)> spawn_update_check{};
  // A launch that asks for the spotlight to come up by itself shortly after
  // start; none by default.
  std::optional<DelayedSpotlight> delayed_spotlight{};
};

// Runs the set-up once, on the event-loop thread. With `background_paused`
// no indexer starts; nothing else changes. Fails, without undoing earlier
// steps, when the indexer thread cannot be created or the tray cannot be
// made; the caller ends the program then. `shell` and `state` must outlive
// the program's handlers.
tl::expected<void, std::string> setup_shell(platform::Shell& shell, const std::shared_ptr<AppState>& state,
                                            bool background_paused, const SetupHooks& hooks = {});

}  // namespace tarvo::desktop
