#pragma once

// A test's own copy of a built ShellRuntime folder (the runner, its
// helpers and runtime-manifest.json), so that it can remove or replace a
// program without touching the build's, and the daily sandbox logs a run
// leaves in a Parvi home.

#include <filesystem>
#include <string>

namespace tarvo::testing {

// Every file of `built` linked (or copied) into `folder`, made 0755.
void place_shell_runtime(const std::filesystem::path& built, const std::filesystem::path& folder);

// The "sandbox.YYYY-MM-DD.log" files of `<parvi_home>/.sandbox`, oldest
// first, joined.
std::string sandbox_log_text(const std::filesystem::path& parvi_home);

}  // namespace tarvo::testing
