#include "shell-runtime/elevated/command_runner_placement.hpp"

namespace tarvo::shell_runtime {

std::filesystem::path command_runner_copy_path(const std::filesystem::path& parvi_home) {
  return parvi_home / kSandboxBinFolder / "parvi-command-runner-0.169.0";
}

tl::expected<std::filesystem::path, RunnerError> resolve_command_runner(const std::filesystem::path&,
                                                                        const std::optional<std::filesystem::path>&,
                                                                        const std::filesystem::path&) {
  return tl::unexpected(RunnerError("command runner placement under construction"));
}

}  // namespace tarvo::shell_runtime
