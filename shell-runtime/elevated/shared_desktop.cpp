#include "shell-runtime/elevated/shared_desktop.hpp"

namespace tarvo::shell_runtime {

tl::expected<std::string, RunnerError> shared_private_desktop(const SandboxUserRecord&, const ElevatedAccessPlan&,
                                                              const std::optional<std::filesystem::path>&,
                                                              platform::AccountStore&) {
  return tl::unexpected(RunnerError("shared private desktops under construction"));
}

}  // namespace tarvo::shell_runtime
