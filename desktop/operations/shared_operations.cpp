/*
 * Holds three independent helpers that turn store, file and progress details into simple answers
 * for their callers. The lookups return a sentence on failure, while the progress report drops
 * silently what it cannot record.
 */
#include "desktop/operations/shared_operations.hpp"

#include "desktop/state/app_state.hpp"
#include "store/workspace_repo.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

namespace tarvo::desktop {

// Two layers are unwrapped: the outer one fails on a store error, the inner one is empty when no
// workspace has the name.
tl::expected<std::int64_t, std::string> workspace_by_name_or_message(store::Store& store, std::string_view name) {
  auto found = store::repo_workspace_by_name(store, name);
  if (!found) return tl::unexpected(store::repo_error_display(found.error()));
  if (!*found) return tl::unexpected(fmt::format("workspace '{}' not found", name));
  return (*found)->id;
}

tl::expected<std::filesystem::path, std::string> browser_host_exe_path(const platform::Shell& shell) {
  const auto missing = [] { return tl::unexpected(std::string(kBrowserHostMissing)); };
  auto resources = shell.resource_dir();
  if (!resources) return missing();
  std::filesystem::path host = *resources / "Helpers" / "tarvo-browser-host";
  struct stat info {};
  // lstat does not follow links, so a symbolic link fails the regular-file test even when its
  // target is a regular file.
  if (::lstat(host.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return missing();
  return host;
}

void report_job_progress(AppState* state, std::optional<std::string_view> key, std::string_view stage,
                         std::uint64_t processed, std::uint64_t total, std::uint64_t errors) {
  report_job_progress(state == nullptr ? nullptr : state->progress.get(), key, stage, processed, total, errors);
}

void report_job_progress(ProgressRegistry* registry, std::optional<std::string_view> key, std::string_view stage,
                         std::uint64_t processed, std::uint64_t total, std::uint64_t errors) {
  if (!key || registry == nullptr) return;
  // The lock is held until the return, so a reader that takes it sees the stage and the counts
  // change together.
  auto entries = registry->lock();
  if (!entries) return;
  auto it = (*entries)->find(*key);
  if (it == (*entries)->end()) it = (*entries)->emplace(std::string(*key), IndexProgress{}).first;
  IndexProgress& entry = it->second;
  entry.stage = std::string(stage);
  // Capped for display: 12 processed of 10 is stored as 10 of 10.
  entry.processed = std::min(processed, total);
  entry.total = total;
  entry.errors = errors;
}

}  // namespace tarvo::desktop
