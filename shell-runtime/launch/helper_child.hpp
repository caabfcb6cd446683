#pragma once

// One run of a helper program the runner ships with, to its end: started
// with an explicit argument vector from its absolute place, its bytes first
// checked against the runtime manifest and then executed from the very
// file descriptor that was checked (so nothing can swap the file between
// the check and the start), standard streams on /dev/null, the runner's
// environment less what the caller removes plus what it adds, and the
// runner's own process group, so whatever ends the runner's group also
// ends a helper that never returns. The wait itself has no limit.

#include "platform/owned_fd.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tarvo::shell_runtime {

struct HelperLaunch {
  std::filesystem::path program;        // absolute
  std::vector<std::string> arguments;   // after the program
  std::vector<std::string> removed_variables;
  std::map<std::string, std::string> added_variables;
};

// The child's environment: this process's, less the removed names, with
// the added ones set.
std::vector<std::string> helper_environment(const HelperLaunch& launch);

// The helper's exit code once it has ended (128 + the signal when one
// ended it). Fails, with nothing started, when the program is missing, is
// not a regular file, its SHA-256 differs from what runtime-manifest.json
// in `runner_folder` records under its file name ("<program> does not match
// runtime-manifest.json"), or the start fails.
tl::expected<int, std::string> run_verified_helper(const HelperLaunch& launch,
                                                   const std::filesystem::path& runner_folder);

// The two halves of run_verified_helper, for a caller that checks the
// program while it does other work: the program opened and checked (with
// the same failures), then one run of that very descriptor.
tl::expected<platform::OwnedFd, std::string> verify_helper(const std::filesystem::path& program,
                                                           const std::filesystem::path& runner_folder);
tl::expected<int, std::string> run_checked_helper(const HelperLaunch& launch, const platform::OwnedFd& checked);

}  // namespace tarvo::shell_runtime
