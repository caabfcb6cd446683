#pragma once

// The one-time set-up that runs on the event-loop thread as soon as the
// shell's loop is up, before any user input: it ties the program's parts to
// the running shell in a fixed order (skills folder, document indexer,
// browser integration, global shortcuts, tray, window handlers, update
// check) and ends with the spotlight window shown.
//
// What it creates is owned elsewhere and outlives it; it keeps nothing.

#include "desktop/background/progress.hpp"
#include "desktop/state/app_state.hpp"
#include "desktop/store/reader_pool.hpp"
#include "desktop/update/updates.hpp"
#include "file-watch/index_recovery.hpp"
#include "platform/shell.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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

// Where the skills shipped with the program lie; absent until the set-up
// step found the resource folder.
void set_resource_skills_root(std::filesystem::path root);
std::optional<std::filesystem::path> resource_skills_root();

// The body of the indexer thread. Opens a writer connection of its own on
// the readers' database and keeps it for the life of the process; when the
// connection cannot be opened it logs why and returns. With the connection
// open it starts the index-recovery worker, a round every `recovery_period`
// (a worker that cannot start is logged, and the indexer goes on).
void run_document_indexer(platform::Shell& shell, std::shared_ptr<UiReaderPool> ui_readers, ProgressHandle progress,
                          std::chrono::milliseconds recovery_period = file_watch::kIndexRecoveryPeriod);

// The browser integration. This platform has no native-messaging host to
// register yet: both only say so in the log and succeed.
tl::expected<void, std::string> register_browser_extension(platform::Shell& shell);
tl::expected<void, std::string> write_chrome_extension_install_record();

// The operations the set-up step calls that reach outside the process, so
// tests and the harness can replace them.
struct SetupHooks {
  std::function<void(std::filesystem::path)> set_resource_skills_root = desktop::set_resource_skills_root;
  std::function<void(platform::Shell&, std::shared_ptr<UiReaderPool>, ProgressHandle)> run_document_indexer =
      [](platform::Shell& shell, std::shared_ptr<UiReaderPool> ui_readers, ProgressHandle progress) {
        desktop::run_document_indexer(shell, std::move(ui_readers), std::move(progress));
      };
  std::function<tl::expected<void, std::string>(platform::Shell&)> register_browser_extension =
      desktop::register_browser_extension;
  std::function<tl::expected<void, std::string>()> write_chrome_extension_install_record =
      desktop::write_chrome_extension_install_record;
  // The launch's update check; empty means none (tests and the harness must
  // never reach the update host).
  std::function<void(platform::Shell&, std::shared_ptr<Updates>)> spawn_update_check{};
};

// Runs the set-up once, on the event-loop thread. With `background_paused`
// no indexer starts; nothing else changes. Fails, without undoing earlier
// steps, when the indexer thread cannot be created or the tray cannot be
// made; the caller ends the program then. `shell` and `state` must outlive
// the program's handlers.
tl::expected<void, std::string> setup_shell(platform::Shell& shell, const std::shared_ptr<AppState>& state,
                                            bool background_paused, const SetupHooks& hooks = {});

}  // namespace tarvo::desktop
