/*
 * Carries out one setup request as a sequence of steps that stops at the first failure and hands
 * that step's error back. The marker is prepared before accounts, firewall rules or folders are
 * touched, and is written only once the provisioning branch has come back without error, so a
 * failed branch never reaches the write. A refresh prepares no marker and therefore writes none.
 */
#include "shell-runtime/setup/setup_run.hpp"

#include "shell-runtime/setup/provisioning.hpp"
#include "shell-runtime/setup/sandbox_folders.hpp"
#include "shell-runtime/setup/setup_marker.hpp"

namespace tarvo::shell_runtime {
namespace {

tl::unexpected<SetupError> access_grants_not_available() {
  return tl::unexpected(setup_failure(SetupErrorCode::HelperUnknownError, std::string(kAccessGrantsNotAvailable)));
}

tl::expected<std::string, SetupError> sandbox_group_sid(SetupMachine& machine) {
  auto sid = machine.accounts->resolve_account_sid(kSandboxGroup);
  if (!sid) {
    return tl::unexpected(setup_failure(SetupErrorCode::HelperSidResolveFailed,
                                        "resolve sandbox users group SID failed: " + sid.error()));
  }
  return std::move(*sid);
}

tl::expected<void, SetupError> provisioning_branch(const SetupPayload& payload, SetupLog& log,
                                                   const std::filesystem::path& note_target, SetupMachine& machine) {
  if (auto provisioned = provision_users_and_firewall(payload, log, note_target, machine); !provisioned) {
    return provisioned;
  }
  // Looked up after provisioning, which makes the group on a fresh machine; both folder locks
  // below take its SID.
  auto group = sandbox_group_sid(machine);
  if (!group) return tl::unexpected(group.error());
  if (auto locked = lock_sandbox_bin_dir(payload, *group, machine); !locked) return locked;
  if (auto locked = lock_sandbox_dirs(payload, *group, machine); !locked) return locked;
  write_setup_note("setup provisioning binary completed", note_target);
  return {};
}

}  // namespace

tl::expected<void, SetupError> run_setup(const SetupPayload& payload, SetupLog& log,
                                         const std::filesystem::path& note_target, SetupMachine& machine) {
  if (payload.mode == "read-acls-only") return access_grants_not_available();
  // Stays empty on a refresh, and that emptiness is what skips the write at the end.
  std::optional<PreparedMarker> marker;
  if (!payload.refresh_only) {
    // Done ahead of the mode split, so a failure here returns before any provisioning step has
    // run.
    auto prepared = prepare_setup_marker(payload, *machine.accounts);
    if (!prepared) return tl::unexpected(prepared.error());
    marker = std::move(*prepared);
  }
  if (payload.mode == "full") {
    if (!payload.refresh_only) {
      if (auto provisioned = provision_users_and_firewall(payload, log, note_target, machine); !provisioned) {
        return provisioned;
      }
    }
    return access_grants_not_available();
  }
  if (auto done = provisioning_branch(payload, log, note_target, machine); !done) return done;
  if (marker) return write_setup_marker(payload, *marker);
  return {};
}

}  // namespace tarvo::shell_runtime
