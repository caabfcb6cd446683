/*
 * Finds the capability identifiers kept in <home>/cap_sid and makes the missing ones. A lookup
 * takes the lock file, then tries to answer from spans of the raw text; when that cannot serve
 * every key, it loads the whole record, draws identifiers for the new keys and replaces the file.
 * The writable-root functions are layers: paths become canonical keys, a list of keys becomes a
 * batch of one set, and the batch does the work. Parsed records are shared by the threads of the
 * process under a mutex of their own, separate from the file lock.
 */
#include "shell-runtime/capabilities/cap_sids.hpp"

#include "common/files/atomic_file.hpp"
#include "common/files/regular_file.hpp"
#include "common/json/json_spans.hpp"
#include "common/os_error.hpp"
#include "platform/files/paths.hpp"
#include "platform/sid/sid.hpp"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// 16 << 20 is 16,777,216 bytes (16 MiB). Both reads of the record pass it, so the quick lookup and
// the full load work under the same bound.
constexpr std::size_t kCapSidFileLimit = 16 << 20;

fs::path cap_sid_file(const fs::path& home) { return home / "cap_sid"; }

// Cuts blanks, tabs and line ends from both ends and leaves inner ones: "  ab\n" has first 2 and
// last 3, so two characters are kept. A text of nothing else comes back empty, which load_locked
// treats like a missing file.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// An absent member gives an empty map, so a record with only its two identifiers still loads. One
// value that is not a string refuses the whole map.
tl::expected<std::map<std::string, std::string>, std::string> string_map(const json& object, const char* name) {
  std::map<std::string, std::string> map;
  const auto found = object.find(name);
  if (found == object.end()) return map;
  if (!found->is_object()) return tl::unexpected(std::string(name) + " is not an object");
  for (const auto& [key, value] : found->items()) {
    if (!value.is_string()) return tl::unexpected(std::string(name) + "." + key + " is not a string");
    map[key] = value.get<std::string>();
  }
  return map;
}

// Gives a complete record or an error, nothing in between. The third argument of parse turns
// exceptions off, so bad JSON comes back as a discarded value that must be tested before any other
// use.
tl::expected<CapSids, std::string> parse_cap_sids(const std::string& text) {
  const json object = json::parse(text, nullptr, false);
  if (object.is_discarded()) return tl::unexpected(std::string("not valid JSON"));
  if (!object.is_object()) return tl::unexpected(std::string("not a JSON object"));
  CapSids sids;
  // Each pair ties a member name to the field it fills. Only the JSON kind is checked here: a
  // string that is no SID passes, and is refused later by writable_root_capability_sids.
  for (const auto& [name, field] : {std::pair{"workspace", &sids.workspace}, std::pair{"readonly", &sids.readonly}}) {
    const auto found = object.find(name);
    if (found == object.end()) return tl::unexpected(std::string("missing field `") + name + "`");
    if (!found->is_string()) return tl::unexpected(std::string(name) + " is not a string");
    *field = found->get<std::string>();
  }
  auto by_cwd = string_map(object, "workspace_by_cwd");
  if (!by_cwd) return tl::unexpected(by_cwd.error());
  auto by_path = string_map(object, "writable_root_by_path");
  if (!by_path) return tl::unexpected(by_path.error());
  sids.workspace_by_cwd = std::move(*by_cwd);
  sids.writable_root_by_path = std::move(*by_path);
  return sids;
}

// Call with the CapSidLock held, or a change written by another process since the read would be
// overwritten. The parsed_records entry is left alone: its text no longer equals the file's, so
// the next full load parses anew.
tl::expected<void, std::string> save(const fs::path& home, const CapSids& sids) {
  std::error_code error;
  fs::create_directories(home, error);
  if (error) return tl::unexpected("create cap sid dir " + home.string() + ": " + common::os_error_text(error.value()));
  common::AtomicWriteOptions options;
  options.what = "cap sid file";
  options.mode = 0600;
  auto written = common::replace_file_atomically(cap_sid_file(home), serialize_cap_sids(sids), options);
  if (!written) return tl::unexpected("write cap sid file " + cap_sid_file(home).string() + ": " + written.error());
  return {};
}

// Holds <home>/cap_sid.lock exclusively for one read-modify-write.
class CapSidLock {
 public:
  // Waits until the lock is free. The lock sits on a file of its own because the record is
  // replaced whole, and a lock on the record could end up on a file that no longer bears its name.
  // Every call opens the file afresh, so two threads of one process exclude each other just as two
  // processes do.
  static tl::expected<CapSidLock, std::string> take(const fs::path& home) {
    std::error_code error;
    fs::create_directories(home, error);
    if (error) return tl::unexpected("create cap sid dir " + home.string() + ": " + common::os_error_text(error.value()));
    const fs::path path = home / "cap_sid.lock";
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. O_CLOEXEC
    // keeps the descriptor out of programs started meanwhile; an inherited copy would hold the
    // lock after this process closed its own.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return tl::unexpected("lock cap sid file " + path.string() + ": " + common::os_error_text(errno));
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      // close may change errno, so the reason is saved first.
      const int failed = errno;
      ::close(fd);
      return tl::unexpected("lock cap sid file " + path.string() + ": " + common::os_error_text(failed));
    }
    return CapSidLock(fd);
  }
  // The source is left with -1, so its destructor closes nothing. Otherwise the temporary made in
  // take would release the lock as soon as it was returned.
  CapSidLock(CapSidLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  CapSidLock(const CapSidLock&) = delete;
  // Closing the descriptor releases the lock; the lock file itself stays for the next taker.
  ~CapSidLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  explicit CapSidLock(int fd) : fd_(fd) {}
  int fd_;
};

// The record grows with every root ever granted, and one launch asks it
// several times: the last text parsed of each file is kept with what it
// said. The bytes are read every time, so another process's change is
// always seen.
std::mutex parsed_mutex;
// Keyed by the record's path, guarded by parsed_mutex. The file lock does not cover this map,
// since threads working on different homes hold different locks.
std::map<fs::path, std::pair<std::string, CapSids>> parsed_records;

// The caller must hold the CapSidLock, because two of the three forms of content write the file:
// an empty one gets a new record, a text not starting with "{" is converted, and an object is only
// read.
tl::expected<CapSids, std::string> load_locked(const fs::path& home) {
  const fs::path file = cap_sid_file(home);
  auto text = common::read_regular_file(file, kCapSidFileLimit);
  std::string content;
  if (text) {
    content = trimmed(*text);
  } else if (!text.error().missing()) {
    return tl::unexpected("read cap sid file " + file.string() + ": " + text.error().message);
  }
  // A missing file arrives here with empty content, while any other read failure has already
  // returned, so an unreadable record is not replaced by new identifiers. The new ones are saved
  // before they are returned: if saving fails, the caller gets none.
  if (content.empty()) {
    CapSids fresh;
    fresh.workspace = platform::Sid::random_capability().text();
    fresh.readonly = platform::Sid::random_capability().text();
    if (auto saved = save(home, fresh); !saved) return tl::unexpected(saved.error());
    return fresh;
  }
  // Only a text that cannot be an object is the older form: a cut-off
  // object is damage, not a workspace identifier.
  if (content.front() == '{') {
    {
      // The record is copied out while the mutex is held. The inner block then ends the hold,
      // which it must: the mutex is taken again below and is not recursive.
      const std::lock_guard hold(parsed_mutex);
      const auto known = parsed_records.find(file);
      if (known != parsed_records.end() && known->second.first == content) return known->second.second;
    }
    // Parsing runs outside the mutex, so a long record does not hold up threads with other homes.
    // A failed parse returns before the store and is not remembered.
    auto parsed = parse_cap_sids(content);
    if (!parsed) return tl::unexpected("parse cap sid file " + file.string() + ": " + parsed.error());
    const std::lock_guard hold(parsed_mutex);
    parsed_records[file] = {std::move(content), *parsed};
    return parsed;
  }
  // The whole trimmed text becomes the workspace identifier, unchecked; both maps start empty.
  CapSids converted;
  converted.workspace = content;
  converted.readonly = platform::Sid::random_capability().text();
  if (auto saved = save(home, converted); !saved) return tl::unexpected(saved.error());
  return converted;
}

// The identifiers of `sets` read from where they lie in the record's text,
// when the record is an object that holds both of its identifiers and an
// identifier for every key asked for: the record grows with every root ever
// granted, and a launch for a few of them reads those few. None sends the
// caller to the whole record (to add what is missing, or to meet the
// damage).
std::optional<std::vector<std::vector<std::string>>> recorded_sets(const std::string& content,
                                                                   const std::string& cwd_key,
                                                                   const std::vector<std::vector<std::string>>& sets) {
  const auto members = common::json_member_spans(content);
  if (!members) return std::nullopt;
  // The two identifiers are not part of the answer. They are checked so that a record
  // parse_cap_sids would refuse for lacking one is not answered from here.
  for (const char* name : {"workspace", "readonly"}) {
    const auto found = members->find(name);
    if (found == members->end() || !common::json_string_value(found->second)) return std::nullopt;
  }
  // Index 0 holds the working folders, index 1 the other roots; the lookup below relies on the
  // same numbering.
  std::optional<common::JsonMemberSpans> maps[2];
  for (int i = 0; i < 2; ++i) {
    const auto found = members->find(i == 0 ? "workspace_by_cwd" : "writable_root_by_path");
    // An absent member counts as an empty map, as in string_map, while one that cannot be split
    // into members ends the quick lookup.
    maps[i] = found == members->end() ? common::JsonMemberSpans{} : common::json_member_spans(found->second);
    if (!maps[i]) return std::nullopt;
  }
  std::vector<std::vector<std::string>> found_sets;
  found_sets.reserve(sets.size());
  for (const auto& keys : sets) {
    std::vector<std::string> found;
    found.reserve(keys.size());
    for (const auto& key : keys) {
      const auto& map = *maps[key == cwd_key ? 0 : 1];
      const auto at = map.find(key);
      // One unknown key gives up the whole batch, since adding it needs the full record. With
      // "/w/a" known and "/w/new" not, both are looked up again by the caller.
      if (at == map.end()) return std::nullopt;
      auto sid = common::json_string_value(at->second);
      if (!sid) return std::nullopt;
      found.push_back(std::move(*sid));
    }
    found_sets.push_back(std::move(found));
  }
  return found_sets;
}

}  // namespace

std::string canonical_path_key(const fs::path& path) {
  auto canonical = platform::canonicalize_path(path);
  return canonical ? canonical->string() : path.string();
}

// dump does the quoting and escaping, so a key /w/q"x is written as "/w/q\"x". The maps are sorted
// by key, so equal records give equal text.
std::string serialize_cap_sids(const CapSids& sids) {
  json object = json::object();
  object["workspace"] = sids.workspace;
  object["readonly"] = sids.readonly;
  object["workspace_by_cwd"] = sids.workspace_by_cwd;
  object["writable_root_by_path"] = sids.writable_root_by_path;
  // nlohmann orders members by name; the file's order is fixed.
  return "{\"workspace\":" + object["workspace"].dump() + ",\"readonly\":" + object["readonly"].dump() +
         ",\"workspace_by_cwd\":" + object["workspace_by_cwd"].dump() +
         ",\"writable_root_by_path\":" + object["writable_root_by_path"].dump() + "}";
}

// The lock lives until the result is built, so reading and any first write happen under one hold.
tl::expected<CapSids, std::string> load_or_create_cap_sids(const fs::path& home) {
  auto lock = CapSidLock::take(home);
  if (!lock) return tl::unexpected(lock.error());
  return load_locked(home);
}

// Repeated roots stay in the list, so the result has one identifier for each root given, at the
// same index.
tl::expected<std::vector<std::string>, std::string> writable_root_sids_for(const fs::path& home, const fs::path& cwd,
                                                                           const std::vector<fs::path>& roots) {
  std::vector<std::string> keys;
  keys.reserve(roots.size());
  for (const auto& root : roots) keys.push_back(canonical_path_key(root));
  return writable_root_sids_for_keys(home, canonical_path_key(cwd), keys);
}

tl::expected<std::vector<std::string>, std::string> writable_root_sids_for_keys(const fs::path& home,
                                                                                const std::string& cwd_key,
                                                                                const std::vector<std::string>& keys) {
  auto sets = writable_root_sid_sets_for_keys(home, cwd_key, {keys});
  if (!sets) return tl::unexpected(std::move(sets).error());
  // One set went in and the batch returns one list per set, even for an empty set, so front is
  // there.
  return std::move(sets->front());
}

tl::expected<std::vector<std::vector<std::string>>, std::string> writable_root_sid_sets_for_keys(
    const fs::path& home, const std::string& cwd_key, const std::vector<std::vector<std::string>>& sets) {
  auto lock = CapSidLock::take(home);
  if (!lock) return tl::unexpected(lock.error());
  // A failed read is not reported here: load_locked reads again under the same lock and either
  // makes the record or returns the error.
  if (auto text = common::read_regular_file(cap_sid_file(home), kCapSidFileLimit)) {
    if (auto recorded = recorded_sets(trimmed(*text), cwd_key, sets)) return std::move(*recorded);
  }
  auto sids = load_locked(home);
  if (!sids) return tl::unexpected(sids.error());
  bool added = false;
  std::vector<std::vector<std::string>> found_sets;
  found_sets.reserve(sets.size());
  for (const auto& keys : sets) {
    std::vector<std::string> found;
    found.reserve(keys.size());
    for (const auto& key : keys) {
      auto& map = key == cwd_key ? sids->workspace_by_cwd : sids->writable_root_by_path;
      // try_emplace leaves a known key alone and enters a new one with an empty string, filled
      // just below. A key named again in a later set finds that entry, so it gets the same
      // identifier and no second draw.
      auto [at, inserted] = map.try_emplace(key);
      if (inserted) {
        at->second = platform::Sid::random_capability().text();
        added = true;
      }
      found.push_back(at->second);
    }
    found_sets.push_back(std::move(found));
  }
  // One write covers every key added, and it comes before the return: identifiers that could not
  // be saved are not handed out.
  if (added) {
    if (auto saved = save(home, *sids); !saved) return tl::unexpected(saved.error());
  }
  return found_sets;
}

tl::expected<std::vector<WritableRootSid>, std::string> writable_root_capability_sids(const fs::path& home,
                                                                                      const fs::path& cwd,
                                                                                      std::vector<fs::path> roots) {
  std::vector<std::pair<fs::path, fs::path>> keyed;  // canonical form, root
  // std::move is only a cast here; the root is moved inside the pair's constructor, after its
  // canonical form has been worked out.
  for (auto& root : roots) keyed.emplace_back(fs::path(canonical_path_key(root)), std::move(root));
  // Stable, so among roots of one canonical form the first given stays first and is the one kept.
  // Paths compare part by part: "/a/b" sorts before "/a-b", though as plain text it would come
  // after.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<fs::path> unique;
  std::vector<std::string> keys;
  const fs::path* previous = nullptr;
  // Equal forms are neighbours after the sort, so comparing with the one before is enough. The
  // pointer stays good because keyed does not change in this loop.
  for (const auto& [canonical, root] : keyed) {
    if (previous != nullptr && *previous == canonical) continue;
    previous = &canonical;
    unique.push_back(root);
    keys.push_back(canonical.string());
  }
  // Each root resolved once: the keys are the canonical forms just made.
  auto sids = writable_root_sids_for_keys(home, canonical_path_key(cwd), keys);
  if (!sids) return tl::unexpected(sids.error());
  std::vector<WritableRootSid> entries;
  for (std::size_t i = 0; i < unique.size(); ++i) {
    // keys and unique were filled together, so index i means the same root in both. One bad
    // identifier fails the whole call.
    if (!platform::Sid::parse((*sids)[i])) return tl::unexpected("invalid SID string: " + (*sids)[i]);
    entries.push_back({unique[i], (*sids)[i]});
  }
  return entries;
}

void platform_default_read_roots(std::vector<fs::path>& roots) {
  for (const char* folder : {"/usr", "/bin", "/lib", "/lib64", "/etc", "/opt"}) roots.emplace_back(folder);
}

}  // namespace tarvo::shell_runtime
