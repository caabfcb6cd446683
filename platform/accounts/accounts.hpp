#pragma once

// The sandbox's local accounts: two system users and their group. When the
// process runs as root they are real accounts made with the shadow tools
// (groupadd, useradd, chpasswd, usermod), each run with an absolute program
// path and an explicit argument vector, passwords only ever on a pipe.
// Otherwise they live in a model: one file of users and groups with salted
// password verifiers, so the same setup logic runs end to end unelevated.
//
// Identities are written as security identifiers in text form: a user is
// "S-1-22-1-<uid>", a group "S-1-22-2-<gid>"; five well-known names map to
// their fixed identifiers without a lookup.

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::platform {

// Status numbers the callers tell apart.
inline constexpr int kAccountStatusOk = 0;
inline constexpr int kGroupExistsStatus = 2223;
inline constexpr int kAliasExistsStatus = 1379;
inline constexpr int kUserExistsStatus = 2224;

struct LocalUserInfo {
  std::string name;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  bool disabled = false;  // a locked password
  // The password must be changed, has passed its maximum age or its
  // account's expiry date, or reaches one of these within its warning days.
  bool password_expired = false;
};

class AccountStore {
 public:
  virtual ~AccountStore() = default;

  // True for the model, false for the machine's own accounts.
  virtual bool modelled() const = 0;

  // 0, kGroupExistsStatus for a group that exists, else the failing status.
  virtual int add_group(std::string_view name) = 0;
  // 0, kUserExistsStatus, else the failing status. A system account (hidden
  // from logon) in `group`, with no home and no login shell; `disabled`
  // leaves its password locked.
  virtual int add_user(std::string_view name, std::string_view password, std::string_view group,
                       bool disabled) = 0;
  // 0 or the failing status; the account stays locked or unlocked as it was.
  virtual int set_password(std::string_view name, std::string_view password) = 0;
  // The same for several accounts in one change; 0 only when every one
  // took its password.
  virtual int set_passwords(const std::vector<std::pair<std::string, std::string>>& passwords) = 0;
  // 0 or the failing status.
  virtual int add_group_member(std::string_view group, std::string_view user) = 0;
  // Locks or unlocks the account's password.
  virtual tl::expected<void, std::string> set_disabled(std::string_view name, bool disabled) = 0;

  // The account, or none when there is no account of that name.
  virtual tl::expected<std::optional<LocalUserInfo>, std::string> query_local_user_info(std::string_view name) = 0;
  // The identifier of a user or group name ("S-1-22-1-1001").
  virtual tl::expected<std::string, std::string> resolve_account_sid(std::string_view name) = 0;
  // Whether `password` is the account's current password.
  virtual bool verify_password(std::string_view name, std::string_view password) = 0;
  // Works out ahead what verify_password(name, password) digests, for a
  // logon that is about to come; nothing where the check is quick.
  virtual void prepare_password_check(std::string_view name, std::string_view password) {
    (void)name;
    (void)password;
  }
  // The name of the group every local user belongs to, when there is one.
  virtual std::optional<std::string> users_group_name() = 0;
};

// The machine's accounts; for root only. With `check_records`, a folder of
// root's own (made 0700 when missing), verify_password keeps there a record
// of each check its hash confirmed: the account's shadow entry and a digest
// of the password under a key of the folder's own, never the password. A
// later check of the same password against the same entry is answered from
// the record without hashing again.
std::unique_ptr<AccountStore> make_system_account_store(
    std::optional<std::filesystem::path> check_records = std::nullopt);
// How many times the machine's stores in this process hashed a password to
// check it.
std::uint64_t shadow_password_hashings();
// The model, its state in `folder` (made 0700 when missing).
std::unique_ptr<AccountStore> make_model_account_store(std::filesystem::path folder);
// Where the model keeps its state: $XDG_STATE_HOME/tarvo-shell/accounts.
std::optional<std::filesystem::path> model_account_folder();
// The machine's accounts as root, else the model in model_account_folder().
tl::expected<std::unique_ptr<AccountStore>, std::string> account_store();

// The text form of an identifier: identifiers are kept as text already, so
// this only checks its shape ("invalid SID <text>").
tl::expected<std::string, std::string> sid_to_string(std::string_view sid);

// The fixed identifier of "Users", "SYSTEM", "Everyone", "Administrators"
// and "Authenticated Users" (matched exactly).
std::optional<std::string> well_known_sid(std::string_view name);

// The identifier of a user or group of the machine's own account database
// ("no account named <name>" when there is none).
tl::expected<std::string, std::string> machine_account_sid(std::string_view name);

// The name an account has in this machine's database: "<host>\\name"
// qualified with this machine's host name (any ASCII case) or with "." is
// "name"; a name qualified with another host is no local account and stays
// as it is, so it resolves to nothing.
std::string local_account_name(std::string_view name);

}  // namespace tarvo::platform
