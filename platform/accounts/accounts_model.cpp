// The account model: users and groups in one file, accounts.json, replaced
// whole on every change. A password is kept only as a salted PBKDF2
// verifier. Names the model does not hold resolve through the machine's own
// account database, read only.

#include "platform/accounts/accounts.hpp"

#include "common/crypto/constant_time.hpp"
#include "common/crypto/pbkdf2.hpp"
#include "common/crypto/sha256.hpp"
#include "common/text/hex.hpp"
#include "platform/files/model_state.hpp"

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <mutex>
#include <optional>


namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Neither this count nor the size below is stored with an account, so changing either makes the
// verifiers already in accounts.json stop matching their passwords.
constexpr std::uint32_t kVerifierRounds = 20000;
constexpr std::size_t kVerifierSize = 32;
// Lowest id the model hands out; next_id starts here and counts upwards.
constexpr std::uint32_t kFirstModelId = 1100000;
constexpr const char* kUsersGroup = "Users";
// Also returned when the model cannot be loaded, so the status alone does not tell a failed read
// from a failed write.
constexpr int kModelWriteFailed = 1;
constexpr int kUserNotFound = 2221;

std::string verifier(std::string_view password, const std::vector<std::uint8_t>& salt) {
  return common::hex_encode(common::pbkdf2_hmac_sha256(password, salt, kVerifierRounds, kVerifierSize));
}

// The verifier of the last password checked, with the salt and a digest of
// the password it was worked out from: a check prepared while the runner
// waits for its setup helper is not digested a second time at the logon.
struct CheckedVerifier {
  common::Sha256Digest password;
  std::vector<std::uint8_t> salt;
  std::string verifier;
};
// Guards last_checked, which all stores in the process share.
std::mutex checked_mutex;
std::optional<CheckedVerifier> last_checked;

// Returns the same text as verifier(), but skips the PBKDF2 rounds when password digest and salt
// both equal those of the last call. The salt is part of the match because set_verifier draws a
// new one for each password change, so a verifier worked out before the change is not reused after
// it.
std::string checked_verifier(std::string_view password, const std::vector<std::uint8_t>& salt) {
  const common::Sha256Digest digest = common::sha256(password);
  {
    std::lock_guard lock(checked_mutex);
    if (last_checked && last_checked->password == digest && last_checked->salt == salt) return last_checked->verifier;
  }
  // Worked out with the mutex released, so a slow derivation does not hold up other checks. Two
  // threads may both do the work; the later one simply fills the single slot.
  std::string worked = verifier(password, salt);
  std::lock_guard lock(checked_mutex);
  last_checked = CheckedVerifier{digest, salt, worked};
  return worked;
}

// Keeps nothing but the folder in memory. Each change loads accounts.json, edits the JSON and
// saves all of it, so a return before save() leaves the file as it was.
class ModelAccountStore final : public AccountStore {
 public:
  explicit ModelAccountStore(fs::path folder) : folder_(std::move(folder)) {}

  bool modelled() const override { return true; }

  int add_group(std::string_view name) override {
    auto state = load();
    if (!state) return kModelWriteFailed;
    if ((*state)["groups"].contains(std::string(name))) return kGroupExistsStatus;
    (*state)["groups"][std::string(name)] = {{"gid", next_id(*state)}, {"members", json::array()}};
    return save(*state) ? kAccountStatusOk : kModelWriteFailed;
  }

  // The group must exist already, since the user's gid is copied from it here. The user is not
  // added to the group's "members"; add_group_member does that.
  int add_user(std::string_view name, std::string_view password, std::string_view group, bool disabled) override {
    auto state = load();
    if (!state) return kModelWriteFailed;
    const std::string key(name);
    if ((*state)["users"].contains(key)) return kUserExistsStatus;
    if (!(*state)["groups"].contains(std::string(group))) return kGroupNotFound;
    // The id is taken before the user is inserted: next_id reads a "uid" from each user present,
    // so a half-built record must not be in the state yet.
    json user = {{"uid", next_id(*state)},
                 {"gid", (*state)["groups"][std::string(group)]["gid"]},
                 {"disabled", disabled}};
    set_verifier(user, password);
    (*state)["users"][key] = std::move(user);
    return save(*state) ? kAccountStatusOk : kModelWriteFailed;
  }

  int set_password(std::string_view name, std::string_view password) override {
    auto state = load();
    if (!state) return kModelWriteFailed;
    auto& users = (*state)["users"];
    if (!users.contains(std::string(name))) return kUserNotFound;
    set_verifier(users[std::string(name)], password);
    return save(*state) ? kAccountStatusOk : kModelWriteFailed;
  }

  // Each pair is loaded and saved on its own. With three pairs and an unknown second name, the
  // first password stays changed, the third is not tried and kUserNotFound is returned.
  int set_passwords(const std::vector<std::pair<std::string, std::string>>& passwords) override {
    for (const auto& [name, password] : passwords) {
      if (const int status = set_password(name, password); status != kAccountStatusOk) return status;
    }
    return kAccountStatusOk;
  }

  // Members are plain names and are not checked against "users", so an account the model does not
  // hold can be a member too.
  int add_group_member(std::string_view group, std::string_view user) override {
    auto state = load();
    if (!state) return kModelWriteFailed;
    auto& groups = (*state)["groups"];
    const std::string key(group);
    if (!groups.contains(key)) {
      // Only the Users group is created on demand; any other absent group is refused. Its gid of 0
      // has no effect on next_id, which starts far above it.
      if (key != kUsersGroup) return kGroupNotFound;
      groups[key] = {{"gid", 0}, {"members", json::array()}};
    }
    auto& members = groups[key]["members"];
    for (const auto& member : members) {
      if (member == user) return kAlreadyMember;
    }
    members.push_back(std::string(user));
    return save(*state) ? kAccountStatusOk : kModelWriteFailed;
  }

  tl::expected<void, std::string> set_disabled(std::string_view name, bool disabled) override {
    const std::string context = "set local sandbox user " + std::string(name) + " flags";
    auto state = load();
    if (!state) return tl::unexpected(context + ": " + state.error());
    auto& users = (*state)["users"];
    if (!users.contains(std::string(name))) return tl::unexpected(context + ": no such account");
    users[std::string(name)]["disabled"] = disabled;
    if (!save(*state)) return tl::unexpected(context + ": the account model could not be written");
    return {};
  }

  // Three outcomes: an error when the model cannot be read, an empty optional when the name is not
  // in it, and otherwise the stored ids and flag.
  tl::expected<std::optional<LocalUserInfo>, std::string> query_local_user_info(std::string_view name) override {
    auto state = load();
    if (!state) return tl::unexpected("query local user " + std::string(name) + ": " + state.error());
    const auto& users = (*state)["users"];
    const auto found = users.find(std::string(name));
    if (found == users.end()) return std::optional<LocalUserInfo>{};
    return std::optional<LocalUserInfo>(LocalUserInfo{std::string(name), (*found)["uid"].get<std::uint32_t>(),
                                                      (*found)["gid"].get<std::uint32_t>(),
                                                      (*found)["disabled"].get<bool>()});
  }

  // The order decides which account wins: a well-known name needs no model at all, a model user
  // hides a group of the same name, and the machine's database is asked last. A user with uid
  // 1100001 becomes S-1-22-1-1100001, a group with that gid S-1-22-2-1100001.
  tl::expected<std::string, std::string> resolve_account_sid(std::string_view name) override {
    if (auto fixed = well_known_sid(name)) return *fixed;
    auto state = load();
    if (!state) return tl::unexpected("resolve " + std::string(name) + ": " + state.error());
    const std::string key = local_account_name(name);
    if ((*state)["users"].contains(key)) {
      return "S-1-22-1-" + std::to_string((*state)["users"][key]["uid"].get<std::uint32_t>());
    }
    if ((*state)["groups"].contains(key)) {
      return "S-1-22-2-" + std::to_string((*state)["groups"][key]["gid"].get<std::uint32_t>());
    }
    // The machine look-up gets the name as the caller gave it, not the shortened key used for the
    // model.
    return machine_account_sid(name);
  }

  // An unreadable model and an unknown user both give false. The disabled flag is not looked at
  // here, so a caller that cares must query it.
  bool verify_password(std::string_view name, std::string_view password) override {
    auto state = load();
    if (!state || !(*state)["users"].contains(std::string(name))) return false;
    const auto& user = (*state)["users"][std::string(name)];
    const std::string expected = user["verifier"].get<std::string>();
    const std::string actual = checked_verifier(password, salt_of(user));
    return common::equal_in_constant_time(expected, actual);
  }

  // Reports nothing: the result only fills last_checked, where verify_password finds it if no
  // other check has replaced it and the salt is unchanged.
  void prepare_password_check(std::string_view name, std::string_view password) override {
    auto state = load();
    if (!state || !(*state)["users"].contains(std::string(name))) return;
    (void)checked_verifier(password, salt_of((*state)["users"][std::string(name)]));
  }

  std::optional<std::string> users_group_name() override { return std::string(kUsersGroup); }

 private:
  static constexpr int kGroupNotFound = 2220;
  static constexpr int kAlreadyMember = 1378;

  fs::path file() const { return folder_ / "accounts.json"; }

  tl::expected<json, std::string> load() const {
    auto state = load_model_state(file(), json{{"users", json::object()}, {"groups", json::object()}}, "account model");
    // The other methods index into both members without checking their type, so anything but two
    // objects is turned away here.
    if (state && (!(*state)["users"].is_object() || !(*state)["groups"].is_object())) {
      return tl::unexpected("the account model " + file().string() + " is damaged");
    }
    return state;
  }

  bool save(const json& state) const { return save_model_state(file(), state, "account model").has_value(); }

  // One above the highest id in use by users and groups together, so the two never share a new
  // number. An empty model gives 1100000; once a group holds that, the next user or group gets
  // 1100001.
  static std::uint32_t next_id(const json& state) {
    std::uint32_t next = kFirstModelId;
    for (const auto& [name, user] : state["users"].items()) next = std::max(next, user["uid"].get<std::uint32_t>() + 1);
    for (const auto& [name, group] : state["groups"].items()) next = std::max(next, group["gid"].get<std::uint32_t>() + 1);
    return next;
  }

  // Undoes the hex form set_verifier writes, two digits to a byte: "0aff" gives 10 and 255.
  static std::vector<std::uint8_t> salt_of(const json& user) {
    std::vector<std::uint8_t> salt;
    const std::string salt_hex = user["salt"].get<std::string>();
    for (std::size_t i = 0; i + 1 < salt_hex.size(); i += 2) {
      salt.push_back(static_cast<std::uint8_t>(std::stoi(salt_hex.substr(i, 2), nullptr, 16)));
    }
    return salt;
  }

  // Replaces salt and verifier together, as one is useless without the other. The new salt means
  // that setting the same password again still stores a different verifier.
  static void set_verifier(json& user, std::string_view password) {
    std::vector<std::uint8_t> salt(16);
    RAND_bytes(salt.data(), static_cast<int>(salt.size()));
    user["salt"] = common::hex_encode(salt);
    user["verifier"] = verifier(password, salt);
  }

  fs::path folder_;
};

}  // namespace

std::unique_ptr<AccountStore> make_model_account_store(std::filesystem::path folder) {
  return std::make_unique<ModelAccountStore>(std::move(folder));
}

}  // namespace tarvo::platform
