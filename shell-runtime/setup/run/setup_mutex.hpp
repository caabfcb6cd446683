#pragma once

// The one lock that keeps two setup runs of the machine from interleaving
// their changes to accounts, firewall rules and sandbox folders: a named
// lock in /run/tarvo-shell (root) or in the user's runtime folder.

#include "platform/session/named_lock.hpp"
#include "shell-runtime/setup/run/setup_failure.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <filesystem>
#include <optional>

namespace tarvo::shell_runtime {

// The runner's folder for what lasts only until the machine or the session
// ends: /run/tarvo-shell for root, else tarvo-shell in $XDG_RUNTIME_DIR (or
// in the user's state folder when that is unset). None without a home.
std::optional<std::filesystem::path> runner_runtime_folder();

// setup.lock in the runner's runtime folder.
std::optional<std::filesystem::path> setup_mutex_path();

// Holds the setup lock, waiting at most `timeout` (for ever without one):
// "timed out waiting for sandbox setup mutex after <n> ms" when it passes.
tl::expected<platform::NamedLock, SetupError> acquire_setup_mutex(std::optional<std::chrono::milliseconds> timeout);

// The same for the lock file `path`, its folder made private first.
tl::expected<platform::NamedLock, SetupError> acquire_setup_mutex_at(const std::filesystem::path& path,
                                                                     std::optional<std::chrono::milliseconds> timeout);

}  // namespace tarvo::shell_runtime
