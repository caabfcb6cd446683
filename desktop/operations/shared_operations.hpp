#pragma once

// Operations of the store and settings side that other parts call: a
// workspace lookup with a sentence for the user, where the browser host
// program lies, and a background job's progress report. (Stopping the chat
// that runs computer use is `cancel_active_chat`, next to its slot in
// cua_confirmation.hpp.)

#include "desktop/background/progress.hpp"
#include "platform/shell/shell.hpp"
#include "store/connection.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::desktop {

class AppState;

// The id of the workspace of exactly this name (letter case counts), or
// "workspace '{name}' not found", or the store error's display text.
tl::expected<std::int64_t, std::string> workspace_by_name_or_message(store::Store& store, std::string_view name);

inline constexpr std::string_view kBrowserHostMissing = "Tarvo Browser Host resources are missing. Reinstall Tarvo.";

// <resources>/Helpers/tarvo-browser-host when that is a regular file (not a
// folder, not a symbolic link); kBrowserHostMissing otherwise.
tl::expected<std::filesystem::path, std::string> browser_host_exe_path(const platform::Shell& shell);

// Records a job's stage and counts under the workspace's name. `processed`
// never exceeds `total`; the entry's other fields stay. Without a key or
// without the application state, or with the registry's lock poisoned,
// nothing is recorded. No event is sent here.
void report_job_progress(AppState* state, std::optional<std::string_view> key, std::string_view stage,
                         std::uint64_t processed, std::uint64_t total, std::uint64_t errors);
// The same on the progress map itself, for jobs that run without the
// application state; no map records nothing.
void report_job_progress(ProgressRegistry* registry, std::optional<std::string_view> key, std::string_view stage,
                         std::uint64_t processed, std::uint64_t total, std::uint64_t errors);

}  // namespace tarvo::desktop
