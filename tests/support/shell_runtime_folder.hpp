#pragma once

// A test's own copy of a built ShellRuntime folder (the runner, its
// helpers and runtime-manifest.json), so that it can remove or replace a
// program without touching the build's, and the daily sandbox logs a run
// leaves in a Parvi home.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::testing {

// How a file of the build is placed: a hard link (a copy where none can be
// made), or a copy of its own. A link shares the build file's change time,
// which every link another test makes or removes changes: a check that
// compares what it holds with what the path names needs copies.
enum class Placement { kLinked, kCopied };

// `program` placed into `folder` (made 0755) under its own name, with its
// time; the placed path. A program of the build that another account
// starts, or that a sandboxed command runs, is placed so: a build kept
// under a folder only its owner can enter is out of that account's reach.
std::filesystem::path place_program(const std::filesystem::path& program, const std::filesystem::path& folder,
                                    Placement placement = Placement::kLinked);

// Every file of `built` placed into `folder` (made 0755); throws when a
// program placed is newer than the manifest placed with it (the build was
// writing the folder).
void place_shell_runtime(const std::filesystem::path& built, const std::filesystem::path& folder,
                         Placement placement = Placement::kLinked);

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

// A permission profile that reads the whole system, writes the working
// folder and reaches no network.
inline constexpr std::string_view kWorkFolderProfile =
    R"({"type":"managed","file_system":{"type":"restricted","entries":[{"path":{"type":"special","value":{"kind":"root"}},"access":"read"},{"path":{"type":"special","value":{"kind":"current_working_directory"}},"access":"write"}]},"network":"restricted"})";

// The runner's launch options for one command, from "--tarvo-home" to the
// "--" before the command; `work` is the working folder and the one
// workspace root.
struct RunnerOptions {
  std::filesystem::path home, work;
  std::string profile{kWorkFolderProfile};
  std::string env_json = R"({"PATH":"/usr/bin:/bin"})";
  std::string level = "elevated";
};
std::vector<std::string> runner_options(const RunnerOptions& options);

// `runner` started for `command`: "--run-as-windows-sandbox", the options,
// then the command's words.
std::vector<std::string> runner_command_line(const std::string& runner, const RunnerOptions& options,
                                             const std::vector<std::string>& command);

}  // namespace tarvo::testing
