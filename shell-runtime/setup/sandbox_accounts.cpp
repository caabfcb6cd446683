/*
 * Makes sure that the sandbox group and its users exist, in a way that can be repeated on a
 * machine already set up. Groups that exist count as success, and a user that cannot be added has
 * its password set instead.
 */
#include "shell-runtime/setup/sandbox_accounts.hpp"

#include "shell-runtime/setup/setup_machine.hpp"

namespace tarvo::shell_runtime {

tl::expected<std::string, SetupError> ensure_sandbox_group(platform::AccountStore& accounts) {
  const int status = accounts.add_group(kSandboxGroup);
  if (status != platform::kAccountStatusOk && status != platform::kGroupExistsStatus &&
      status != platform::kAliasExistsStatus) {
    return tl::unexpected(SetupError("NetLocalGroupAdd failed for " + std::string(kSandboxGroup) + " code " +
                                     std::to_string(status) + " parm_err=0"));
  }
  // Looked up afresh in both cases, so a group that already existed yields its SID just like a new
  // one.
  auto sid = accounts.resolve_account_sid(kSandboxGroup);
  if (!sid) return tl::unexpected(SetupError(sid.error()));
  return std::move(*sid);
}

tl::expected<void, SetupError> create_or_update_sandbox_user(platform::AccountStore& accounts,
                                                             std::string_view username, std::string_view password,
                                                             bool disabled, SetupLog& log) {
  // Any failure to add, not only an existing name, leads to the password update. `disabled` is
  // passed only to add_user; the update changes nothing but the password.
  const int added = accounts.add_user(username, password, kSandboxGroup, disabled);
  if (added != platform::kAccountStatusOk) {
    const int updated = accounts.set_password(username, password);
    if (updated != platform::kAccountStatusOk) {
      // The record is written before the error is returned; if even that fails, the log's error is
      // returned in its place.
      if (auto logged = append_log_record(log, "NetUserSetInfo failed for " + std::string(username) + " code " +
                                                   std::to_string(updated));
          !logged) {
        return tl::unexpected(logged.error());
      }
      // Both codes are kept, the add first: 5 from adding and 7 from updating end the message with
      // "code 5/7".
      return tl::unexpected(setup_failure(SetupErrorCode::HelperUserCreateOrUpdateFailed,
                                          "failed to create/update user " + std::string(username) + ", code " +
                                              std::to_string(added) + "/" + std::to_string(updated)));
    }
  }
  // Memberships that already exist fail harmlessly; neither result counts.
  if (auto users = accounts.users_group_name()) accounts.add_group_member(*users, username);
  // An account that was there before did not go through a successful add_user, so it is put in the
  // group here.
  accounts.add_group_member(kSandboxGroup, username);
  return {};
}

}  // namespace tarvo::shell_runtime
