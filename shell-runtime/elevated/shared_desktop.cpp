#include "shell-runtime/elevated/shared_desktop.hpp"

#include "shell-runtime/elevated/private_desktop.hpp"
#include "shell-runtime/registered_core/package_identity.hpp"
#include "shell-runtime/runner_io/runner_pipes.hpp"

namespace tarvo::shell_runtime {

tl::expected<std::string, RunnerError> shared_private_desktop(const SandboxUserRecord& account,
                                                              const ElevatedAccessPlan& plan,
                                                              const std::optional<std::filesystem::path>&,
                                                              platform::AccountStore& accounts) {
  auto account_sid = accounts.resolve_account_sid(account.username);
  if (!account_sid) return tl::unexpected(RunnerError(account_sid.error()));
  const SharedDesktopKey key{*account_sid, plan};
  return cached_private_desktop(key, [&]() -> tl::expected<SharedDesktopEntry, RunnerError> {
    auto runner_sid = token_user_sid();
    if (!runner_sid) return tl::unexpected(runner_sid.error());
    std::string name = private_desktop_name(fresh_random_u128(), true);
    DesktopHandle desktop = create_desktop_with_access(
        name, {{*runner_sid, kDesktopAllAccess}, {*account_sid, kDesktopOpenAccess}});
    return SharedDesktopEntry{std::move(name), std::move(desktop)};
  });
}

}  // namespace tarvo::shell_runtime
