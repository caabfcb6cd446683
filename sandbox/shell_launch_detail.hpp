#pragma once

// The launch with its two outside parts given: the verified ShellRuntime
// folder and the store of the machine's accounts. launch_shell_runner() is
// this with verified_shell_runtime() and platform::account_store(); tests
// give a check of their own copy of the built folder and a modelled store.

#include "platform/accounts/accounts.hpp"
#include "sandbox/runtime_integrity.hpp"
#include "sandbox/shell_launch.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarvo::sandbox::detail {

struct LaunchParts {
  std::function<tl::expected<VerifiedShellRuntime, SandboxError>()> runtime;
  std::function<tl::expected<std::unique_ptr<platform::AccountStore>, std::string>()> accounts;
  // The setup runs as root and gives accounts made for another home new
  // passwords of this home's own, so such accounts are adopted, not refused.
  bool setup_rekeys_accounts = false;
  // The folder the set-up keeps its models in (platform::machine_model_folder).
  std::optional<std::filesystem::path> model_folder{};
};

tl::expected<RunnerCommand, SandboxError> launch_shell_runner(const SandboxCommandRequest& request,
                                                              const LaunchParts& parts);

}  // namespace tarvo::sandbox::detail
