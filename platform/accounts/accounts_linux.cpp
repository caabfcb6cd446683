// The machine's own accounts, changed through the shadow tools as root.
// Passwords are hashed here and handed to `chpasswd -e` on its standard
// input, so the plain text never leaves this process and a locked account's
// "!" is kept in the same write that changes its hash.
//
// Checking a password costs one yescrypt hash, some 20 ms, and the runner
// checks the sandbox account's password for every command. Given a folder
// of root's own, the store records there the last password the hash
// confirmed for each account: the account's whole shadow entry as it was
// read and a keyed digest of the password (never the password). A check of
// the same password against the same entry, byte for byte, is answered from
// the record; any change of the entry (a new password, a lock, new ageing)
// and any record that is not exactly as this store writes it fall back to
// the hash.

#include "platform/accounts/accounts.hpp"
#include "platform/accounts/tool_run.hpp"

#include "common/crypto/constant_time.hpp"
#include "common/crypto/pbkdf2.hpp"
#include "common/crypto/system_random.hpp"
#include "common/files/atomic_file.hpp"
#include "common/text/hex.hpp"
#include "platform/owned_fd.hpp"

#include <crypt.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <shadow.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <span>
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

std::atomic<std::uint64_t> password_hashings{0};

// The shadow entry's hash and its ageing, in days since the epoch.
struct ShadowEntry {
  std::string hash;
  long last_change = -1;  // 0: the password must be changed at the next log-on
  long max_days = -1;
  long warn_days = -1;
  long expire = -1;  // the account's own expiry date
  long min_days = -1;
  long inactive = -1;
  unsigned long flag = 0;

  // Every field, in the file's order: two entries that give the same line
  // are the same entry.
  std::string line(std::string_view name) const {
    std::string text(name);
    text += ":" + hash;
    for (const long field : {last_change, min_days, max_days, warn_days, inactive, expire}) {
      text += ":" + std::to_string(field);
    }
    return text + ":" + std::to_string(flag);
  }
};

std::optional<ShadowEntry> shadow_entry(std::string_view name) {
  std::vector<char> buffer(16384);
  struct spwd entry {};
  struct spwd* found = nullptr;
  const std::string key(name);
  if (::getspnam_r(key.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return ShadowEntry{found->sp_pwdp != nullptr ? found->sp_pwdp : "",
                     found->sp_lstchg,
                     found->sp_max,
                     found->sp_warn,
                     found->sp_expire,
                     found->sp_min,
                     found->sp_inact,
                     found->sp_flag};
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

// The records of confirmed passwords, one file for each account beside one
// key, all in a folder that only root can reach. The folder and every file
// are used only when they are root's, reach nobody else and are no
// symbolic link; a file is taken whole or not at all.
class CheckRecords {
 public:
  explicit CheckRecords(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Whether the record of `name` holds `entry` and the digest of `password`.
  bool confirms(std::string_view name, std::string_view entry, std::string_view password) const {
    if (!recordable(name)) return false;
    const OwnedFd folder = open_folder();
    if (!folder.is_open()) return false;
    auto key = read_private(folder, kKeyFile, kKeySize);
    if (!key || key->size() != kKeySize) return false;
    auto record = read_private(folder, record_file(name), kRecordLimit);
    if (!record) return false;
    const bool same = common::equal_in_constant_time(*record, text(name, entry, digest(*key, password)));
    explicit_bzero(key->data(), key->size());
    return same;
  }

  // Records `entry` and the digest of `password`, which the hash has just
  // confirmed for it; nothing when the folder or the key cannot be used.
  void remember(std::string_view name, std::string_view entry, std::string_view password) const {
    if (!recordable(name)) return;
    if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) return;
    const OwnedFd folder = open_folder();
    if (!folder.is_open()) return;
    auto key = key_of(folder);
    if (!key) return;
    (void)common::replace_file_atomically(folder_ / record_file(name), text(name, entry, digest(*key, password)),
                                          {.temp_prefix = ".password-check-", .what = "password check", .mode = 0600});
    explicit_bzero(key->data(), key->size());
  }

 private:
  static constexpr std::size_t kKeySize = 32;
  static constexpr std::size_t kRecordLimit = 4096;
  static constexpr std::size_t kNameLimit = 32;
  static constexpr const char* kKeyFile = "password-check.key";

  // The names the shadow tools make: letters, digits, "_", "-" and ".",
  // not led by "-" or ".". Any other name is checked by the hash alone.
  static bool recordable(std::string_view name) {
    if (name.empty() || name.size() > kNameLimit || name[0] == '-' || name[0] == '.') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
             c == '.';
    });
  }

  static std::string record_file(std::string_view name) { return "password-check-" + std::string(name); }

  // HMAC-SHA-256 under the key, of the password followed by the block
  // number PBKDF2 appends: PBKDF2 of one round.
  static std::string digest(std::string_view key, std::string_view password) {
    const std::span<const std::uint8_t> message(reinterpret_cast<const std::uint8_t*>(password.data()),
                                                password.size());
    return common::hex_encode(common::pbkdf2_hmac_sha256(key, message, 1, 32));
  }

  // The account's name, its entry and the digest, a line each.
  static std::string text(std::string_view name, std::string_view entry, const std::string& digest) {
    return std::string(name) + "\n" + std::string(entry) + "\n" + digest + "\n";
  }

  static bool private_to_root(const struct stat& info) { return info.st_uid == 0 && (info.st_mode & 077) == 0; }

  OwnedFd open_folder() const {
    OwnedFd folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!folder.is_open() || ::fstat(folder.fd(), &info) != 0 || !S_ISDIR(info.st_mode) || !private_to_root(info)) {
      return OwnedFd();
    }
    return folder;
  }

  // The whole file, when it is root's own regular file of one link and of
  // at most `limit` bytes.
  static std::optional<std::string> read_private(const OwnedFd& folder, const std::string& name, std::size_t limit) {
    const OwnedFd file(::openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file.is_open() || ::fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
        !private_to_root(info) || static_cast<std::uint64_t>(info.st_size) > limit) {
      return std::nullopt;
    }
    std::string bytes(limit + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
      const ssize_t got = ::read(file.fd(), bytes.data() + filled, bytes.size() - filled);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        explicit_bzero(bytes.data(), bytes.size());
        return std::nullopt;
      }
      if (got == 0) break;
      filled += static_cast<std::size_t>(got);
    }
    if (filled > limit) {
      explicit_bzero(bytes.data(), bytes.size());
      return std::nullopt;
    }
    bytes.resize(filled);
    return bytes;
  }

  // The folder's key, made on the first record; a key another process made
  // meanwhile is taken as it is.
  std::optional<std::string> key_of(const OwnedFd& folder) const {
    if (auto key = read_private(folder, kKeyFile, kKeySize); key && key->size() == kKeySize) return key;
    std::array<std::uint8_t, kKeySize> fresh{};
    if (!common::fill_system_random(fresh)) return std::nullopt;
    const std::string_view bytes(reinterpret_cast<const char*>(fresh.data()), fresh.size());
    auto placed = common::place_new_file(folder_ / kKeyFile, bytes, {.temp_prefix = ".password-check-", .mode = 0600});
    explicit_bzero(fresh.data(), fresh.size());
    if (!placed && placed.error().os_error != EEXIST) return std::nullopt;
    auto key = read_private(folder, kKeyFile, kKeySize);
    if (!key || key->size() != kKeySize) return std::nullopt;
    return key;
  }

  std::filesystem::path folder_;
};

class SystemAccountStore final : public AccountStore {
 public:
  explicit SystemAccountStore(std::optional<std::filesystem::path> check_records) {
    if (check_records) records_.emplace(std::move(*check_records));
  }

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

  // A locked account's hash is checked behind its "!", as the logon tells
  // a locked account apart only for its right password.
  bool verify_password(std::string_view name, std::string_view password) override {
    auto entry = shadow_entry(name);
    if (!entry) return false;
    const std::string& hash = entry->hash;
    std::string stored = hash.starts_with("!") ? hash.substr(1) : hash;
    if (stored.empty() || stored[0] == '*') return false;
    const std::string line = entry->line(name);
    if (records_ && records_->confirms(name, line, password)) return true;
    password_hashings.fetch_add(1, std::memory_order_relaxed);
    auto data = std::make_unique<struct crypt_data>();
    const std::string plain(password);
    const char* again = ::crypt_r(plain.c_str(), stored.c_str(), data.get());
    const bool same = again != nullptr && stored == again;
    explicit_bzero(data.get(), sizeof(struct crypt_data));
    if (same && records_) records_->remember(name, line, password);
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

  std::optional<CheckRecords> records_;
};

}  // namespace

std::unique_ptr<AccountStore> make_system_account_store(std::optional<std::filesystem::path> check_records) {
  return std::make_unique<SystemAccountStore>(std::move(check_records));
}

std::uint64_t shadow_password_hashings() { return password_hashings.load(std::memory_order_relaxed); }

}  // namespace tarvo::platform
