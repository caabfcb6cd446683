#pragma once

// A test's own copy of a built ShellRuntime folder (the runner, its
// helpers and runtime-manifest.json), so that it can remove or replace a
// program without touching the build's, and the daily sandbox logs a run
// leaves in a Parvi home.

#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::testing {

// Every file of `built` linked (or copied) into `folder`, made 0755.
void place_shell_runtime(const std::filesystem::path& built, const std::filesystem::path& folder);

// The "sandbox.YYYY-MM-DD.log" files of `<parvi_home>/.sandbox`, oldest
// first, joined.
std::string sandbox_log_text(const std::filesystem::path& parvi_home);

// An ordinary user's folders under `base`: `user` (its home), `home` (its
// Parvi home) and `work` (the working folder). As root they are made and
// given to uid 65534, with `base` opened to it; false when that fails.
struct UnprivilegedFolders {
  std::filesystem::path user, home, work;
};
bool make_unprivileged_folders(const std::filesystem::path& base, UnprivilegedFolders& folders);

// `args` run as uid 65534 (no groups) when this process is root, else as
// they are.
std::vector<std::string> as_unprivileged(const std::vector<std::string>& args);

}  // namespace tarvo::testing
