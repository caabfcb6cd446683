// The machine's own accounts, changed through the shadow tools as root.
// Passwords are hashed here and handed to `chpasswd -e` on its standard
// input, so the plain text never leaves this process and a locked account's
// "!" is kept in the same write that changes its hash.

#include "platform/accounts/accounts.hpp"
#include "platform/accounts/tool_run.hpp"

#include <crypt.h>
#include <grp.h>
#include <pwd.h>
#include <shadow.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace tarvo::platform {
namespace {

constexpr const char* kGroupAdd = "/usr/sbin/groupadd";
constexpr const char* kUserAdd = "/usr/sbin/useradd";
constexpr const char* kChpasswd = "/usr/sbin/chpasswd";
constexpr const char* kUserMod = "/usr/sbin/usermod";
// The shadow tools' "name already in use".
constexpr int kToolNameInUse = 9;

constexpr const char* kChage = "/usr/bin/chage";

// The shadow entry's hash and its ageing, in days since the epoch.
struct ShadowEntry {
  std::string hash;
  long last_change = -1;  // 0: the password must be changed at the next log-on
  long max_days = -1;
  long warn_days = -1;
  long expire = -1;  // the account's own expiry date
};

std::optional<ShadowEntry> shadow_entry(std::string_view name) {
  std::vector<char> buffer(16384);
  struct spwd entry {};
  struct spwd* found = nullptr;
  const std::string key(name);
  if (::getspnam_r(key.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return ShadowEntry{found->sp_pwdp != nullptr ? found->sp_pwdp : "", found->sp_lstchg, found->sp_max,
                     found->sp_warn, found->sp_expire};
}

std::optional<std::string> shadow_hash(std::string_view name) {
  auto entry = shadow_entry(name);
  if (!entry) return std::nullopt;
  return std::move(entry->hash);
}

long days_since_epoch() {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::days>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count());
}

// As the log-on rules of shadow read the entry, with the warning days
// counted as expired already: a password that is about to expire would
// stop a command part-way through the next days.
bool password_expired(const ShadowEntry& entry, long today) {
  if (entry.last_change == 0) return true;
  const long warn = std::max(entry.warn_days, 0L);
  if (entry.max_days >= 0 && entry.last_change > 0 && today + warn >= entry.last_change + entry.max_days) return true;
  return entry.expire >= 0 && today + warn >= entry.expire;
}

// The users group of the machine (Debian's "users", gid 100), under the
// name the machine gives it.
constexpr gid_t kUsersGroupId = 100;

std::optional<std::string> hash_password(std::string_view password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (::crypt_gensalt_rn(nullptr, 0, nullptr, 0, salt, sizeof salt) == nullptr) return std::nullopt;
  auto data = std::make_unique<struct crypt_data>();
  const std::string plain(password);
  const char* hashed = ::crypt_r(plain.c_str(), salt, data.get());
  std::optional<std::string> result;
  if (hashed != nullptr && hashed[0] != '*') result = std::string(hashed);
  explicit_bzero(data.get(), sizeof(struct crypt_data));
  return result;
}

class SystemAccountStore final : public AccountStore {
 public:
  bool modelled() const override { return false; }

  // Each tool run costs a process and a rewrite of the account files, so
  // what the database already shows is answered from it.
  int add_group(std::string_view name) override {
    if (group_id(name)) return kGroupExistsStatus;
    const auto run = run_account_tool(kGroupAdd, {"--system", std::string(name)}, {});
    if (run.status == kToolNameInUse) return kGroupExistsStatus;
    return run.status;
  }

  int add_user(std::string_view name, std::string_view password, std::string_view group, bool disabled) override {
    if (auto existing = query_local_user_info(name); existing && *existing) return kUserExistsStatus;
    const auto run = run_account_tool(kUserAdd,
                                      {"--system", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                                       "/usr/sbin/nologin", "--gid", std::string(group), std::string(name)},
                                      {});
    if (run.status == kToolNameInUse) return kUserExistsStatus;
    if (run.status != 0) return run.status;
    if (const int written = write_hash(name, password, disabled); written != 0) return written;
    return never_expire({std::string(name)});
  }

  int set_password(std::string_view name, std::string_view password) override {
    return set_passwords({{std::string(name), std::string(password)}});
  }

  int set_passwords(const std::vector<std::pair<std::string, std::string>>& passwords) override {
    std::string lines;
    for (const auto& [name, password] : passwords) {
      const auto current = shadow_hash(name);
      if (!current) return kUserNotFound;
      auto line = hashed_line(name, password, current->starts_with("!"));
      if (!line) return kHashFailed;
      lines += *line;
      explicit_bzero(line->data(), line->size());
    }
    const int status = run_account_tool(kChpasswd, {"--encrypted"}, lines).status;
    explicit_bzero(lines.data(), lines.size());
    if (status != 0) return status;
    std::vector<std::string> names;
    for (const auto& entry : passwords) names.push_back(entry.first);
    return never_expire(names);
  }

  int add_group_member(std::string_view group, std::string_view user) override {
    const auto gid = group_id(group);
    auto member = query_local_user_info(user);
    if (gid && member && *member && (*member)->gid == *gid) return kAlreadyMember;
    return run_account_tool(kUserMod, {"--append", "--groups", std::string(group), std::string(user)}, {}).status;
  }

  tl::expected<void, std::string> set_disabled(std::string_view name, bool disabled) override {
    const auto run = run_account_tool(kUserMod, {disabled ? "--lock" : "--unlock", std::string(name)}, {});
    if (run.status != 0) {
      return tl::unexpected("set local sandbox user " + std::string(name) + " flags: usermod exited with status " +
                            std::to_string(run.status));
    }
    return {};
  }

  tl::expected<std::optional<LocalUserInfo>, std::string> query_local_user_info(std::string_view name) override {
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    const std::string key(name);
    const int error = ::getpwnam_r(key.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (error != 0) return tl::unexpected("query local user " + key + ": " + std::strerror(error));
    if (found == nullptr) return std::optional<LocalUserInfo>{};
    LocalUserInfo info{key, found->pw_uid, found->pw_gid, false};
    if (auto shadow = shadow_entry(name)) {
      info.disabled = shadow->hash.starts_with("!");
      info.password_expired = password_expired(*shadow, days_since_epoch());
    }
    return std::optional<LocalUserInfo>(std::move(info));
  }

  tl::expected<std::string, std::string> resolve_account_sid(std::string_view name) override {
    if (auto fixed = well_known_sid(name)) return *fixed;
    return machine_account_sid(name);
  }

  bool verify_password(std::string_view name, std::string_view password) override {
    auto hash = shadow_hash(name);
    if (!hash) return false;
    std::string stored = hash->starts_with("!") ? hash->substr(1) : *hash;
    if (stored.empty() || stored[0] == '*') return false;
    auto data = std::make_unique<struct crypt_data>();
    const std::string plain(password);
    const char* again = ::crypt_r(plain.c_str(), stored.c_str(), data.get());
    const bool same = again != nullptr && stored == again;
    explicit_bzero(data.get(), sizeof(struct crypt_data));
    return same;
  }

  std::optional<std::string> users_group_name() override {
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrgid_r(kUsersGroupId, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
      return std::nullopt;
    }
    return std::string(found->gr_name);
  }

 private:
  static constexpr int kUserNotFound = 2221;
  static constexpr int kAlreadyMember = 1378;

  static std::optional<std::uint32_t> group_id(std::string_view name) {
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* found = nullptr;
    const std::string key(name);
    if (::getgrnam_r(key.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
      return std::nullopt;
    }
    return found->gr_gid;
  }
  static constexpr int kHashFailed = 1;

  // "name:hash\n" for chpasswd, the hash behind a "!" for a locked account.
  static std::optional<std::string> hashed_line(std::string_view name, std::string_view password, bool locked) {
    auto hash = hash_password(password);
    if (!hash) return std::nullopt;
    return std::string(name) + ":" + (locked ? "!" : "") + *hash + "\n";
  }

  // The sandbox's passwords never expire: no maximum age and no expiry
  // date, whatever the machine's defaults for new accounts are.
  static int never_expire(const std::vector<std::string>& names) {
    for (const auto& name : names) {
      const int status = run_account_tool(kChage, {"--maxdays", "-1", "--expiredate", "-1", name}, {}).status;
      if (status != 0) return status;
    }
    return 0;
  }

  int write_hash(std::string_view name, std::string_view password, bool locked) {
    auto line = hashed_line(name, password, locked);
    if (!line) return kHashFailed;
    const int status = run_account_tool(kChpasswd, {"--encrypted"}, *line).status;
    explicit_bzero(line->data(), line->size());
    return status;
  }
};

}  // namespace

std::unique_ptr<AccountStore> make_system_account_store() { return std::make_unique<SystemAccountStore>(); }

}  // namespace tarvo::platform
