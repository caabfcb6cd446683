#pragma once

// The private desktop that runs of one sandbox account with one access
// plan share when the elevated client's caller names none: made on first
// use with an access list of exactly two grants (all rights for the
// runner's own user, the desktop rights and READ_CONTROL for the account)
// and kept in the process-wide cache for the rest of the process.

#include "platform/accounts/accounts.hpp"
#include "shell-runtime/root_plan/sandbox_run_checks.hpp"
#include "shell-runtime/runner/runner_error.hpp"
#include "shell-runtime/setup_records/sandbox_users_file.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace tarvo::shell_runtime {

// The desktop's name; the account's identifier comes from `accounts`.
tl::expected<std::string, RunnerError> shared_private_desktop(const SandboxUserRecord& account,
                                                              const ElevatedAccessPlan& plan,
                                                              const std::optional<std::filesystem::path>& log_dir,
                                                              platform::AccountStore& accounts);

}  // namespace tarvo::shell_runtime
