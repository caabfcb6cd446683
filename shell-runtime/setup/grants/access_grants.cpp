/*
 * Brings access entries on disk in line with a setup payload. The write and read grants share one
 * pattern: drop roots that are not there, read the access lists of the rest in one call, and grant
 * only where the list falls short. Write roots then go through a queue to several worker threads,
 * while the other steps take one path after another. Capability identifiers arrive as lists
 * parallel to the paths, so an index must mean the same path in both.
 */
#include "shell-runtime/setup/grants/access_grants.hpp"

#include "common/os_error.hpp"
#include "common/try.hpp"
#include "platform/files/paths.hpp"
#include "platform/sid/sid.hpp"
#include "shell-runtime/capabilities/cap_sids.hpp"
#include "shell-runtime/setup/grants/traverse_record.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;
using platform::AccessMode;

constexpr std::uint32_t kProfileAncestorMask = platform::kReadExecuteMask;

// The same path component by component: repeated and trailing separators
// do not matter, letter case does.
std::string same_path_key(const fs::path& path) { return platform::normalize_path_lexically(path).string(); }

// Links are followed, so a link whose target is gone counts as missing, as does a path that stat
// cannot reach for another reason.
bool exists_following_links(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

// The link itself is looked at, so a dangling link counts as there. protect_deny_write_paths thus
// makes no folder where such a link stands.
bool lstat_ok(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// The profile's key: the path without trailing separators; nothing folded.
std::string profile_key(const fs::path& path) {
  // The loop stops at one character, so "/" stays "/" while "/home/u//" becomes "/home/u".
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::string list_notation(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    // The bytes are taken as unsigned: with a signed char, the bytes of UTF-8 letters would be
    // negative, pass the test for less than 0x20 and be escaped instead of copied.
    for (const unsigned char c : texts[i]) {
      switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", c);
          } else {
            out += static_cast<char>(c);
          }
      }
    }
    out += '"';
  }
  return out + "]";
}

// Walks up from the parent of each root and grants the group passage on the profile and the
// folders in it. With the profile /home/u and the root /home/u/src/app, /home/u/src and /home/u
// get the entry, while /home and / are passed over. Failures are only logged, as there is no error
// list here.
tl::expected<void, SetupError> grant_profile_metadata(const SetupPayload& payload, const std::string& group_sid,
                                                      platform::PathAccess& access, SetupLog& log) {
  if (!payload.user_profile) return {};
  const fs::path profile(*payload.user_profile);
  const std::string key = profile_key(profile);
  // The separator at the end keeps /home/u from matching /home/user2; a profile of "/" already
  // ends in one.
  const std::string prefix = key == "/" ? key : key + "/";
  // handled keeps a folder shared by several roots from being granted twice; failed remembers the
  // outcome for later roots that pass through it.
  std::set<std::string> handled;
  std::set<std::string> failed;
  TraverseGrants traversed;
  std::vector<std::string> roots = payload.read_roots;
  roots.insert(roots.end(), payload.write_roots.begin(), payload.write_roots.end());
  for (const auto& root : roots) {
    // A root that is gone needs no way to it.
    if (!lstat_ok(root)) continue;
    const fs::path start(root);
    for (fs::path ancestor = start.parent_path(); !ancestor.empty(); ancestor = ancestor.parent_path()) {
      const std::string ancestor_key = profile_key(ancestor);
      const bool inside = ancestor_key == key || ancestor_key.starts_with(prefix);
      if (inside && handled.insert(ancestor_key).second) {
        // bubblewrap makes a root's mount point by walking the folders above
        // it, which takes listing as well as passing through on Linux: the
        // way to a root is read and execute, on the folder alone. What a
        // command sees of those folders is its own view's.
        auto granted =
            access.ensure_allow_aces(ancestor, {group_sid}, kProfileAncestorMask, 0, AccessMode::Set, 0);
        if (!granted) {
          failed.insert(ancestor_key);
          TRY(append_log_record(log, "profile ancestor metadata grant failed for " + ancestor.string() + ": " +
                                         granted.error()));
        }
      }
      // Runs also when an earlier root had the folder granted, so that the record ties the folder
      // to each root below it and not just to the first.
      if (inside && !failed.contains(ancestor_key)) traversed[ancestor_key].insert(root);
      // The parent of "/" is "/" again, so without this break the loop would not end for an
      // absolute path.
      if (ancestor == ancestor.root_path()) break;
    }
  }
  if (auto settled = settle_traverse_record(payload.parvi_home, traversed, group_sid, access); !settled) {
    TRY(append_log_record(log, "profile traverse record not settled: " + settled.error()));
  }
  if (!platform::is_absolute_path(profile)) return {};
  if (!platform::path_is_within(platform::normalize_path_lexically(payload.command_cwd),
                                platform::normalize_path_lexically(profile))) {
    return {};
  }
  auto granted = access.ensure_allow_aces(profile, {group_sid}, platform::kReadAttributesMask, 0, AccessMode::Set, 0);
  if (!granted) {
    return append_log_record(log, "failed to grant non-inheriting read-attributes ACE on user profile " +
                                      profile.string() + ": " + granted.error() + "; continuing setup");
  }
  if (*granted) return append_log_record(log, "granted non-inheriting read-attributes ACE on user profile " + profile.string());
  return {};
}

// The checks run one after another and only fill the queue; the grants start once all roots are
// checked. An error return before that leaves the queued grants unmade.
tl::expected<void, SetupError> grant_write_roots(const SetupPayload& payload, const std::string& group_sid,
                                                 platform::PathAccess& access, RunErrors& errors, SetupLog& log) {
  std::set<std::string> seen;
  std::vector<fs::path> roots;
  for (const auto& entry : payload.write_roots) {
    const fs::path root(entry);
    // Spellings such as /w/a and /w/a/ share a key and the first is kept, so two workers do not
    // get the same root under both.
    if (!seen.insert(same_path_key(root)).second) continue;
    if (!exists_following_links(root)) {
      TRY(append_log_record(log, "write root " + entry + " missing; skipping"));
      continue;
    }
    roots.push_back(root);
  }
  // One read of the identifiers and of the store for all roots: both are
  // whole files, read again for each root they grow with the roots.
  auto sids = writable_root_sids_for(payload.parvi_home, payload.command_cwd, roots);
  if (!sids) return tl::unexpected(SetupError(sids.error()));
  auto dacls = access.read_path_dacls(roots);
  std::vector<WriteRootGrant> queue;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    const fs::path& root = roots[i];
    const std::string& sid = (*sids)[i];
    if (!platform::Sid::parse(sid)) return tl::unexpected(SetupError("convert write root capability SID failed"));
    // When the whole read failed, its error stands in for each root's own result, so the loop has
    // one failure path for both cases.
    const tl::expected<std::vector<platform::AclEntry>, std::string> dacl =
        dacls ? (*dacls)[i] : tl::unexpected(dacls.error());
    if (dacl) {
      // A root counts as granted only if the group and the capability identifier each pass the
      // modify test and neither shows an allow entry for delete-child. They are asked about in
      // separate calls, since a hit for one must not stand in for the other.
      const bool granted =
          platform::dacl_has_allow_ace(*dacl, {group_sid}, platform::kModifyMask, true, false) &&
          !platform::dacl_has_allow_ace(*dacl, {group_sid}, platform::kDeleteChildMask, false, true) &&
          platform::dacl_has_allow_ace(*dacl, {sid}, platform::kModifyMask, true, false) &&
          !platform::dacl_has_allow_ace(*dacl, {sid}, platform::kDeleteChildMask, false, true);
      if (granted) {
        // A repository made in the root since the grant inherited its write.
        if (auto closed = access.close_repository_metadata(root, {group_sid, sid}); !closed) {
          const std::string text = "closing repository metadata failed on " + root.string() + ": " + closed.error();
          errors.push_back(text);
          TRY(append_log_record(log, text + "; continuing"));
        }
        continue;
      }
    } else {
      // No continue here: a root that could not be checked is queued all the same, so it can
      // appear in errors twice, once for the check and once for the grant.
      const std::string text = "write ACE check failed on " + root.string() + ": " + dacl.error();
      errors.push_back(text);
      TRY(append_log_record(log, text + "; continuing"));
    }
    TRY(append_log_record(log, "granting write ACE to " + root.string() + " for sandbox group and capability SID"));
    queue.push_back({root, sid});
  }
  grant_write_roots_parallel(std::move(queue), group_sid, access, errors, log);
  return {};
}

// Returns once all workers are done. They share access, so its ensure_allow_aces must bear up to
// kMaxGrantWorkers calls at once; errors and log are touched by the calling thread alone.
void grant_write_roots_parallel(std::vector<WriteRootGrant> queue, const std::string& group_sid,
                                platform::PathAccess& access, RunErrors& errors, SetupLog& log) {
  if (queue.empty()) return;
  // Failures as "<path>: <error>", appended as each grant ends.
  std::vector<std::string> failures;
  std::mutex failures_lock;
  std::atomic<std::size_t> next{0};
  {
    // A jthread joins when destroyed, and the inner block ends the vector's life. Past the block
    // no worker runs, which is why failures is then read without the lock.
    std::vector<std::jthread> workers;
    const std::size_t count = std::min(queue.size(), kMaxGrantWorkers);
    for (std::size_t i = 0; i < count; ++i) {
      workers.emplace_back([&] {
        // The atomic increment gives each item to one worker. A worker stops at its first index
        // past the end, so with three roots and three workers next finishes at 6.
        for (std::size_t item = next++; item < queue.size(); item = next++) {
          const auto& grant = queue[item];
          std::optional<std::string> failure;
          if (!platform::Sid::parse(group_sid) || !platform::Sid::parse(grant.capability_sid)) {
            failure = "convert SID failed";
          } else {
            auto granted =
                access.ensure_allow_aces(grant.root, {group_sid, grant.capability_sid}, platform::kModifyMask,
                                         platform::kDeleteChildMask, AccessMode::Set, platform::kInheritable);
            if (!granted) failure = granted.error();
          }
          if (failure) {
            const std::lock_guard guard(failures_lock);
            failures.push_back(grant.root.string() + ": " + *failure);
          }
        }
      });
    }
  }
  for (const auto& detail : failures) {
    // The error list is filled first, so a failed grant reaches the caller even if the log cannot
    // be written.
    errors.push_back("write ACE failed on " + detail);
    (void)append_log_record(log, "write ACE grant failed on " + detail);
  }
}

namespace {

// The write roots of a run by their keys, worked out once for all of its
// deny-write paths.
struct WriteRootKeys {
  std::string cwd;
  std::vector<std::string> roots;

  static WriteRootKeys of(const SetupPayload& payload) {
    // Roots are put into the same canonical form as the path in deny_write_keys_for; the
    // containment tests there compare like with like.
    WriteRootKeys keys{canonical_path_key(payload.command_cwd), {}};
    keys.roots.reserve(payload.write_roots.size());
    for (const auto& entry : payload.write_roots) keys.roots.push_back(canonical_path_key(entry));
    return keys;
  }
};

// The write-root keys whose identifiers close `path`: the roots it lies in
// or holds, else all of them; the working folder's alone when there are
// none.
std::vector<std::string> deny_write_keys_for(const WriteRootKeys& keys, const fs::path& path) {
  const fs::path target(canonical_path_key(path));
  std::vector<std::string> related;
  for (const auto& key : keys.roots) {
    const fs::path root(key);
    // Both directions count. With the roots /w/a and /w/b, the path /w/a/.git yields /w/a, the
    // path /w yields both since it holds them, and /x yields both through the fallback below.
    if (platform::path_is_within(root, target) || platform::path_is_within(target, root)) related.push_back(key);
  }
  // Identifiers are looked up only for the roots that need one, so a root
  // that has nothing to do with the path gets no entry in cap_sid.
  if (!related.empty()) return related;
  if (!keys.roots.empty()) return keys.roots;
  return {keys.cwd};
}

// Gathers the keys for all paths first, then looks the identifiers up in one call. Entry i of the
// result belongs to paths[i].
tl::expected<std::vector<std::vector<std::string>>, SetupError> deny_write_sid_sets(
    const SetupPayload& payload, const std::vector<fs::path>& paths) {
  const WriteRootKeys keys = WriteRootKeys::of(payload);
  std::vector<std::vector<std::string>> key_sets;
  key_sets.reserve(paths.size());
  for (const auto& path : paths) key_sets.push_back(deny_write_keys_for(keys, path));
  auto sets = writable_root_sid_sets_for_keys(payload.parvi_home, keys.cwd, key_sets);
  if (!sets) return tl::unexpected(SetupError(sets.error()));
  return std::move(*sets);
}

}  // namespace

// A folder that cannot be made or an identifier that cannot be had ends the run; a deny entry that
// cannot be added is recorded and the next path is tried.
tl::expected<void, SetupError> protect_deny_write_paths(const SetupPayload& payload, platform::PathAccess& access,
                                                        RunErrors& errors, SetupLog& log) {
  std::set<std::string> seen;
  std::vector<fs::path> paths;
  for (const auto& entry : payload.deny_write_paths) {
    const fs::path path(entry);
    if (!seen.insert(same_path_key(path)).second) continue;
    if (!lstat_ok(path)) {
      std::error_code error;
      // An entry needs something to sit on, so a protected path that is not there yet is made as a
      // folder, missing parents included.
      fs::create_directories(path, error);
      if (error) {
        return tl::unexpected(SetupError::with_context(
            "failed to create deny-write path " + entry,
            SetupError(common::os_error_text(error.value()))));
      }
    }
    paths.push_back(path);
  }
  if (paths.empty()) return {};
  // Worked out once every folder is made: a folder made here may be a
  // missing write root, or lie above one, and that root's key is its
  // canonical form from now on.
  auto sid_sets = deny_write_sid_sets(payload, paths);
  if (!sid_sets) return tl::unexpected(std::move(sid_sets).error());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto& sids = (*sid_sets)[i];
    // All identifiers of a path are checked before the first is used on it; entries added to
    // earlier paths stay if this returns.
    for (const auto& sid : sids) {
      if (!platform::Sid::parse(sid)) return tl::unexpected(SetupError("convert deny capability SID failed"));
    }
    auto added = access.add_deny_aces(paths[i], sids, platform::kDenyWriteMask);
    if (!added) {
      const std::string text = "deny ACE failed on " + paths[i].string() + ": " + added.error();
      errors.push_back(text);
      TRY(append_log_record(log, text));
    } else if (!added->empty()) {
      TRY(append_log_record(log, "applied " + std::to_string(added->size()) + " deny ACEs to protect " +
                                     paths[i].string()));
    }
  }
  return {};
}

namespace {

// Whether the group may read and run what `dacl` guards, itself or as one of
// the broad principals.
bool sandbox_group_reads(const std::vector<platform::AclEntry>& dacl, const std::string& group_sid) {
  const std::vector<std::string> broad = {std::string(platform::kUsersSid),
                                          std::string(platform::kAuthenticatedUsersSid),
                                          std::string(platform::kEveryoneSid)};
  // Either test is enough: a root that a broad principal may read gets no entry for the group.
  return platform::dacl_has_allow_ace(dacl, broad, platform::kReadExecuteMask, true, false) ||
         platform::dacl_has_allow_ace(dacl, {group_sid}, platform::kReadExecuteMask, true, false);
}

}  // namespace

bool sandbox_group_read_wanted(const std::vector<std::string>& read_roots, const std::string& group_sid,
                               platform::PathAccess& access) {
  std::vector<fs::path> roots;
  for (const auto& entry : read_roots) {
    if (exists_following_links(entry)) roots.emplace_back(entry);
  }
  if (roots.empty()) return false;
  auto dacls = access.read_path_dacls(roots);
  // A failed read counts as wanted, because grant_sandbox_group_read goes on to grant the roots it
  // could not check.
  if (!dacls) return true;
  return std::any_of(dacls->begin(), dacls->end(), [&](const auto& dacl) {
    return !dacl || !sandbox_group_reads(*dacl, group_sid);
  });
}

tl::expected<void, SetupError> grant_sandbox_group_read(const std::vector<std::string>& read_roots,
                                                        const std::string& group_sid, platform::PathAccess& access,
                                                        SetupLog& log, RunErrors& errors) {
  std::vector<fs::path> roots;
  for (const auto& entry : read_roots) {
    const fs::path root(entry);
    if (!exists_following_links(root)) {
      TRY(append_log_record(log, "read root " + entry + " missing; skipping"));
      continue;
    }
    roots.push_back(root);
  }
  // One read of the store for the checks of all roots.
  auto dacls = access.read_path_dacls(roots);
  for (std::size_t i = 0; i < roots.size(); ++i) {
    const std::string entry = roots[i].string();
    const tl::expected<std::vector<platform::AclEntry>, std::string> dacl =
        dacls ? (*dacls)[i] : tl::unexpected(dacls.error());
    if (dacl) {
      if (sandbox_group_reads(*dacl, group_sid)) continue;
    } else {
      // Falls through to the grant, as a failed check does not tell whether the group can read.
      const std::string text = "read mask check failed on " + entry + ": " + dacl.error();
      errors.push_back(text);
      TRY(append_log_record(log, text + "; continuing"));
    }
    TRY(append_log_record(log, "granting read ACE to " + entry + " for sandbox users"));
    // Unlike the entries on the profile's folders, this one is passed on to what lies below the
    // root.
    auto granted = access.ensure_allow_aces(roots[i], {group_sid}, platform::kReadExecuteMask, 0, AccessMode::Set,
                                            platform::kInheritable);
    if (!granted) {
      const std::string text = "grant read ACE failed on " + entry + " for sandbox_group: " + granted.error();
      errors.push_back(text);
      TRY(append_log_record(log, text));
    }
  }
  return {};
}

}  // namespace tarvo::shell_runtime
