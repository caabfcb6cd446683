#pragma once

// sandbox_users.json in the sandbox home's .sandbox-secrets folder: the two
// sandbox accounts' names and their passwords, each sealed with the secret
// box and then Base64, for the runner and the desktop's sandbox launcher.
//
// The file is staged before the accounts' passwords change and only renamed
// in afterwards: a run killed before the change leaves the old file, whose
// passwords still work; one killed after it leaves a file whose passwords
// fail, and the runner provisions again. No reader ever sees a part.

#include "shell-runtime/setup/run/safe_files.hpp"
#include "shell-runtime/setup/run/setup_failure.hpp"
#include "shell-runtime/setup_records/sandbox_credentials.hpp"
#include "shell-runtime/setup_records/sandbox_users_file.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::shell_runtime {

// The file written to a temporary file (0600) in .sandbox-secrets, which is
// made 0700 first; temporary files an earlier killed run left there are
// removed.
tl::expected<UniqueOutputFile, SetupError> stage_sandbox_users_file(const std::filesystem::path& parvi_home,
                                                                    const SandboxCredentials& offline,
                                                                    const SandboxCredentials& online);
// Renames the staged file over sandbox_users.json.
tl::expected<void, SetupError> commit_sandbox_users_file(const std::filesystem::path& parvi_home,
                                                         UniqueOutputFile& staged);
// Removes a staged file that is not to be committed.
void discard_sandbox_users_file(UniqueOutputFile& staged);

}  // namespace tarvo::shell_runtime
