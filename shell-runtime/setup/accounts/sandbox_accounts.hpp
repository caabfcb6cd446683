#pragma once

// The two sandbox accounts and their group, made or updated by each
// provisioning run through the platform's account store.

#include "platform/accounts/accounts.hpp"
#include "shell-runtime/setup/run/setup_failure.hpp"
#include "shell-runtime/setup/run/setup_log.hpp"

#include <tl/expected.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace tarvo::shell_runtime {

// The group's identifier; "cannot make the sandbox group <group>: <cause>;
// <repair>" when it can be neither made nor found.
tl::expected<std::string, SetupError> ensure_sandbox_group(platform::AccountStore& accounts);

// The log record of a machine without the group of all local users (gid
// 100 on Debian); the accounts then join only the sandbox group.
inline constexpr std::string_view kUsersGroupMissingRecord =
    "no group with the users group's id 100; skipping Users group membership";

struct SandboxAccount {
  std::string username;
  std::string password;
};

// Makes each account (locked when `disabled`, which only a new account
// takes) or gives an existing one its password, the existing ones in one
// change, then puts each in the sandbox group and the group of all local
// users.
tl::expected<void, SetupError> create_or_update_sandbox_users(platform::AccountStore& accounts,
                                                              const std::vector<SandboxAccount>& users, bool disabled,
                                                              SetupLog& log);

}  // namespace tarvo::shell_runtime
