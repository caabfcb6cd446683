/*
 * Stores a folder's access list and reads it back, in one of two places fixed when the object is
 * made. With POSIX ACLs on, the list is turned into ACL text, set on the folder as access and
 * default ACL, and then saved whole as JSON in an extended attribute. Otherwise the same JSON
 * record goes into folder_acls.json under the folder's path. Reading uses the attribute or the
 * file, never the ACLs themselves, since those cannot show every entry.
 */
#include "platform/acl/folder_acl.hpp"

#include "platform/files/model_state.hpp"
#include "platform/session/known_folders.hpp"

#include <nlohmann/json.hpp>
#include <sys/acl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Rights bits of the masks the callers use.
constexpr std::uint32_t kReadData = 0x1;
constexpr std::uint32_t kWriteData = 0x2;
constexpr std::uint32_t kExecute = 0x20;
constexpr const char* kDaclAttribute = "trusted.tarvo_shell.dacl";

// A deny becomes an entry without rights, whatever its mask. For an allow only three bits count:
// 0x1200A9 holds 0x1 and 0x20 but not 0x2, so it gives r-x.
std::string rights(const AccessEntry& entry) {
  if (entry.deny) return "---";
  std::string text = "---";
  if ((entry.mask & kReadData) != 0) text[0] = 'r';
  if ((entry.mask & kWriteData) != 0) text[1] = 'w';
  if ((entry.mask & kExecute) != 0) text[2] = 'x';
  return text;
}

// Both prefixes are nine characters long, so the rest is the id: S-1-22-1-1100000 becomes
// u:1100000. Other identifiers give none and are left out of the ACL text.
std::optional<std::string> posix_qualifier(const std::string& sid) {
  if (sid.starts_with("S-1-22-1-")) return "u:" + sid.substr(9);
  if (sid.starts_with("S-1-22-2-")) return "g:" + sid.substr(9);
  return std::nullopt;
}

class FolderAccessImpl final : public FolderAccess {
 public:
  FolderAccessImpl(fs::path model_folder, bool apply_posix)
      : model_folder_(std::move(model_folder)), apply_posix_(apply_posix) {}

  bool modelled() const override { return !apply_posix_; }

  tl::expected<void, std::string> set_folder_dacl(const fs::path& folder, const FolderDacl& dacl, int held) override {
    json entries = json::array();
    for (const auto& entry : dacl.entries) {
      entries.push_back({{"sid", entry.sid}, {"deny", entry.deny}, {"mask", entry.mask}});
    }
    const json record = {{"protect", dacl.protect}, {"entries", entries}};
    if (apply_posix_) {
      // The whole list travels with the folder, in an attribute only root
      // may write, beside the POSIX entries it became.
      const fs::path target = held >= 0 ? fs::path("/proc/self/fd") / std::to_string(held) : folder;
      // The ACLs go on first: if that fails, no new record is written that claims a list the
      // folder did not get.
      if (auto applied = apply(target, dacl); !applied) return applied;
      const std::string text = record.dump();
      if (::setxattr(target.c_str(), kDaclAttribute, text.data(), text.size(), 0) != 0) {
        return tl::unexpected(std::string("setxattr failed: ") + std::strerror(errno) + " (os error " +
                              std::to_string(errno) + ")");
      }
      return {};
    }
    auto state = load();
    if (!state) return tl::unexpected(state.error());
    (*state)[folder.string()] = record;
    return save_model_state(model_file(), *state, "ACL model");
  }

  tl::expected<std::optional<FolderDacl>, std::string> read_folder_dacl(const fs::path& folder) override {
    json state;
    if (apply_posix_) {
      // Linux allows no extended attribute value above 65536 bytes, so one call with this buffer
      // is enough.
      std::string text(65536, '\0');
      const ssize_t size = ::getxattr(folder.c_str(), kDaclAttribute, text.data(), text.size());
      if (size < 0) {
        // No attribute means no list was ever set, which is an answer and not an error.
        if (errno == ENODATA) return std::optional<FolderDacl>{};
        return tl::unexpected(std::string("getxattr failed: ") + std::strerror(errno));
      }
      text.resize(static_cast<std::size_t>(size));
      // Parsed without exceptions; bad text gives a discarded value, tested next.
      state[folder.string()] = json::parse(text, nullptr, false);
      if (state[folder.string()].is_discarded()) return tl::unexpected(std::string("the folder's ACL record is damaged"));
    } else {
      auto loaded = load();
      if (!loaded) return tl::unexpected(loaded.error());
      state = std::move(*loaded);
    }
    // The attribute's record was put under this same key, so both sources are read alike from here
    // on.
    const auto found = state.find(folder.string());
    if (found == state.end()) return std::optional<FolderDacl>{};
    FolderDacl dacl;
    dacl.protect = found->value("protect", false);
    for (const auto& entry : (*found)["entries"]) {
      dacl.entries.push_back({entry["sid"].get<std::string>(), entry["deny"].get<bool>(),
                              entry["mask"].get<std::uint32_t>()});
    }
    return std::optional<FolderDacl>(std::move(dacl));
  }

 private:
  fs::path model_file() const { return model_folder_ / "folder_acls.json"; }

  tl::expected<json, std::string> load() const { return load_model_state(model_file(), json::object(), "ACL model"); }

  // Sets the access list, which governs the folder itself, and then the default list, which new
  // items in it inherit. If the second call fails, the first stays in effect.
  static tl::expected<void, std::string> apply(const fs::path& folder, const FolderDacl& dacl) {
    const std::string text = posix_acl_text(dacl);
    for (const acl_type_t type : {ACL_TYPE_ACCESS, ACL_TYPE_DEFAULT}) {
      std::unique_ptr<void, int (*)(void*)> acl(acl_from_text(text.c_str()), &acl_free);
      if (!acl) return tl::unexpected("acl_from_text failed for " + text + ": " + std::strerror(errno));
      if (acl_set_file(folder.c_str(), type, static_cast<acl_t>(acl.get())) != 0) {
        return tl::unexpected(std::string("acl_set_file ") + (type == ACL_TYPE_ACCESS ? "access" : "default") +
                              " failed: " + std::strerror(errno) + " (os error " + std::to_string(errno) + ")");
      }
    }
    return {};
  }

  fs::path model_folder_;
  bool apply_posix_;
};

}  // namespace

// Builds the text from fixed owner, group and other entries plus one per Linux id. An allow of
// 0x1200A9 for uid 1100000 gives u::rwx,g::---,o::---,u:1100000:r-x,m::rwx.
std::string posix_acl_text(const FolderDacl& dacl) {
  std::string text = "u::rwx,g::---,o::---";
  for (const auto& entry : dacl.entries) {
    if (auto qualifier = posix_qualifier(entry.sid)) text += "," + *qualifier + ":" + rights(entry);
  }
  // Named entries require a mask, and a full one lets each keep exactly the rights written for it.
  text += ",m::rwx";
  return text;
}

std::unique_ptr<FolderAccess> make_folder_access(std::filesystem::path model_folder, bool apply_posix) {
  return std::make_unique<FolderAccessImpl>(std::move(model_folder), apply_posix);
}

tl::expected<std::unique_ptr<FolderAccess>, std::string> folder_access() {
  auto state = known_folder(KnownFolder::LocalAppData);
  if (!state) return tl::unexpected(std::string("no state folder for the ACL model"));
  // The effective user decides the mode: root writes to the folders, anyone else to the model file
  // alone.
  return make_folder_access(*state / "tarvo-shell" / "acl", ::geteuid() == 0);
}

}  // namespace tarvo::platform
