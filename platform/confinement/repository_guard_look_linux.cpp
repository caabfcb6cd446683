// The repository guard's look after a command at a root its watch saw
// whole: the folders that hold a name git reads are judged again, as a walk
// of every folder would judge them, and no other folder is opened; and the
// mounts in the roots, which no watch sees, are the ones it began with.

#include "platform/confinement/guard_folders.hpp"
#include "platform/confinement/repository_guard.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::platform {

namespace fs = std::filesystem;
using namespace guard_folders;

// The look after a command at a root the watch saw whole: every folder of
// it was recorded and watched from before the command to now, no event was
// lost (and no mount in the roots came or went: sweep asks that once), and
// what the watch saw was judged then. What can change of git's
// test without an event in the folder itself (a HEAD written through a hard
// link made elsewhere or a shared mapping) is in a folder that held a name
// git reads: one recorded, or one judged since. Those are judged again, as
// the walk would judge them; the rest cannot have changed for git. False,
// and nothing looked at, where the watch did not see the root whole: it is
// walked then.
bool RepositoryGuard::look_at_changed(const fs::path& root, bool at_once) {
  if (!inotify_.is_open() || record_incomplete_ || roots_not_covered_.contains(root)) return false;
  {
    OwnedFd open = open_folder(root, O_PATH);
    struct stat status {};
    if (!open.is_open() || ::fstat(open.fd(), &status) != 0 || root_watch(root, status) == -1) {
      return false;
    }
  }
  const std::string top = normal_text(root);
  std::set<std::string> folders;
  for (const auto& [text, state] : record_) {
    if (walk_reaches(top, text)) folders.insert(text);
  }
  for (const auto& text : judged_) {
    if (walk_reaches(top, text)) folders.insert(text);
  }
  for (const auto& text : folders) {
    OwnedFd open = open_folder(text, O_RDONLY);
    if (!open.is_open()) {
      // Gone or moved: what took its place was seen arriving.
      if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) continue;
      return false;
    }
    std::set<std::string> present;
    if (!for_each_entry(open.fd(), [&](std::string_view name, unsigned char) {
          if (is_known(name)) present.emplace(name);
        })) {
      return false;
    }
    if (!present.empty()) judge(open.fd(), text, present, at_once);
  }
  return true;
}

// Each line of this process's mount table whose mount point is a root or
// lies below one, in the table's order: a mount made, gone or made again
// changes it.
std::string RepositoryGuard::mounts_in_roots() const {
  constexpr std::size_t kMountTableBytes = std::size_t{4} << 20;
  const auto escaped = [](const std::string& text) {
    // As the table writes a mount point.
    std::string out;
    for (const char c : text) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
        char octal[5];
        std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(c));
        out += octal;
      } else {
        out += c;
      }
    }
    return out;
  };
  std::vector<std::string> tops;
  for (const auto& root : roots_) tops.push_back(escaped(normal_text(root)));
  OwnedFd table(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  std::string text;
  char buffer[16 * 1024];
  while (table.is_open() && text.size() < kMountTableBytes) {
    const ssize_t got = ::read(table.fd(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  // A table that cannot be read is never the same as one that could.
  if (!table.is_open()) return "unreadable";
  std::string found;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line(text.data() + at, end - at);
    at = end + 1;
    // The mount point is the fifth field.
    std::size_t field = 0;
    for (int skip = 0; skip < 4 && field != std::string_view::npos; ++skip) {
      field = line.find(' ', field);
      if (field != std::string_view::npos) ++field;
    }
    if (field == std::string_view::npos) continue;
    const std::string_view point = line.substr(field, line.find(' ', field) - field);
    const bool in_a_root = std::any_of(tops.begin(), tops.end(), [&](const std::string& top) {
      return point == top || (point.starts_with(top) && (top.back() == '/' || point[top.size()] == '/'));
    });
    if (in_a_root) {
      found += line;
      found += '\n';
    }
  }
  return found;
}

// Whether a walk from the root `top` enters the folder `text`: it lies in
// it and not in a ".git", in what the guard hid or in the command's own
// folders.
bool RepositoryGuard::walk_reaches(const std::string& top, const std::string& text) const {
  if (text != top && !(text.starts_with(top) && (top.back() == '/' || text[top.size()] == '/'))) return false;
  fs::path at = top;
  for (const auto& part : fs::path(text.substr(top.size())).relative_path()) {
    if (part == ".git" || is_hidden(at.native(), part.native())) return false;
    at /= part;
  }
  return !is_exempt(text);
}

}  // namespace tarvo::platform
