#pragma once

// The checks of a registered Core installation: whether its runtime
// registration is complete and ready for the running app package, and,
// before the command runner is started as a sandbox account in
// registered-Core mode, that the installation record describes this very
// installation, with the alias of that account to launch.

#include "platform/accounts/accounts.hpp"
#include "platform/registry/registry.hpp"
#include "shell-runtime/registered_core/installation_record.hpp"

#include <sys/types.h>
#include <tl/expected.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::shell_runtime {

inline constexpr std::string_view kRegisteredAliasFileName = "parvi-core-command-runner";

// "registered runtime ownership is missing" without one.
tl::expected<const RuntimeRegistration*, RunnerError> installation_runtime(const InstallationRecord& record);

// Not retiring, exactly two accounts of different kinds each with an alias
// and no pending clean-up logon, and ready for exactly `package_full_name`.
bool runtime_ready_for_package(const RuntimeRegistration& runtime, std::string_view package_full_name);

// The alias path to launch for `account`, or the first check that fails.
tl::expected<std::filesystem::path, RunnerError> validate_registered_core_launch(std::string_view account,
                                                                                 const std::filesystem::path& parvi_home,
                                                                                 const platform::Registry& registry,
                                                                                 platform::AccountStore& accounts);

// After the command runner was started from `launch_path` (the program
// beside the runner's own) as process `runner`: the package's staged
// folder holds that very program at app/resources/tarvo-command-runner,
// and the process runs it. Paths are compared in their canonical forms,
// byte for byte.
tl::expected<void, RunnerError> verify_registered_runner(pid_t runner, const std::filesystem::path& launch_path);

}  // namespace tarvo::shell_runtime
