#include "platform/files/paths.hpp"

#include "common/files/path_error.hpp"
#include "common/text/unicode.hpp"
#include "platform/session/known_folders.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvo::platform {

namespace fs = std::filesystem;

namespace {

// The kernel's own limit on links followed while resolving one path.
constexpr int kMaxLinkHops = 40;

std::string shown(const fs::path& path) { return common::lossy_utf8(path.native()); }

std::string cannot_resolve(const fs::path& path, int error_number) {
  return fmt::format("cannot resolve {}: {}", shown(path), common::path_error_text(path, error_number));
}

// The same path without empty and "." components; ".." is kept, since
// whether it may be removed depends on the links before it.
fs::path without_dot_parts(const fs::path& path) {
  fs::path out;
  for (const fs::path& part : path) {
    if (part.empty() || part == ".") continue;
    out /= part;
  }
  return out;
}

tl::expected<fs::path, int> read_link(const fs::path& link) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length < 0) return tl::unexpected(errno);
    if (static_cast<size_t>(length) < buffer.size()) return fs::path(std::string(buffer.data(), length));
    buffer.resize(buffer.size() * 2);
  }
}

bool is_dangling_link(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool holds_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

}  // namespace

tl::expected<void, std::string> refuse_nul_path(std::string_view text) {
  if (text.find('\0') == std::string_view::npos) return {};
  std::string visible;
  for (const char c : text) {
    if (c == '\0') visible += "\\0";
    else visible += c;
  }
  return tl::unexpected(cannot_resolve(fs::path(std::move(visible)), EINVAL));
}

bool is_absolute_path(const fs::path& path) { return !path.empty() && path.native().front() == '/'; }

// Most paths asked about are normal already (canonical roots, the names
// joined below them), and so cost no split.
bool is_lexically_normal(std::string_view text) {
  if (text.empty() || text == "/") return true;
  std::size_t start = text.front() == '/' ? 1 : 0;
  while (true) {
    const std::size_t end = std::min(text.find('/', start), text.size());
    const std::string_view part = text.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == text.size()) return true;
    start = end + 1;
  }
}

// The names are kept as views of the text and joined once: taking the
// parent of a path built so far copies it, which for a long argument of
// names and ".." took time with the square of its length.
fs::path normalize_path_lexically(const fs::path& path) {
  const std::string_view text = path.native();
  if (is_lexically_normal(text)) return path;
  std::vector<std::string_view> names;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('/', start), text.size());
    const std::string_view part = text.substr(start, end - start);
    if (part == "..") {
      if (!names.empty()) names.pop_back();
    } else if (!part.empty() && part != ".") {
      names.push_back(part);
    }
    start = end + 1;
  }
  std::string out = is_absolute_path(path) ? "/" : "";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += '/';
    out += names[i];
  }
  return fs::path(std::move(out));
}

namespace {

// The kernel's name for what `path` leads to, found in one walk of the
// path: realpath walks it again from the top for every component, which a
// launch with many roots pays for each of them. Nothing when the kernel's
// name is not a plain absolute path (a deleted entry, one outside this
// process's root, no /proc), where realpath answers instead.
std::optional<fs::path> opened_path_name(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char name[PATH_MAX + 1];
  const ssize_t got = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), name, PATH_MAX);
  ::close(fd);
  if (got <= 0 || got >= PATH_MAX || name[0] != '/') return std::nullopt;
  const std::string_view text(name, static_cast<std::size_t>(got));
  if (text.ends_with(" (deleted)")) return std::nullopt;
  return fs::path(std::string(text));
}

// The forms kept while a CanonicalFormsHeld is alive on this thread.
thread_local std::unordered_map<std::string, fs::path>* held_forms = nullptr;

tl::expected<fs::path, std::string> resolve_canonical(const fs::path& path) {
  if (auto named = opened_path_name(path)) return std::move(*named);
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return tl::unexpected(cannot_resolve(path, errno));
  return fs::path(resolved.get());
}

}  // namespace

tl::expected<fs::path, std::string> canonicalize_path(const fs::path& path) {
  if (auto refused = refuse_nul_path(path.native()); !refused) return tl::unexpected(std::move(refused.error()));
  // Names under /proc stand for this process and its descriptors of the
  // moment: never kept.
  if (held_forms == nullptr || !path.is_absolute() || path.native().starts_with("/proc/")) {
    return resolve_canonical(path);
  }
  if (const auto found = held_forms->find(path.native()); found != held_forms->end()) return found->second;
  auto canonical = resolve_canonical(path);
  if (canonical) held_forms->emplace(path.native(), *canonical);
  return canonical;
}

CanonicalFormsHeld::CanonicalFormsHeld() : outermost_(held_forms == nullptr) {
  if (outermost_) held_forms = new std::unordered_map<std::string, fs::path>();
}

CanonicalFormsHeld::~CanonicalFormsHeld() {
  if (!outermost_) return;
  delete held_forms;
  held_forms = nullptr;
}

tl::expected<fs::path, std::string> canonicalize_via_existing_ancestor(const fs::path& path) {
  if (auto refused = refuse_nul_path(path.native()); !refused) return tl::unexpected(std::move(refused.error()));
  const auto no_ancestor = [&] {
    return tl::unexpected(fmt::format("cannot find an existing ancestor for {}", shown(path)));
  };
  // The walk up shortens the text of `current` in place: taking a path's
  // parent copies and splits it again, which for a path of many missing
  // names took time with the square of their count.
  std::string current = without_dot_parts(path).native();
  std::vector<std::string> missing;  // the name nearest to `current` last
  const auto with_missing = [&](fs::path base) {
    for (auto name = missing.rbegin(); name != missing.rend(); ++name) base /= *name;
    return base;
  };
  int hops = 0;
  for (;;) {
    struct stat info {};
    if (::stat(current.c_str(), &info) == 0) {
      auto base = canonicalize_path(current);
      if (!base) return base;
      // The existing part's canonical form may be longer than the path that
      // named it (a link to a deep folder): a form no call can use is none.
      fs::path canonical = with_missing(std::move(*base));
      if (canonical.native().size() >= PATH_MAX) return tl::unexpected(cannot_resolve(path, ENAMETOOLONG));
      return canonical;
    }
    // No call can use such a path, whatever exists above it.
    if (errno == ENAMETOOLONG) return tl::unexpected(cannot_resolve(current, ENAMETOOLONG));
    if (is_dangling_link(current)) {
      if (++hops > kMaxLinkHops) return tl::unexpected(cannot_resolve(current, ELOOP));
      auto target = read_link(current);
      if (!target) return tl::unexpected(cannot_resolve(current, target.error()));
      const fs::path next = target->is_absolute() ? *target : fs::path(current).parent_path() / *target;
      current = without_dot_parts(with_missing(next)).native();
      missing.clear();
      continue;
    }
    // `current` has no empty or "." name and no slash at its end.
    const std::size_t slash = current.rfind('/');
    if (slash == std::string::npos) return no_ancestor();
    std::string name = current.substr(slash + 1);
    if (name.empty() || name == "..") return no_ancestor();
    // The system checks a name's length only once it reaches it, which it
    // never does below a missing folder.
    if (name.size() > NAME_MAX) return tl::unexpected(cannot_resolve(current, ENAMETOOLONG));
    missing.push_back(std::move(name));
    current.resize(slash == 0 ? 1 : slash);
  }
}

bool path_is_within(const fs::path& path, const fs::path& folder) {
  auto inner = path.begin();
  for (const fs::path& part : folder) {
    if (part.empty()) continue;
    while (inner != path.end() && inner->empty()) ++inner;
    if (inner == path.end() || inner->native() != part.native()) return false;
    ++inner;
  }
  return true;
}

bool same_file(const fs::path& first, const fs::path& second) {
  if (holds_nul(first) || holds_nul(second)) return false;
  struct stat one {};
  struct stat two {};
  if (::stat(first.c_str(), &one) == 0 && ::stat(second.c_str(), &two) == 0) {
    return one.st_dev == two.st_dev && one.st_ino == two.st_ino;
  }
  const auto first_canonical = canonicalize_via_existing_ancestor(normalize_path_lexically(first));
  const auto second_canonical = canonicalize_via_existing_ancestor(normalize_path_lexically(second));
  return first_canonical && second_canonical && first_canonical->native() == second_canonical->native();
}

std::optional<fs::path> user_home_dir() { return known_folder(KnownFolder::Profile); }

tl::expected<std::string, std::string> expand_home_path(std::string_view text) {
  return expand_home_path(text, user_home_dir());
}

tl::expected<std::string, std::string> expand_home_path(std::string_view text, const std::optional<fs::path>& home) {
  if (auto refused = refuse_nul_path(text); !refused) return tl::unexpected(std::move(refused.error()));
  const std::string_view trimmed = common::trim_white_space_view(text);
  if (!trimmed.starts_with('~')) return std::string(trimmed);
  if (trimmed.size() > 1 && trimmed[1] != '/') return tl::unexpected(std::string(kUnsupportedTilde));
  if (!home || !is_absolute_path(*home)) return tl::unexpected(std::string(kTildeWithoutHome));
  return common::lossy_utf8(home->native()) + std::string(trimmed.substr(1));
}

}  // namespace tarvo::platform
