#pragma once

// The capability identifiers of the sandbox home: one for read-only runs,
// one per working folder written in, one per other writable root, kept in
// <home>/cap_sid so a folder keeps its identifier (and the access entries
// made for it stay meaningful) across runs. Runner and setup program share
// the file: every change is read, modified and written back under an
// exclusive lock and replaced whole, and a file that does not parse is an
// error rather than a reason to draw new identifiers (which would orphan
// every entry made for the old ones).

#include <tl/expected.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tarvo::shell_runtime {

struct CapSids {
  std::string workspace;
  std::string readonly;
  std::map<std::string, std::string> workspace_by_cwd;
  std::map<std::string, std::string> writable_root_by_path;
};

// The key a folder is known by: its canonical form (the path as given when
// it has none), "/"-separated, letter case kept, so two distinct folders
// never share a key.
std::string canonical_path_key(const std::filesystem::path& path);

// The record of <home>/cap_sid, made with two new identifiers when there is
// none (or only white space); a one-line older file (not beginning with
// "{") is its workspace identifier. Fails with "read cap sid file <path>: …", "parse cap sid file
// <path>: …", "create cap sid dir <path>: …" or "write cap sid file
// <path>: …".
tl::expected<CapSids, std::string> load_or_create_cap_sids(const std::filesystem::path& home);
// The compact JSON form the file holds.
std::string serialize_cap_sids(const CapSids& sids);

// The identifier of each of `roots`, in the order given, in one read (and at
// most one write) of the record: the working folder's identifier for a root
// that is that folder, else the root's own, made when it has none.
tl::expected<std::vector<std::string>, std::string> writable_root_sids_for(const std::filesystem::path& home,
                                                                           const std::filesystem::path& cwd,
                                                                           const std::vector<std::filesystem::path>& roots);
// The same for roots already known by their keys (canonical_path_key), the
// working folder's key beside them: a caller that asks for several sets of
// the same roots works their canonical forms out once.
tl::expected<std::vector<std::string>, std::string> writable_root_sids_for_keys(const std::filesystem::path& home,
                                                                                const std::string& cwd_key,
                                                                                const std::vector<std::string>& keys);
// The same for several sets of keys in one read (and at most one write) of
// the record: the record grows with every root ever granted, so a caller
// with many sets reads it once, not once per set.
tl::expected<std::vector<std::vector<std::string>>, std::string> writable_root_sid_sets_for_keys(
    const std::filesystem::path& home, const std::string& cwd_key, const std::vector<std::vector<std::string>>& sets);

struct WritableRootSid {
  std::filesystem::path root;
  std::string sid;
};

// Each writable root once (the first of those with one canonical form, in
// canonical order) with its identifier; "invalid SID string: <text>" for a
// stored identifier that is not one.
tl::expected<std::vector<WritableRootSid>, std::string> writable_root_capability_sids(
    const std::filesystem::path& home, const std::filesystem::path& cwd, std::vector<std::filesystem::path> roots);

// The system folders every sandboxed command may read: /usr, /bin, /lib,
// /lib64, /etc and /opt, appended whether or not they exist.
void platform_default_read_roots(std::vector<std::filesystem::path>& roots);

}  // namespace tarvo::shell_runtime
