/*
 * Both functions work on the platform's account store and hand any failure back as a SetupError.
 * The group comes first: it is made or found and resolved to its identifier, and the account step
 * then passes the same group name to every add_user call. Accounts that cannot be added are
 * treated as already there and get a password change instead, and the memberships are put in place
 * last, for new and old accounts alike.
 */
#include "shell-runtime/setup/accounts/sandbox_accounts.hpp"

#include "shell-runtime/setup/run/setup_machine.hpp"

#include <unistd.h>

namespace tarvo::shell_runtime {

namespace {

// What groupadd's exit status says went wrong, and what the one who runs
// the sandbox can do about it: as root the machine's group files are
// theirs; an ordinary user's accounts live in the user's own state folder.
std::string group_failure_text(int status) {
  std::string cause;
  // 126 and 127 are the usual shell statuses for a command that cannot be executed or is not
  // found, so they share one text, and as root they also share the install hint below.
  switch (status) {
    case 4: cause = "no free system group id is left"; break;
    case 9: cause = "the name is taken by another group"; break;
    case 10: cause = "the group file cannot be updated (it is read-only or locked by another account tool)"; break;
    case 126:
    case 127: cause = "groupadd cannot be run"; break;
    default: cause = "groupadd exited with status " + std::to_string(status); break;
  }
  std::string repair;
  if (::geteuid() == 0) {
    repair = status == 126 || status == 127
                 ? "install the passwd package (apt-get install passwd) and run the command again"
                 : "make sure /etc/group and /etc/gshadow are writable, remove a stale /etc/group.lock or "
                   "/etc/gshadow.lock, and run the command again";
  } else if (const auto folder = platform::model_account_folder()) {
    repair = "to start over, remove " + folder->string() + " (rm -r '" + folder->string() +
             "') and run the command again";
  } else {
    repair = "set XDG_STATE_HOME or HOME to a folder of yours and run the command again";
  }
  return "cannot make the sandbox group " + std::string(kSandboxGroup) + ": " + cause + "; " + repair;
}

}  // namespace

tl::expected<std::string, SetupError> ensure_sandbox_group(platform::AccountStore& accounts) {
  const int status = accounts.add_group(kSandboxGroup);
  // Every run after the first finds the group in place, so both "exists" statuses count as
  // success.
  if (status != platform::kAccountStatusOk && status != platform::kGroupExistsStatus &&
      status != platform::kAliasExistsStatus) {
    return tl::unexpected(SetupError(group_failure_text(status)));
  }
  auto sid = accounts.resolve_account_sid(kSandboxGroup);
  if (!sid) return tl::unexpected(SetupError(sid.error()));
  return std::move(*sid);
}

tl::expected<void, SetupError> create_or_update_sandbox_users(platform::AccountStore& accounts,
                                                              const std::vector<SandboxAccount>& users, bool disabled,
                                                              SetupLog& log) {
  // Holds one add_user status per entry of users, at the same index; the fallback loop below
  // relies on that to skip new accounts and to report the first status.
  std::vector<int> added;
  std::vector<std::pair<std::string, std::string>> existing;
  for (const auto& user : users) {
    // A failed add is not yet an error, whatever its status: the password change decides. An
    // account added here already has its password, so it stays out of existing. The lock state is
    // passed only in this call; the password calls do not carry it.
    added.push_back(accounts.add_user(user.username, user.password, kSandboxGroup, disabled));
    if (added.back() != platform::kAccountStatusOk) existing.emplace_back(user.username, user.password);
  }
  // One change for the accounts that were there; only when it fails is
  // each tried alone, to name the one that refuses.
  if (!existing.empty() && accounts.set_passwords(existing) != platform::kAccountStatusOk) {
    // If each single change succeeds here, the failed joint change is forgotten and the function
    // goes on to the memberships.
    for (std::size_t i = 0; i < users.size(); ++i) {
      if (added[i] == platform::kAccountStatusOk) continue;
      const int updated = accounts.set_password(users[i].username, users[i].password);
      if (updated == platform::kAccountStatusOk) continue;
      if (auto logged = append_log_record(log, "NetUserSetInfo failed for " + users[i].username + " code " +
                                                   std::to_string(updated));
          !logged) {
        return tl::unexpected(logged.error());
      }
      // Both statuses are reported, add first and password change second: "code 9/5" means
      // add_user returned 9 and set_password 5.
      return tl::unexpected(setup_failure(SetupErrorCode::HelperUserCreateOrUpdateFailed,
                                          "failed to create/update user " + users[i].username + ", code " +
                                              std::to_string(added[i]) + "/" + std::to_string(updated)));
    }
  }
  // Memberships that already exist fail harmlessly; neither result counts.
  const auto users_group = accounts.users_group_name();
  if (!users_group) {
    // A missing group is only logged and the run goes on, but a record that cannot be written ends
    // the step before any membership is added.
    if (auto logged = append_log_record(log, std::string(kUsersGroupMissingRecord)); !logged) {
      return tl::unexpected(logged.error());
    }
  }
  for (const auto& user : users) {
    if (users_group) accounts.add_group_member(*users_group, user.username);
    accounts.add_group_member(kSandboxGroup, user.username);
  }
  return {};
}

}  // namespace tarvo::shell_runtime
