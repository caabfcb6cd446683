#include "platform/acl/path_acl.hpp"

#include "common/files/regular_file.hpp"
#include "common/json/json_spans.hpp"
#include "common/os_error.hpp"
#include "platform/files/model_state.hpp"
#include "platform/files/paths.hpp"
#include "platform/confinement/repository_guard.hpp"
#include "platform/owned_fd.hpp"
#include "platform/sid/sid.hpp"

#include <acl/libacl.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <nlohmann/json.hpp>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <cerrno>
#include <map>
#include <optional>
#include <system_error>

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kStoreWhat = "path ACL store";
constexpr std::uint32_t kGenericBits = 0xF0000000;

struct PosixPrincipal {
  acl_tag_t tag;
  id_t id;
  bool operator<(const PosixPrincipal& other) const { return tag != other.tag ? tag < other.tag : id < other.id; }
};

std::optional<PosixPrincipal> posix_principal(const std::string& sid) {
  const bool user = sid.starts_with("S-1-22-1-");
  if (!user && !sid.starts_with("S-1-22-2-")) return std::nullopt;
  const std::string digits = sid.substr(9);
  if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const unsigned long long value = std::stoull(digits);
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return PosixPrincipal{user ? ACL_USER : ACL_GROUP, static_cast<id_t>(value)};
}

std::string sid_of(const PosixPrincipal& principal) {
  return std::string(principal.tag == ACL_USER ? "S-1-22-1-" : "S-1-22-2-") + std::to_string(principal.id);
}

bool is_capability_sid(const std::string& sid) { return sid.starts_with("S-1-5-21-"); }

// r from read data, w from write data, x from execute/traverse.
unsigned posix_bits(std::uint32_t mask) {
  const std::uint32_t mapped = map_generic_mask(mask);
  return ((mapped & 0x1) ? 4u : 0u) | ((mapped & 0x2) ? 2u : 0u) | ((mapped & 0x20) ? 1u : 0u);
}

// What a POSIX entry shown back means as rights.
std::uint32_t mask_of_bits(unsigned bits) {
  switch (bits & 7u) {
    case 7: return kModifyMask;
    case 5: return kReadExecuteMask;
    case 4: return 0x120089;
    case 1: return kTraverseMask;
    case 6: return 0x120089 | 0x120116;
    case 3: return 0x120116 | kTraverseMask;
    case 2: return 0x120116;
    default: return 0;
  }
}

// A path's entries are kept as runs: consecutive entries that differ in
// their identifier alone make one record with the list of identifiers, so
// a folder denied to hundreds of capability identifiers holds one short
// record, not one object per identifier, and the order of the entries is
// kept. A record of one identifier ("sid"), the form of older stores, is
// read as well; the next write of that path gives it the run form.
std::vector<AclEntry> stored_entries(const json& store, const std::string& key) {
  std::vector<AclEntry> entries;
  const auto found = store.find(key);
  if (found == store.end() || !found->is_array()) return entries;
  for (const auto& item : *found) {
    if (!item.is_object()) continue;
    AclEntry entry;
    entry.deny = item.value("deny", false);
    entry.mask = item.value("mask", std::uint32_t{0});
    entry.flags = item.value("flags", std::uint8_t{0});
    const auto sids = item.find("sids");
    if (sids == item.end()) {
      entry.sid = item.value("sid", "");
      entries.push_back(std::move(entry));
      continue;
    }
    if (!sids->is_array()) continue;
    for (const auto& sid : *sids) {
      if (!sid.is_string()) continue;
      entry.sid = sid.get<std::string>();
      entries.push_back(entry);
    }
  }
  return entries;
}

void put_entries(json& store, const std::string& key, const std::vector<AclEntry>& entries) {
  if (entries.empty()) {
    store.erase(key);
    return;
  }
  json list = json::array();
  const AclEntry* run = nullptr;
  for (const auto& entry : entries) {
    if (run == nullptr || run->deny != entry.deny || run->mask != entry.mask || run->flags != entry.flags) {
      list.push_back({{"sids", json::array()}, {"deny", entry.deny}, {"mask", entry.mask}, {"flags", entry.flags}});
      run = &entry;
    }
    list.back()["sids"].push_back(entry.sid);
  }
  store[key] = std::move(list);
}

// The item's explicit entries, then what each folder above passes down,
// nearest first.
std::vector<AclEntry> effective_entries(const json& store, const fs::path& item) {
  std::vector<AclEntry> entries = stored_entries(store, item.string());
  for (fs::path folder = item.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    for (auto entry : stored_entries(store, folder.string())) {
      if ((entry.flags & kInheritable) == 0) continue;
      entry.flags = static_cast<std::uint8_t>((entry.flags & kInheritable) | kInherited);
      entries.push_back(std::move(entry));
    }
    if (folder == folder.root_path()) break;
  }
  return entries;
}

// What the store gives one principal in POSIX bits: what its allow entries
// carry, and what denies (its own, or a capability's) take away.
struct PrincipalRights {
  unsigned allow = 0;
  unsigned deny = 0;
};

// None when no entry names the principal; with `for_children` the entries
// that pass down to what a folder will hold.
std::optional<PrincipalRights> principal_rights(const std::vector<AclEntry>& entries, const std::string& sid,
                                                bool for_children) {
  PrincipalRights rights;
  bool named = false;
  for (const auto& entry : entries) {
    if (for_children ? (entry.flags & kInheritable) == 0 : (entry.flags & kInheritOnly) != 0) continue;
    const bool own = entry.sid == sid;
    if (own) named = true;
    // What one may not read one may not write or run either: a deny that
    // takes read takes the whole entry.
    if (entry.deny && (own || is_capability_sid(entry.sid))) {
      rights.deny |= (map_generic_mask(entry.mask) & 0x1) != 0 ? 7u : posix_bits(entry.mask);
    }
    if (!entry.deny && own) rights.allow |= posix_bits(entry.mask);
  }
  if (!named) return std::nullopt;
  return rights;
}

// The bits of a principal's named entry. A named entry takes the place of
// the "other" entry for the principal's members, so a grant keeps what
// "other" gave them and only adds to it; a deny takes away from both.
// None (no entry) when the store gives nothing a POSIX entry can show.
std::optional<unsigned> posix_entry_bits(const std::optional<PrincipalRights>& rights, unsigned other) {
  if (!rights || (rights->allow == 0 && rights->deny == 0)) return std::nullopt;
  return (rights->allow | other) & ~rights->deny & 7u;
}


using AclHandle = std::unique_ptr<std::remove_pointer_t<acl_t>, int (*)(void*)>;

// The ACL calls take paths; this one names exactly the item held open,
// whatever is put in its place by name meanwhile.
std::string held_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The item at `canonical`, held without following a link on any component:
// a component swapped for a link since the path was resolved fails here.
tl::expected<OwnedFd, std::string> open_item(const fs::path& canonical) {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, canonical.c_str(), &how, sizeof how);
    if (fd >= 0) return OwnedFd(static_cast<int>(fd));
    if (errno == EINTR || errno == EAGAIN) continue;
    if (errno == ELOOP) return tl::unexpected("open ACL target " + canonical.string() + ": a component is a link");
    return tl::unexpected("open ACL target " + canonical.string() + ": " + common::os_error_text(errno));
  }
}

AclHandle read_acl(const std::string& path, acl_type_t type) {
  return AclHandle(acl_get_file(path.c_str(), type), &acl_free);
}

unsigned entry_bits(acl_entry_t entry) {
  acl_permset_t permset;
  acl_get_permset(entry, &permset);
  return (acl_get_perm(permset, ACL_READ) ? 4u : 0u) | (acl_get_perm(permset, ACL_WRITE) ? 2u : 0u) |
         (acl_get_perm(permset, ACL_EXECUTE) ? 1u : 0u);
}

void put_bits(acl_entry_t entry, unsigned bits) {
  acl_permset_t permset;
  acl_get_permset(entry, &permset);
  acl_clear_perms(permset);
  if (bits & 4u) acl_add_perm(permset, ACL_READ);
  if (bits & 2u) acl_add_perm(permset, ACL_WRITE);
  if (bits & 1u) acl_add_perm(permset, ACL_EXECUTE);
  acl_set_permset(entry, permset);
}

// The list's entry of `tag` (user, group, mask, other: one each at most).
std::optional<acl_entry_t> tagged_entry(acl_t acl, acl_tag_t tag) {
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t found;
    acl_get_tag_type(entry, &found);
    if (found == tag) return entry;
  }
  return std::nullopt;
}

bool has_named_entries(acl_t acl) {
  return tagged_entry(acl, ACL_USER).has_value() || tagged_entry(acl, ACL_GROUP).has_value();
}

// Sets `principal`'s named entry of `acl` to `bits` (removes it with none);
// true when the list changed.
bool set_named_entry(acl_t& acl, const PosixPrincipal& principal, std::optional<unsigned> bits) {
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    acl_get_tag_type(entry, &tag);
    if (tag != principal.tag) continue;
    auto* qualifier = static_cast<id_t*>(acl_get_qualifier(entry));
    const bool match = qualifier != nullptr && *qualifier == principal.id;
    acl_free(qualifier);
    if (!match) continue;
    if (!bits) {
      acl_delete_entry(acl, entry);
      return true;
    }
    if (entry_bits(entry) == *bits) return false;
    put_bits(entry, *bits);
    return true;
  }
  if (!bits) return false;
  acl_create_entry(&acl, &entry);
  acl_set_tag_type(entry, principal.tag);
  acl_set_qualifier(entry, &principal.id);
  put_bits(entry, *bits);
  return true;
}

// The mask after a change: the bits it had plus those of the entries just
// written, so that no other named entry gains by a recalculation and a mask
// narrowed by chmod lets the grants through again. With no named entry
// left the mask goes, and the owning group keeps only what the mask let it
// have.
void settle_mask(acl_t& acl, std::optional<unsigned> old_mask, unsigned shown) {
  if (!has_named_entries(acl)) {
    if (auto mask = tagged_entry(acl, ACL_MASK)) {
      if (auto group = tagged_entry(acl, ACL_GROUP_OBJ)) put_bits(*group, entry_bits(*group) & entry_bits(*mask));
      acl_delete_entry(acl, *mask);
    }
    return;
  }
  if (!old_mask) {
    acl_calc_mask(&acl);
    return;
  }
  put_bits(*tagged_entry(acl, ACL_MASK), *old_mask | shown);
}

// A default list to start from: the access list's owner, group and other
// entries.
AclHandle base_default_acl(const std::string& path) {
  AclHandle access = read_acl(path, ACL_TYPE_ACCESS);
  AclHandle fresh(acl_init(8), &acl_free);
  if (!access || !fresh) return fresh;
  acl_t target = fresh.get();
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(access.get(), which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    acl_get_tag_type(entry, &tag);
    if (tag != ACL_USER_OBJ && tag != ACL_GROUP_OBJ && tag != ACL_OTHER) continue;
    acl_entry_t copy;
    acl_create_entry(&target, &copy);
    acl_copy_entry(copy, entry);
  }
  fresh.release();
  return AclHandle(target, &acl_free);
}

using WantedRights = std::map<PosixPrincipal, std::optional<PrincipalRights>>;

tl::expected<void, std::string> apply_list(const std::string& path, const fs::path& shown_as, acl_type_t type,
                                           const WantedRights& wanted) {
  const char* kind = type == ACL_TYPE_ACCESS ? "access " : "default ";
  AclHandle handle = read_acl(path, type);
  if (!handle) return tl::unexpected("acl_get_file " + shown_as.string() + ": " + common::os_error_text(errno));
  if (type == ACL_TYPE_DEFAULT && acl_entries(handle.get()) == 0) {
    bool adds = false;
    for (const auto& [principal, rights] : wanted) adds = adds || posix_entry_bits(rights, 0).has_value();
    if (!adds) return {};
    handle = base_default_acl(path);
  }
  acl_t acl = handle.release();
  AclHandle owned(acl, &acl_free);
  const auto other_entry = tagged_entry(acl, ACL_OTHER);
  const unsigned other = other_entry ? entry_bits(*other_entry) : 0u;
  const auto mask_entry = tagged_entry(acl, ACL_MASK);
  const std::optional<unsigned> old_mask =
      mask_entry ? std::optional<unsigned>(entry_bits(*mask_entry)) : std::nullopt;
  bool changed = false;
  unsigned shown = 0;
  for (const auto& [principal, rights] : wanted) {
    const auto bits = posix_entry_bits(rights, other);
    owned.release();
    changed = set_named_entry(acl, principal, bits) || changed;
    owned.reset(acl);
    if (bits) shown |= *bits;
  }
  // A chmod since the grant narrows the mask, not the entry.
  if (old_mask && (*old_mask & shown) != shown) changed = true;
  if (!changed) return {};
  owned.release();
  settle_mask(acl, old_mask, shown);
  owned.reset(acl);
  if (type == ACL_TYPE_DEFAULT && !has_named_entries(acl)) {
    if (acl_delete_def_file(path.c_str()) != 0) {
      return tl::unexpected("acl_delete_def_file " + shown_as.string() + ": " + common::os_error_text(errno));
    }
    return {};
  }
  if (acl_set_file(path.c_str(), type, acl) != 0) {
    return tl::unexpected(std::string("acl_set_file ") + kind + shown_as.string() + ": " +
                          common::os_error_text(errno));
  }
  return {};
}

// Writes the POSIX entries of `principals` on the item held by `fd` (the
// store's `item`) as the store says; on repository `metadata` (what git
// reads to find and run a repository) never the right to write.
tl::expected<void, std::string> project_item(const json& store, const fs::path& item, int fd, bool folder,
                                             const std::vector<PosixPrincipal>& principals, bool metadata) {
  const auto entries = effective_entries(store, item);
  WantedRights access;
  WantedRights defaults;
  const auto without_write = [&](std::optional<PrincipalRights> rights) {
    if (rights && metadata) rights->deny |= 2u;
    return rights;
  };
  for (const auto& principal : principals) {
    access[principal] = without_write(principal_rights(entries, sid_of(principal), false));
    if (folder) defaults[principal] = without_write(principal_rights(entries, sid_of(principal), true));
  }
  const std::string path = held_path(fd);
  if (auto applied = apply_list(path, item, ACL_TYPE_ACCESS, access); !applied) return applied;
  if (folder) return apply_list(path, item, ACL_TYPE_DEFAULT, defaults);
  return {};
}

// The bits `principal`'s named entry lets through the mask; none without one.
std::optional<unsigned> effective_named_bits(acl_t acl, const PosixPrincipal& principal) {
  const auto mask = tagged_entry(acl, ACL_MASK);
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    acl_get_tag_type(entry, &tag);
    if (tag != principal.tag) continue;
    auto* qualifier = static_cast<id_t*>(acl_get_qualifier(entry));
    const bool match = qualifier != nullptr && *qualifier == principal.id;
    acl_free(qualifier);
    if (match) return entry_bits(entry) & (mask ? entry_bits(*mask) : 7u);
  }
  return std::nullopt;
}

// A stored grant of a Linux principal that the item's ACL no longer carries
// (a chmod narrowed the mask, the entry was removed outside) is not in
// effect: it is left out, so that the next grant writes it again.
void drop_entries_not_in_effect(acl_t acl, std::vector<AclEntry>& entries) {
  const auto other_entry = tagged_entry(acl, ACL_OTHER);
  const unsigned other = other_entry ? entry_bits(*other_entry) : 0u;
  std::vector<std::string> lapsed;
  for (const auto& entry : entries) {
    const auto principal = posix_principal(entry.sid);
    if (!principal || entry.deny) continue;
    const auto wanted = posix_entry_bits(principal_rights(entries, entry.sid, false), other);
    if (!wanted) continue;
    const unsigned actual = effective_named_bits(acl, *principal).value_or(0u);
    if ((actual & *wanted) != *wanted) lapsed.push_back(entry.sid);
  }
  std::erase_if(entries, [&](const AclEntry& entry) {
    return !entry.deny && std::find(lapsed.begin(), lapsed.end(), entry.sid) != lapsed.end();
  });
}

using HeldFolder = std::unique_ptr<DIR, int (*)(DIR*)>;

// Folders deeper than this below the item a grant names are not walked and
// the grant fails: every level holds two descriptors and a frame, and the
// descriptors reach folders no path could name.
constexpr std::size_t kProjectionDepth = 256;

// Everything below the folder held by `held`, `depth` levels below the item
// the grant names, reached by descriptors from it: an entry is opened
// without following a link and written through that descriptor, so a name
// swapped for a link meanwhile is never written through. Links are neither
// written nor followed. A ".git" entry, the layout of a folder git takes for
// a repository directory, and all below them are `metadata`; with
// `metadata_only` nothing else is written.
tl::expected<void, std::string> project_below(const json& store, const fs::path& folder, int held,
                                              const std::vector<PosixPrincipal>& principals, std::size_t depth,
                                              bool metadata, bool metadata_only) {
  if (depth > kProjectionDepth) {
    return tl::unexpected("walk " + folder.string() + ": more than " + std::to_string(kProjectionDepth) +
                          " folders deep");
  }
  const int listing = ::openat(held, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return tl::unexpected("walk " + folder.string() + ": " + common::os_error_text(errno));
  HeldFolder dir(::fdopendir(listing), &::closedir);
  if (!dir) {
    const int error = errno;
    ::close(listing);
    return tl::unexpected("walk " + folder.string() + ": " + common::os_error_text(error));
  }
  // Asked once, of the first layout name met.
  std::optional<bool> repository;
  const auto is_metadata = [&](const std::string& name) {
    if (metadata || name == ".git") return true;
    if (!is_repository_layout_name(name)) return false;
    if (!repository) repository = is_repository_directory(held);
    return *repository;
  };
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const fs::path item = folder / name;
    const int listed = errno;
    const bool inside_metadata = is_metadata(name);
    // Of what is no metadata, only the folders are entered.
    if (metadata_only && !inside_metadata && entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) {
      errno = listed;
      continue;
    }
    errno = listed;
    OwnedFd child(::openat(::dirfd(dir.get()), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!child.is_open()) {
      if (errno == ENOENT) continue;
      return tl::unexpected("inspect " + item.string() + ": " + common::os_error_text(errno));
    }
    struct stat status {};
    if (::fstat(child.fd(), &status) != 0) {
      return tl::unexpected("inspect " + item.string() + ": " + common::os_error_text(errno));
    }
    const bool is_folder = S_ISDIR(status.st_mode);
    if (!is_folder && !S_ISREG(status.st_mode)) continue;
    if (inside_metadata || !metadata_only) {
      if (auto done = project_item(store, item, child.fd(), is_folder, principals, inside_metadata); !done) {
        return done;
      }
    }
    if (is_folder) {
      if (auto done = project_below(store, item, child.fd(), principals, depth + 1, inside_metadata, metadata_only);
          !done) {
        return done;
      }
    }
    errno = 0;
  }
  if (errno != 0) return tl::unexpected("walk " + folder.string() + ": " + common::os_error_text(errno));
  return {};
}

// The item and, for a folder with `walk`, everything below it; with
// `metadata_only` repository metadata alone.
tl::expected<void, std::string> project(const json& store, const fs::path& item, bool walk,
                                        const std::vector<PosixPrincipal>& principals, bool metadata_only = false) {
  if (principals.empty()) return {};
  auto held = open_item(item);
  if (!held) return tl::unexpected(held.error());
  struct stat status {};
  if (::fstat(held->fd(), &status) != 0) {
    return tl::unexpected("inspect " + item.string() + ": " + common::os_error_text(errno));
  }
  const bool folder = S_ISDIR(status.st_mode);
  const bool metadata = item.filename() == ".git";
  if (metadata || !metadata_only) {
    if (auto done = project_item(store, item, held->fd(), folder, principals, metadata); !done) return done;
  }
  if (!folder || !walk) return {};
  return project_below(store, item, held->fd(), principals, 0, metadata, metadata_only);
}

std::vector<PosixPrincipal> posix_principals(const std::vector<std::string>& sids) {
  std::vector<PosixPrincipal> principals;
  for (const auto& sid : sids) {
    if (auto principal = posix_principal(sid)) principals.push_back(*principal);
  }
  return principals;
}

// Every Linux principal named on the item or above it: a capability's deny
// entry changes what each of them gets.
std::vector<PosixPrincipal> principals_in_scope(const json& store, const fs::path& item) {
  std::vector<std::string> sids;
  for (const auto& entry : effective_entries(store, item)) sids.push_back(entry.sid);
  for (const auto& [key, value] : store.items()) {
    if (key.size() > item.string().size() && key.starts_with(item.string() + "/")) {
      for (const auto& entry : stored_entries(store, key)) sids.push_back(entry.sid);
    }
  }
  auto principals = posix_principals(sids);
  std::sort(principals.begin(), principals.end());
  principals.erase(std::unique(principals.begin(), principals.end(),
                               [](const PosixPrincipal& a, const PosixPrincipal& b) { return !(a < b) && !(b < a); }),
                   principals.end());
  return principals;
}

// The group identifiers `sid` stands in: itself, and for a user the groups
// the account database puts it in.
std::vector<std::string> sid_and_groups(const std::string& sid) {
  std::vector<std::string> sids = {sid};
  const auto principal = posix_principal(sid);
  if (!principal || principal->tag != ACL_USER) return sids;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(principal->id, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return sids;
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) return sids;
  }
  for (int i = 0; i < count; ++i) sids.push_back(sid_of({ACL_GROUP, groups[static_cast<std::size_t>(i)]}));
  return sids;
}

// A target's canonical form in one walk of its path (and none for a form
// the setup already holds): a walk name by name costs a grant of many roots
// a look-up of every name of every root. Only a path that does not resolve
// is walked again, for the system's word for why.
tl::expected<fs::path, std::string> target_key(const fs::path& path) {
  if (auto resolved = canonicalize_path(path)) return std::move(*resolved);
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  if (error) return tl::unexpected("inspect ACL target " + path.string() + ": " + common::os_error_text(error.value()));
  return canonical;
}

}  // namespace

std::uint32_t map_generic_mask(std::uint32_t mask) {
  std::uint32_t mapped = mask & ~kGenericBits;
  if (mask & 0x80000000u) mapped |= 0x120089;
  if (mask & 0x40000000u) mapped |= 0x120116;
  if (mask & 0x20000000u) mapped |= 0x1200A0;
  if (mask & 0x10000000u) mapped |= 0x1F01FF;
  return mapped;
}

bool dacl_has_allow_ace(const std::vector<AclEntry>& dacl, const std::vector<std::string>& sids, std::uint32_t mask,
                        bool require_all, bool explicit_only) {
  for (const auto& entry : dacl) {
    if (entry.deny || (entry.flags & kInheritOnly) != 0) continue;
    if (explicit_only && (entry.flags & kInherited) != 0) continue;
    if (std::find(sids.begin(), sids.end(), entry.sid) == sids.end()) continue;
    const std::uint32_t mapped = map_generic_mask(entry.mask);
    if (require_all ? (mapped & mask) == mask : (mapped & mask) != 0) return true;
  }
  return false;
}

// The store held for one change: the file's lock outside a batch, the
// batch's own mutex inside one (the setup grants roots on several threads).
class PathAccess::Lock {
 public:
  explicit Lock(const fs::path& store_file) {
    std::error_code ignored;
    fs::create_directories(store_file.parent_path(), ignored);
    fd_ = ::open((store_file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  explicit Lock(std::recursive_mutex& batch) : batch_(batch) {}
  ~Lock() {
    if (fd_ >= 0) ::close(fd_);
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  bool held() const { return fd_ >= 0 || batch_.owns_lock(); }

 private:
  int fd_ = -1;
  std::unique_lock<std::recursive_mutex> batch_;
};

namespace {

// What the store file may hold at most, as for every model state.
constexpr std::size_t kStoreLimit = 16 << 20;

}  // namespace

// A batch's store is read once and parsed as it is asked for: the records
// of the paths a check looks at (and of the folders above them) when it
// looks, the whole store once something changes, since the whole is written
// back and the POSIX ACLs are worked out from all of it. A run that checks
// a few roots against a store holding hundreds parses those few. The
// store's syntax is checked as its records are found, so a broken text is
// damaged from the start; a record whose strings or numbers do not read is
// the store's damage, met when that record is parsed.
struct PathAccess::Batch {
  std::unique_ptr<Lock> lock;
  std::recursive_mutex mutex;
  json store = json::object();  // the records parsed so far
  std::string text;
  common::JsonMemberSpans unparsed;  // in `text`
  bool changed = false;

  tl::expected<void, std::string> parse(const std::string& key, const fs::path& file) {
    const auto found = unparsed.find(key);
    if (found == unparsed.end()) return {};
    auto record = common::json_value_of(found->second);
    if (!record) return tl::unexpected("the " + std::string(kStoreWhat) + " " + file.string() + " is damaged");
    store[key] = std::move(*record);
    unparsed.erase(found);
    return {};
  }
  // The records effective_entries reads for `item`: its own and those of
  // the folders above it.
  tl::expected<void, std::string> parse_for(const fs::path& item, const fs::path& file) {
    if (unparsed.empty()) return {};
    if (auto done = parse(item.string(), file); !done) return done;
    for (fs::path folder = item.parent_path(); !folder.empty(); folder = folder.parent_path()) {
      if (auto done = parse(folder.string(), file); !done) return done;
      if (folder == folder.root_path()) break;
    }
    return {};
  }
  tl::expected<void, std::string> parse_all(const fs::path& file) {
    while (!unparsed.empty()) {
      if (auto done = parse(unparsed.begin()->first, file); !done) return done;
    }
    return {};
  }
};

PathAccess::PathAccess(fs::path store_file, bool apply_posix)
    : store_file_(std::move(store_file)), apply_posix_(apply_posix) {}

PathAccess::~PathAccess() {
  if (batch_) (void)end_batch();
}

tl::expected<void, std::string> PathAccess::begin_batch() {
  if (batch_) return {};
  auto batch = std::make_unique<Batch>();
  batch->lock = std::make_unique<Lock>(store_file_);
  if (!batch->lock->held()) {
    return tl::unexpected("lock the " + std::string(kStoreWhat) + ": " + common::os_error_text(errno));
  }
  auto text = common::read_regular_file(store_file_, kStoreLimit);
  if (!text) {
    if (!text.error().missing()) {
      return tl::unexpected("the " + std::string(kStoreWhat) + " " + store_file_.string() +
                            " cannot be read: " + text.error().message);
    }
  } else {
    batch->text = std::move(*text);
    if (auto members = common::json_member_spans(batch->text)) {
      batch->unparsed = std::move(*members);
    } else {
      // Not of the form the store is written in: the parser has the last
      // word on what it holds.
      auto store = load_model_state(store_file_, json::object(), kStoreWhat);
      if (!store) return tl::unexpected(store.error());
      batch->store = std::move(*store);
    }
  }
  batch_ = std::move(batch);
  return {};
}

tl::expected<void, std::string> PathAccess::end_batch() {
  if (!batch_) return {};
  const std::unique_ptr<Batch> batch = std::move(batch_);
  if (!batch->changed) return {};
  return save_model_state(store_file_, batch->store, kStoreWhat);
}

tl::expected<json*, std::string> PathAccess::open_store(std::optional<Lock>& lock, json& loaded) {
  if (batch_) {
    lock.emplace(batch_->mutex);
    return &batch_->store;
  }
  lock.emplace(store_file_);
  if (!lock->held()) return tl::unexpected("lock the " + std::string(kStoreWhat) + ": " + common::os_error_text(errno));
  auto store = load_model_state(store_file_, json::object(), kStoreWhat);
  if (!store) return tl::unexpected(store.error());
  loaded = std::move(*store);
  return &loaded;
}

tl::expected<void, std::string> PathAccess::store_changed(const json& store) {
  // Inside a batch the caller holds its mutex.
  if (!batch_) return save_model_state(store_file_, store, kStoreWhat);
  if (auto parsed = batch_->parse_all(store_file_); !parsed) return parsed;
  batch_->changed = true;
  return {};
}

tl::expected<std::vector<AclEntry>, std::string> PathAccess::read_path_dacl(const fs::path& path) const {
  if (batch_) {
    const std::lock_guard hold(batch_->mutex);
    return dacl_in(batch_->store, path);
  }
  auto store = load_model_state(store_file_, json::object(), kStoreWhat);
  if (!store) return tl::unexpected(store.error());
  return dacl_in(*store, path);
}

tl::expected<void, std::string> PathAccess::close_repository_metadata(const fs::path& path,
                                                                      const std::vector<std::string>& sids) const {
  if (!apply_posix_) return {};
  auto key = target_key(path);
  if (!key) return tl::unexpected(key.error());
  const auto principals = posix_principals(sids);
  if (batch_) {
    const std::lock_guard hold(batch_->mutex);
    // The records of what lies below the folder count too.
    if (auto parsed = batch_->parse_all(store_file_); !parsed) return parsed;
    return project(batch_->store, *key, true, principals, true);
  }
  auto store = load_model_state(store_file_, json::object(), kStoreWhat);
  if (!store) return tl::unexpected(store.error());
  return project(*store, *key, true, principals, true);
}

tl::expected<std::vector<tl::expected<std::vector<AclEntry>, std::string>>, std::string> PathAccess::read_path_dacls(
    const std::vector<fs::path>& paths) const {
  if (batch_) {
    const std::lock_guard hold(batch_->mutex);
    std::vector<tl::expected<std::vector<AclEntry>, std::string>> dacls;
    for (const auto& path : paths) dacls.push_back(dacl_in(batch_->store, path));
    return dacls;
  }
  auto store = load_model_state(store_file_, json::object(), kStoreWhat);
  if (!store) return tl::unexpected(store.error());
  std::vector<tl::expected<std::vector<AclEntry>, std::string>> dacls;
  dacls.reserve(paths.size());
  for (const auto& path : paths) dacls.push_back(dacl_in(*store, path));
  return dacls;
}

tl::expected<void, std::string> PathAccess::parsed_for(const json& store, const fs::path& key) const {
  if (!batch_ || &store != &batch_->store) return {};
  return batch_->parse_for(key, store_file_);
}

tl::expected<std::vector<AclEntry>, std::string> PathAccess::dacl_in(const json& store, const fs::path& path) const {
  auto key = target_key(path);
  if (!key) return tl::unexpected(key.error());
  if (auto parsed = parsed_for(store, *key); !parsed) return tl::unexpected(parsed.error());
  std::vector<AclEntry> entries = effective_entries(store, *key);
  if (!apply_posix_) return entries;
  auto held = open_item(*key);
  if (!held) return tl::unexpected(held.error());
  AclHandle access = read_acl(held_path(held->fd()), ACL_TYPE_ACCESS);
  if (!access) return tl::unexpected("open ACL target " + key->string() + ": " + common::os_error_text(errno));
  drop_entries_not_in_effect(access.get(), entries);
  const auto mask = tagged_entry(access.get(), ACL_MASK);
  const unsigned mask_bits = mask ? entry_bits(*mask) : 7u;
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(access.get(), which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    acl_get_tag_type(entry, &tag);
    if (tag != ACL_USER && tag != ACL_GROUP && tag != ACL_OTHER) continue;
    const unsigned bits = entry_bits(entry) & (tag == ACL_OTHER ? 7u : mask_bits);
    if (tag == ACL_OTHER) {
      if (bits != 0) entries.push_back({std::string(kEveryoneSid), false, mask_of_bits(bits), kInherited});
      continue;
    }
    auto* qualifier = static_cast<id_t*>(acl_get_qualifier(entry));
    if (qualifier == nullptr) continue;
    const std::string sid = sid_of({tag, *qualifier});
    acl_free(qualifier);
    const bool accounted =
        std::any_of(entries.begin(), entries.end(), [&](const AclEntry& known) { return known.sid == sid; });
    if (!accounted && bits != 0) entries.push_back({sid, false, mask_of_bits(bits), 0});
  }
  return entries;
}

tl::expected<bool, std::string> PathAccess::ensure_allow_aces(const fs::path& path,
                                                              const std::vector<std::string>& sids,
                                                              std::uint32_t allow, std::uint32_t unwanted,
                                                              AccessMode mode, std::uint8_t inheritance) {
  auto key = target_key(path);
  if (!key) return tl::unexpected(key.error());
  if (inheritance == 0) mode = AccessMode::Grant;
  const json* snapshot = nullptr;
  std::optional<Lock> lock;
  json loaded;
  {
    auto opened = open_store(lock, loaded);
    if (!opened) return tl::unexpected(opened.error());
    json* const store = *opened;
    auto dacl = dacl_in(*store, *key);
    if (!dacl) return tl::unexpected(dacl.error());
    auto explicit_entries = stored_entries(*store, key->string());
    bool changed = false;
    const std::uint32_t wanted = allow | kGenericBits;
    for (const auto& sid : sids) {
      // Only the denies of this principal (or of a group it is in) hold
      // it off; another principal's deny says nothing about it.
      const auto own = mode == AccessMode::Grant ? sid_and_groups(sid) : std::vector<std::string>{};
      const bool held_off = std::any_of(dacl->begin(), dacl->end(), [&](const AclEntry& entry) {
        return entry.deny && std::find(own.begin(), own.end(), entry.sid) != own.end() &&
               ((entry.mask | map_generic_mask(entry.mask)) & wanted) != 0;
      });
      if (held_off) continue;
      const bool needs = !dacl_has_allow_ace(*dacl, {sid}, allow, true, false) ||
                         dacl_has_allow_ace(*dacl, {sid}, unwanted, false, true);
      if (!needs) continue;
      changed = true;
      if (mode == AccessMode::Set) {
        std::erase_if(explicit_entries, [&](const AclEntry& entry) { return !entry.deny && entry.sid == sid; });
        explicit_entries.push_back({sid, false, allow, inheritance});
        continue;
      }
      auto same = std::find_if(explicit_entries.begin(), explicit_entries.end(), [&](const AclEntry& entry) {
        return !entry.deny && entry.sid == sid && entry.flags == inheritance;
      });
      if (same != explicit_entries.end()) {
        same->mask |= allow;
      } else {
        explicit_entries.push_back({sid, false, allow, inheritance});
      }
    }
    if (!changed) return false;
    put_entries(*store, key->string(), explicit_entries);
    if (auto saved = store_changed(*store); !saved) return tl::unexpected(saved.error());
    // Outside a batch `loaded` is the store; inside one, a copy of the
    // batch's taken before others change it, for the POSIX ACLs alone.
    if (apply_posix_ && store != &loaded) loaded = *store;
    snapshot = &loaded;
  }
  // The POSIX ACLs are written with the store free for others.
  lock.reset();
  if (apply_posix_) {
    if (auto done = project(*snapshot, *key, inheritance != 0, posix_principals(sids)); !done) {
      return tl::unexpected(done.error());
    }
  }
  return true;
}

tl::expected<bool, std::string> PathAccess::add_deny_ace(const fs::path& path, const std::string& sid,
                                                         std::uint32_t mask) {
  auto added = add_deny_aces(path, {sid}, mask);
  if (!added) return tl::unexpected(added.error());
  return !added->empty();
}

tl::expected<std::vector<std::string>, std::string> PathAccess::add_deny_aces(const fs::path& path,
                                                                              const std::vector<std::string>& sids,
                                                                              std::uint32_t mask) {
  auto key = target_key(path);
  if (!key) return tl::unexpected(key.error());
  const json* snapshot = nullptr;
  std::optional<Lock> lock;
  json loaded;
  std::vector<std::string> added;
  {
    auto opened = open_store(lock, loaded);
    if (!opened) return tl::unexpected(opened.error());
    json* const store = *opened;
    if (auto parsed = parsed_for(*store, *key); !parsed) return tl::unexpected(parsed.error());
    auto explicit_entries = stored_entries(*store, key->string());
    std::error_code error;
    const bool folder = fs::is_directory(fs::symlink_status(*key, error));
    for (const auto& sid : sids) {
      const bool present = std::any_of(explicit_entries.begin(), explicit_entries.end(), [&](const AclEntry& entry) {
        return entry.deny && entry.sid == sid && (entry.mask & mask) == mask;
      });
      if (present) continue;
      explicit_entries.push_back({sid, true, mask, folder ? kInheritable : std::uint8_t{0}});
      added.push_back(sid);
    }
    if (added.empty()) return added;
    // One write of the store for all of them: each write is a full rewrite
    // and a flush to disk.
    put_entries(*store, key->string(), explicit_entries);
    if (auto saved = store_changed(*store); !saved) return tl::unexpected(saved.error());
    // Outside a batch `loaded` is the store; inside one, a copy of the
    // batch's taken before others change it, for the POSIX ACLs alone.
    if (apply_posix_ && store != &loaded) loaded = *store;
    snapshot = &loaded;
  }
  // The POSIX ACLs are written with the store free for others.
  lock.reset();
  if (apply_posix_) {
    const bool any_capability = std::any_of(added.begin(), added.end(), is_capability_sid);
    std::vector<PosixPrincipal> principals = any_capability ? principals_in_scope(*snapshot, *key) : std::vector<PosixPrincipal>{};
    for (auto& principal : posix_principals(added)) principals.push_back(principal);
    std::sort(principals.begin(), principals.end());
    principals.erase(std::unique(principals.begin(), principals.end(),
                                 [](const PosixPrincipal& a, const PosixPrincipal& b) { return !(a < b) && !(b < a); }),
                     principals.end());
    if (auto done = project(*snapshot, *key, true, principals); !done) return tl::unexpected(done.error());
  }
  return added;
}

tl::expected<bool, std::string> PathAccess::revoke_sid_aces(const fs::path& path, const std::string& sid) {
  return revoke_where(path, sid, [](const AclEntry&) { return true; }, true);
}

tl::expected<bool, std::string> PathAccess::revoke_item_allow_aces(const fs::path& path, const std::string& sid,
                                                                   std::uint32_t within) {
  return revoke_where(
      path, sid,
      [&](const AclEntry& entry) { return !entry.deny && entry.flags == 0 && (entry.mask & ~within) == 0; }, false);
}

tl::expected<bool, std::string> PathAccess::revoke_where(const fs::path& path, const std::string& sid,
                                                         const std::function<bool(const AclEntry&)>& which,
                                                         bool walk) {
  auto key = target_key(path);
  if (!key) return tl::unexpected(key.error());
  const json* snapshot = nullptr;
  std::optional<Lock> lock;
  json loaded;
  std::vector<PosixPrincipal> principals;
  {
    auto opened = open_store(lock, loaded);
    if (!opened) return tl::unexpected(opened.error());
    json* const store = *opened;
    if (auto parsed = parsed_for(*store, *key); !parsed) return tl::unexpected(parsed.error());
    auto explicit_entries = stored_entries(*store, key->string());
    const auto removed =
        std::erase_if(explicit_entries, [&](const AclEntry& entry) { return entry.sid == sid && which(entry); });
    if (removed == 0) return false;
    // The principals come from every record below the item.
    if (batch_) {
      if (auto parsed = batch_->parse_all(store_file_); !parsed) return tl::unexpected(parsed.error());
    }
    // Principals are taken before the entries go, so a capability's deny
    // is lifted from everyone it held back.
    principals = is_capability_sid(sid) ? principals_in_scope(*store, *key) : posix_principals({sid});
    put_entries(*store, key->string(), explicit_entries);
    if (auto saved = store_changed(*store); !saved) return tl::unexpected(saved.error());
    // Outside a batch `loaded` is the store; inside one, a copy of the
    // batch's taken before others change it, for the POSIX ACLs alone.
    if (apply_posix_ && store != &loaded) loaded = *store;
    snapshot = &loaded;
  }
  // The POSIX ACLs are written with the store free for others.
  lock.reset();
  if (apply_posix_) {
    if (auto done = project(*snapshot, *key, walk, principals); !done) return tl::unexpected(done.error());
  }
  return true;
}

std::unique_ptr<PathAccess> path_access_for(const fs::path& parvi_home) {
  return std::make_unique<PathAccess>(parvi_home / ".sandbox" / "path_acls.json", ::geteuid() == 0);
}

}  // namespace tarvo::platform
