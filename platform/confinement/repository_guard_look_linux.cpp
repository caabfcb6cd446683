// The repository guard's look after a command at a root its watch saw
// whole: the folders that hold a name git reads are judged again, as a walk
// of every folder would judge them, and no other folder is opened.

#include "platform/confinement/guard_folders.hpp"
#include "platform/confinement/repository_guard.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace tarvo::platform {

namespace fs = std::filesystem;
using namespace guard_folders;

// The look after a command at a root the watch saw whole: every folder of
// it was recorded and watched from before the command to now, no event was
// lost, and what the watch saw was judged then. What can change of git's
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
    if (!open.is_open() || ::fstat(open.fd(), &status) != 0 || !watch_of_.contains({status.st_dev, status.st_ino})) {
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
