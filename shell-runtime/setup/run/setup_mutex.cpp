/*
 * Finds the lock file for setup runs and takes the lock on it. The path goes from
 * runner_runtime_folder through setup_mutex_path to acquire_setup_mutex, which leaves the locking
 * to acquire_setup_mutex_at. Failures to open, to wait and to get the lock in time each keep a
 * message of their own.
 */
#include "shell-runtime/setup/run/setup_mutex.hpp"

#include "common/os_error.hpp"
#include "platform/session/known_folders.hpp"

#include <unistd.h>

#include <cstdlib>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

SetupError os_failure(std::string context, int error) {
  return SetupError::with_context(std::move(context), SetupError(common::os_error_text(error)));
}

}  // namespace

std::optional<fs::path> runner_runtime_folder() {
  // Root's path does not depend on the environment, so root runs started with different variables
  // still meet at the same lock.
  if (::geteuid() == 0) return fs::path("/run/tarvo-shell");
  // An empty or relative value is passed over, since a relative path would name a different lock
  // for each working directory.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    return fs::path(runtime) / "tarvo-shell";
  }
  auto state = platform::known_folder(platform::KnownFolder::LocalAppData);
  if (!state) return std::nullopt;
  return *state / "tarvo-shell";
}

std::optional<fs::path> setup_mutex_path() {
  auto folder = runner_runtime_folder();
  if (!folder) return std::nullopt;
  return *folder / "setup.lock";
}

// The caller receives the lock itself and must keep the object for as long as its changes need
// protection, as guarded_run does with a local.
tl::expected<platform::NamedLock, SetupError> acquire_setup_mutex(std::optional<std::chrono::milliseconds> timeout) {
  const auto path = setup_mutex_path();
  if (!path) return tl::unexpected(SetupError::with_context("open sandbox setup mutex", SetupError("no home folder")));
  return acquire_setup_mutex_at(*path, timeout);
}

tl::expected<platform::NamedLock, SetupError> acquire_setup_mutex_at(const fs::path& path,
                                                                     std::optional<std::chrono::milliseconds> timeout) {
  // Only root (or the one user of a user's runtime folder) may reach the
  // lock, as only administrators may open the machine-wide one.
  if (auto folder = platform::create_private_folder(path.parent_path()); !folder) {
    return tl::unexpected(os_failure("open sandbox setup mutex", folder.error().value()));
  }
  auto lock = platform::acquire_named_lock(path, timeout);
  if (lock) return std::move(*lock);
  // A timeout has no OS error to report, so it leaves the switch for the message below; a limit of
  // 5000 ms reads "after 5000 ms".
  switch (lock.error().kind) {
    case platform::NamedLockError::Kind::kOpen: return tl::unexpected(os_failure("open sandbox setup mutex", lock.error().os_error));
    case platform::NamedLockError::Kind::kWait: return tl::unexpected(os_failure("wait for sandbox setup mutex", lock.error().os_error));
    case platform::NamedLockError::Kind::kTimedOut: break;
  }
  return tl::unexpected(SetupError("timed out waiting for sandbox setup mutex after " +
                                   std::to_string(timeout ? timeout->count() : 0) + " ms"));
}

}  // namespace tarvo::shell_runtime
