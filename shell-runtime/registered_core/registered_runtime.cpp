/*
 * Decides whether the registered Core may be launched for a sandbox account, and whether a started
 * process is the right one. validate_registered_core_launch sets the installation record against
 * the installed package, the user, the home folder and the account's present identifier, and
 * returns the alias path to launch. verify_registered_runner compares the staged package, a launch
 * path and the image of a running process. Both stop at the first mismatch, and neither keeps
 * state.
 */
#include "shell-runtime/registered_core/registered_runtime.hpp"

#include "shell-runtime/registered_core/package_identity.hpp"

#include <optional>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<RuntimeAccountKind> managed_account_kind(std::string_view account) {
  if (ascii_equal_ignoring_case(account, "TarvoShellOffline")) return RuntimeAccountKind::kOffline;
  if (ascii_equal_ignoring_case(account, "TarvoShellOnline")) return RuntimeAccountKind::kOnline;
  return std::nullopt;
}

tl::unexpected<RunnerError> refuse(std::string text) { return tl::unexpected(RunnerError(std::move(text))); }

}  // namespace

tl::expected<const RuntimeRegistration*, RunnerError> installation_runtime(const InstallationRecord& record) {
  if (!record.runtime) return refuse("registered runtime ownership is missing");
  // The pointer refers into `record`, so it is valid only while the caller keeps that record alive
  // and unchanged.
  return &*record.runtime;
}

bool runtime_ready_for_package(const RuntimeRegistration& runtime, std::string_view package_full_name) {
  if (runtime.retiring) return false;
  // The count is checked before the entries are indexed. Two entries of different kinds can only
  // be one offline and one online account.
  if (runtime.accounts.size() != 2) return false;
  if (runtime.accounts[0].account == runtime.accounts[1].account) return false;
  for (const auto& account : runtime.accounts) {
    if (!account.alias_path || account.cleanup_logon_pending) return false;
  }
  // The match is exact, so setup finished for another package full name does not count as ready.
  return runtime.ready_package && *runtime.ready_package == package_full_name;
}

tl::expected<fs::path, RunnerError> validate_registered_core_launch(std::string_view account, const fs::path& parvi_home,
                                                                    const platform::Registry& registry,
                                                                    platform::AccountStore& accounts) {
  const auto kind = managed_account_kind(account);
  if (!kind) return refuse("app runtime registration requires a managed sandbox account");
  auto loaded = load_installation_record(registry);
  if (!loaded) return tl::unexpected(std::move(loaded).error());
  if (!*loaded) return refuse("registered Core setup has not completed");
  const InstallationRecord& record = **loaded;
  auto package = current_package_full_name();
  if (!package) return tl::unexpected(std::move(package).error());
  if (!*package) return refuse("registered Core launch requires an installed app");
  auto owner = token_user_sid();
  if (!owner) return tl::unexpected(std::move(owner).error());
  std::error_code error;
  const fs::path home = fs::canonical(parvi_home, error);
  if (error) return tl::unexpected(RunnerError(error.message()));
  if (record.user_sid != *owner) return refuse("registered Core setup belongs to another owner");
  // `home` has its symbolic links resolved, while the recorded path is only normalised as text.
  // The record must therefore hold the resolved path: if /h links to /data/h, a record naming /h
  // is refused.
  if (fs::path(record.parvi_home).lexically_normal() != home) {
    return refuse("registered Core setup belongs to another Parvi home");
  }
  auto owned = installation_runtime(record);
  if (!owned) return tl::unexpected(std::move(owned).error());
  const RuntimeRegistration& runtime = **owned;
  // runtime_ready_for_package would refuse this as well; testing it first gives the clearer
  // reason.
  if (runtime.retiring) return refuse("registered Core setup is being removed");
  if (!runtime_ready_for_package(runtime, **package)) {
    return refuse("registered Core setup is not complete for the installed app; retry sandbox setup");
  }
  const RuntimeAccountRegistration* registration = nullptr;
  for (const auto& entry : runtime.accounts) {
    if (entry.account == *kind) {
      registration = &entry;
      break;
    }
  }
  if (registration == nullptr) return refuse("managed account registration is not ready; retry setup");
  // The account is looked up by name now and compared with the identifier in the record, so an
  // account recreated under the same name with a new identifier is refused.
  auto sid = accounts.resolve_account_sid(account);
  if (!sid) return tl::unexpected(RunnerError(sid.error()));
  if (*sid != registration->user_sid) return refuse("managed runtime account changed; retry setup");
  if (!registration->alias_path) return refuse("registered Core alias is not ready; retry setup");
  const fs::path alias(*registration->alias_path);
  // Only the form of the alias is checked. It is returned unresolved, and whether it exists is not
  // looked at; verify_registered_runner resolves the path it is given.
  if (!alias.is_absolute() || alias.filename() != kRegisteredAliasFileName) {
    return refuse("registered Core setup contains an invalid alias");
  }
  return alias;
}

tl::expected<void, RunnerError> verify_registered_runner(pid_t runner, const fs::path& launch_path) {
  // A process carries no package of its own here: the started runner
  // belongs to the package this process was given, if any.
  auto package = current_package_full_name();
  if (!package) return tl::unexpected(std::move(package).error());
  if (!*package) return refuse("registered Core runner has no package identity");
  auto staged = staged_package_root();
  if (!staged || staged->empty()) return refuse("registered Core staged package query failed: 0");
  std::error_code error;
  const fs::path root = fs::canonical(*staged, error);
  if (error) return tl::unexpected(RunnerError::with_context("resolve OS-staged package root", error.message()));
  const fs::path launch = fs::canonical(launch_path, error);
  if (error) return tl::unexpected(RunnerError::with_context("resolve registered Core runner", error.message()));
  // Both `root` and `launch` are already resolved, so links on the way to them do not matter. With
  // a root of /opt/p the launch path must resolve to /opt/p/app/resources/tarvo-command-runner.
  if (root / "app" / "resources" / "tarvo-command-runner" != launch) {
    return refuse("registered alias selected a different package identity");
  }
  // This link names the image the process really runs. Reading it fails once the process is gone,
  // and if the file was deleted the link text gains " (deleted)", which canonical() then does not
  // find.
  const fs::path image = fs::read_symlink("/proc/" + std::to_string(runner) + "/exe", error);
  if (error) return tl::unexpected(RunnerError::with_context("inspect registered Core runner image", error.message()));
  const fs::path canonical_image = fs::canonical(image, error);
  if (error) return tl::unexpected(RunnerError(error.message()));
  if (canonical_image != launch) return refuse("registered alias selected a different runner image");
  return {};
}

}  // namespace tarvo::shell_runtime
