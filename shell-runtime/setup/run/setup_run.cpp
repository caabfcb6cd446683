/*
 * Runs the steps of one setup request in an order where later steps rely on earlier ones.
 * run_setup sends "read-acls-only" off on its own, prepares a marker unless the run is a refresh,
 * takes the full or the provisioning branch, and fills the marker last. The branches share the
 * SetupMachine and the log, and TRY returns from the function at the first error. Grant steps that
 * are given a RunErrors can instead record failures there and let the run go on.
 */
#include "shell-runtime/setup/run/setup_run.hpp"

#include "common/try.hpp"
#include "platform/files/paths.hpp"
#include "shell-runtime/setup/accounts/provisioning.hpp"
#include "shell-runtime/setup/grants/access_grants.hpp"
#include "shell-runtime/setup/grants/deny_read_state.hpp"
#include "shell-runtime/setup/grants/read_acl_helper.hpp"
#include "shell-runtime/setup/grants/runtime_grants.hpp"
#include "shell-runtime/setup/grants/sandbox_folders.hpp"
#include "shell-runtime/setup/run/setup_marker.hpp"

namespace tarvo::shell_runtime {
namespace {

// A failure here carries the HelperSidResolveFailed code, which report_for_failure can pick out
// later.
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
  // The group is looked up only after provisioning, and the two folder locks below need its SID.
  auto group = sandbox_group_sid(machine);
  if (!group) return tl::unexpected(group.error());
  if (auto locked = lock_sandbox_bin_dir(payload, *group, machine); !locked) return locked;
  if (auto locked = lock_sandbox_dirs(payload, *group, machine); !locked) return locked;
  write_setup_note("setup provisioning binary completed", note_target);
  return {};
}

// Deny-read entries, profile traversal, read-root delegation, write roots and
// deny-write paths, then the folder locks; refresh runs fail at the end when
// a grant failed, complete runs only log it.
tl::expected<void, SetupError> full_branch(const SetupPayload& payload, SetupLog& log,
                                           const std::filesystem::path& note_target, SetupMachine& machine) {
  // A refresh skips provisioning and so depends on a group that an earlier run made; without it
  // the lookup below ends the run.
  if (!payload.refresh_only) TRY(provision_users_and_firewall(payload, log, note_target, machine));
  const std::string group = TRY(sandbox_group_sid(machine));
  // Each step takes the forms of the same roots; what it makes is resolved
  // when asked for, since only forms that resolved are kept.
  const platform::CanonicalFormsHeld forms;
  auto access = platform::path_access_for(payload.parvi_home);
  // The whole run's entries in one read and one write of the store; a run
  // that stops early still records what it changed (the batch ends with
  // the object).
  if (auto batched = access->begin_batch(); !batched) return tl::unexpected(SetupError(batched.error()));
  // Collects failures from the grant steps it is passed to. Steps called without it stop the run
  // through TRY.
  RunErrors errors;
  auto denied = sync_deny_read_state(payload.parvi_home, group, payload.deny_read_paths, group, *access);
  if (!denied) return tl::unexpected(SetupError::with_context("apply deny-read ACLs", SetupError(denied.error())));
  // One record gives the count, and nothing is logged when no entry was applied.
  if (!denied->empty()) TRY(append_log_record(log, "applied " + std::to_string(denied->size()) + " deny-read ACLs"));
  TRY(grant_profile_metadata(payload, group, *access, log));
  TRY(delegate_read_acls(payload, group, *access, log));
  if (payload.refresh_only) TRY(grant_runtime_read_execute(group, *access, errors, log));
  TRY(grant_write_roots(payload, group, *access, errors, log));
  TRY(protect_deny_write_paths(payload, *access, errors, log));
  TRY(lock_sandbox_bin_dir(payload, group, machine));
  if (payload.refresh_only) {
    TRY(append_log_record(log, "setup refresh: processed " + std::to_string(payload.write_roots.size()) +
                                   " write roots (read roots delegated); errors=" + list_notation(errors)));
    // A refresh reports failure only here, after all its grant steps have had their turn. This
    // return comes before end_batch, so the entries are recorded when `access` goes away.
    if (!errors.empty()) {
      TRY(append_log_record(log, "setup refresh completed with errors: " + list_notation(errors)));
      return tl::unexpected(SetupError("setup refresh had errors"));
    }
  } else {
    // Only a complete run locks the sandbox folders; a refresh locks just the bin folder above.
    TRY(lock_sandbox_dirs(payload, group, machine));
  }
  // Ending the batch explicitly lets a failed write of the store fail the run, and keeps the
  // completion note from being written after one.
  if (auto written = access->end_batch(); !written) return tl::unexpected(SetupError(written.error()));
  write_setup_note("setup binary completed", note_target);
  return {};
}

tl::expected<void, SetupError> read_acls_branch(const SetupPayload& payload, SetupLog& log, SetupMachine& machine) {
  auto access = platform::path_access_for(payload.parvi_home);
  // Passed as a function, so the account lookup is left to run_read_acls_only and happens only if
  // that asks for the SID.
  const auto group = [&]() -> tl::expected<std::string, SetupError> {
    auto sid = machine.accounts->resolve_account_sid(kSandboxGroup);
    if (!sid) return tl::unexpected(SetupError(sid.error()));
    return std::move(*sid);
  };
  return run_read_acls_only(payload, group, *access, log);
}

}  // namespace

tl::expected<void, SetupError> run_setup(const SetupPayload& payload, SetupLog& log,
                                         const std::filesystem::path& note_target, SetupMachine& machine) {
  // Returns before the marker is touched, so a run that only handles read ACLs does not invalidate
  // the marker of a finished setup.
  if (payload.mode == "read-acls-only") return read_acls_branch(payload, log, machine);
  std::optional<PreparedMarker> marker;
  // A refresh leaves the existing marker as it is, neither emptied nor rewritten.
  if (!payload.refresh_only) {
    auto prepared = prepare_setup_marker(payload, *machine.accounts);
    if (!prepared) return tl::unexpected(prepared.error());
    marker = std::move(*prepared);
  }
  // Any mode other than "full" that gets this far takes the provisioning branch.
  if (payload.mode == "full") {
    TRY(full_branch(payload, log, note_target, machine));
  } else {
    TRY(provisioning_branch(payload, log, note_target, machine));
  }
  // Reached only when the branch succeeded, since TRY has returned otherwise. A marker that cannot
  // be written fails the whole run.
  if (marker) return write_setup_marker(payload, *marker);
  return {};
}

}  // namespace tarvo::shell_runtime
