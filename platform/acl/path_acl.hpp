#pragma once

// Access lists of single files and folders, for the sandbox's grants: a
// list of allow and deny entries for identifiers (platform/sid), explicit on
// the item or inherited from a folder above it, with the operations the
// setup program builds its grants from.
//
// Every explicit entry is kept in a store file (JSON, keyed by canonical
// path). With `apply_posix` (root) the entries of identifiers that are real
// Linux ids ("S-1-22-1-<uid>", "S-1-22-2-<gid>") are also put on the item
// as named POSIX ACL entries: r from 0x1, w from 0x2, x from 0x20 of the
// id's allow entries, less the bits of the deny entries of that id and of
// every capability identifier ("S-1-5-21-…", which stands for the sandboxed
// process itself); so 0x1200A9 is r-x, 0x1301BF rwx, 0xA0 --x, the
// deny-write mask takes w away and a deny that takes read (the deny-read
// mask, a full deny) leaves ---. A named entry takes the place of the
// "other" entry for those it names, so an allow entry also keeps what
// "other" gives (--x on a folder of mode 0755 is r-x), and the mask is
// widened by the new entry's bits only (never recalculated, which could
// widen what other entries let through); the mask goes again with the last
// named entry. Read attributes alone (0x80) give nothing a POSIX entry can
// show, and make none. A grant whose entry a chmod has masked since reads
// back as missing, so it is written again. Items are reached by
// descriptors, never by following a link. An inheritable entry
// (object and container inherit) becomes the folder's default ACL too and,
// since POSIX does not propagate, is written onto what the folder already
// holds by a walk that never follows links (a folder more than 256 levels
// below the item fails the grant). Identifiers without a Linux principal
// live in the store only.

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::platform {

inline constexpr std::uint8_t kObjectInherit = 0x01;
inline constexpr std::uint8_t kContainerInherit = 0x02;
inline constexpr std::uint8_t kInheritable = kObjectInherit | kContainerInherit;
inline constexpr std::uint8_t kInheritOnly = 0x08;
inline constexpr std::uint8_t kInherited = 0x10;

inline constexpr std::uint32_t kReadExecuteMask = 0x1200A9;
inline constexpr std::uint32_t kModifyMask = 0x1301BF;
inline constexpr std::uint32_t kTraverseMask = 0xA0;
inline constexpr std::uint32_t kReadAttributesMask = 0x80;
inline constexpr std::uint32_t kDeleteChildMask = 0x40;
inline constexpr std::uint32_t kDenyWriteMask = 0x40130156;
inline constexpr std::uint32_t kDenyAllMask = 0x1301BF;
inline constexpr std::uint32_t kDenyReadMask = 0x80120089;

struct AclEntry {
  std::string sid;
  bool deny = false;
  std::uint32_t mask = 0;
  std::uint8_t flags = 0;
  bool operator==(const AclEntry&) const = default;
};

enum class AccessMode { Grant = 1, Set = 2 };

// The mask with its generic bits mapped to file rights.
std::uint32_t map_generic_mask(std::uint32_t mask);

// Whether one allow entry of one of `sids` (inherit-only entries never; with
// `explicit_only` inherited ones neither) carries all (`require_all`) or
// any of `mask`, mapped. The rights of two entries are never added up.
bool dacl_has_allow_ace(const std::vector<AclEntry>& dacl, const std::vector<std::string>& sids, std::uint32_t mask,
                        bool require_all, bool explicit_only);

class PathAccess {
 public:
  // `store_file` keeps the explicit entries; with `apply_posix` the POSIX
  // ACLs are written too.
  PathAccess(std::filesystem::path store_file, bool apply_posix);
  ~PathAccess();
  PathAccess(const PathAccess&) = delete;
  PathAccess& operator=(const PathAccess&) = delete;
  bool modelled() const { return !apply_posix_; }

  // The item's entries: its explicit ones, those its folders above pass
  // down (marked inherited), and named POSIX entries no stored entry
  // accounts for (explicit; the "other" class as Everyone, inherited).
  tl::expected<std::vector<AclEntry>, std::string> read_path_dacl(const std::filesystem::path& path) const;
  // The same for each of `paths` from one read of the store: the outer
  // error is the store's, each inner one that path's.
  tl::expected<std::vector<tl::expected<std::vector<AclEntry>, std::string>>, std::string> read_path_dacls(
      const std::vector<std::filesystem::path>& paths) const;

  // Gives each of `sids` that lacks it one entry of `allow`: with Set the
  // entry replaces the SID's explicit allow entries, with Grant it is merged
  // into them. A SID needs one when no single entry carries all of `allow`,
  // or when an explicit one carries any of `unwanted`; a deny entry of that
  // SID (or of a group a user SID is in) meeting `allow` holds it off. `inheritance` 0 touches the item
  // alone and always merges. True when something was written.
  tl::expected<bool, std::string> ensure_allow_aces(const std::filesystem::path& path,
                                                    const std::vector<std::string>& sids, std::uint32_t allow,
                                                    std::uint32_t unwanted, AccessMode mode,
                                                    std::uint8_t inheritance);
  // An explicit deny entry of `mask` for `sid` (inheritable on a folder);
  // false when one carrying all of it is there already.
  tl::expected<bool, std::string> add_deny_ace(const std::filesystem::path& path, const std::string& sid,
                                               std::uint32_t mask);
  // The same for each of `sids` in one change of the store; the SIDs that
  // got an entry, in the order given.
  tl::expected<std::vector<std::string>, std::string> add_deny_aces(const std::filesystem::path& path,
                                                                    const std::vector<std::string>& sids,
                                                                    std::uint32_t mask);
  // With POSIX ACLs, the repository metadata below the folder `path` (as a
  // grant tells it) written again as the store says, without the right to
  // write, for each of `sids`; nothing else is touched. A repository made
  // in a granted folder after the grant inherits the folder's write entry,
  // which this takes away again.
  tl::expected<void, std::string> close_repository_metadata(const std::filesystem::path& path,
                                                            const std::vector<std::string>& sids) const;
  // From begin_batch to end_batch the store is read once, held locked and
  // changed in memory, and written once at the end (each write is a full
  // rewrite and a flush to disk): a setup run that grants hundreds of roots
  // pays for the store once, not once per entry. Only the records a check
  // looks at are parsed until something changes, so a run for a few roots
  // does not pay for the hundreds granted before. The POSIX ACLs are still
  // written as each change is made. end_batch writes only when something
  // changed; a batch still open when the object goes is ended then, its
  // error lost.
  tl::expected<void, std::string> begin_batch();
  tl::expected<void, std::string> end_batch();

  // Drops `sid`'s explicit entries on the item; false when it had none.
  tl::expected<bool, std::string> revoke_sid_aces(const std::filesystem::path& path, const std::string& sid);
  // Drops `sid`'s explicit allow entries that touch the item alone and
  // carry no right beyond `within`; false when it had none.
  tl::expected<bool, std::string> revoke_item_allow_aces(const std::filesystem::path& path, const std::string& sid,
                                                         std::uint32_t within);

 private:
  tl::expected<std::vector<AclEntry>, std::string> dacl_in(const nlohmann::json& store,
                                                           const std::filesystem::path& path) const;
  // Inside a batch, `store` being the batch's: the records of `key` and of
  // the folders above it parsed, should they not be yet.
  tl::expected<void, std::string> parsed_for(const nlohmann::json& store, const std::filesystem::path& key) const;
  tl::expected<bool, std::string> revoke_where(const std::filesystem::path& path, const std::string& sid,
                                               const std::function<bool(const AclEntry&)>& which, bool walk);

  struct Batch;
  class Lock;
  // The store to change: the batch's while one is open, else read from the
  // file into `loaded` with `lock` taken; and its change recorded: written
  // to the file, or marked for the batch's end.
  tl::expected<nlohmann::json*, std::string> open_store(std::optional<Lock>& lock, nlohmann::json& loaded);
  tl::expected<void, std::string> store_changed(const nlohmann::json& store);

  std::filesystem::path store_file_;
  bool apply_posix_;
  std::unique_ptr<Batch> batch_;
};

// The store of the sandbox home `parvi_home` (.sandbox/path_acls.json);
// POSIX ACLs as root.
std::unique_ptr<PathAccess> path_access_for(const std::filesystem::path& parvi_home);

}  // namespace tarvo::platform
