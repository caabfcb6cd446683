/*
 * Turns a list of mounts into NUL-terminated records and, in the sandbox's first process, reads
 * them back and carries them out in order. The encoder writes the stage before any mount, because
 * the reader refuses a mount while it knows no stage. Masked folders stay writable while later
 * records make mount points in them, and are sealed after the last record. Then the stage is
 * detached and the working folder entered; capabilities go last, since the steps before need them.
 * The first error ends the work, and no mount already laid is undone.
 */
#include "platform/confinement/mount_plan.hpp"

#include "platform/owned_fd.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarvo::platform {

namespace fs = std::filesystem;

namespace {

// One record per NUL-terminated entry: its kind, then its path.
enum Record : char {
  kStage = 's',
  kCwd = 'c',
  kWritable = 'w',
  kReadOnly = 'r',
  kMaskedFolder = 'd',
  kMaskedFile = 'f',
};

constexpr const char* kUserNamespaceLimit = "/proc/sys/user/max_user_namespaces";

// Reads errno itself, so it has to be called before another call can overwrite the value.
std::string failure(std::string_view what, const fs::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

// The folders up to `path` made where they are missing (inside the empty
// stand-ins), and `path` itself as a folder or an empty file to mount on.
tl::expected<void, std::string> make_mount_point(const fs::path& path, bool folder) {
  // A path that an earlier mount brought along needs nothing made: with /a bound, /a/b is often
  // there already.
  if (mount_path_present(path)) return {};
  fs::path made = "/";
  // For /a/b/c this makes /a, then /a/b; a parent that exists answers EEXIST and is passed over.
  for (const auto& part : path.parent_path().relative_path()) {
    made /= part;
    if (::mkdir(made.c_str(), 0755) != 0 && errno != EEXIST) return tl::unexpected(failure("make folder", made));
  }
  if (folder) {
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return tl::unexpected(failure("make folder", path));
    return {};
  }
  OwnedFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file.is_open() && errno != EEXIST) return tl::unexpected(failure("make file", path));
  return {};
}

tl::expected<void, std::string> set_attributes(int dir_fd, const fs::path& path, unsigned flags, std::uint64_t set) {
  mount_attr attributes{};
  // Only attr_set is filled, so flags are added and none is cleared: a mount that was read-only
  // before stays so under a writable grant.
  attributes.attr_set = set;
  if (::mount_setattr(dir_fd, path.c_str(), flags, &attributes, sizeof attributes) != 0) {
    return tl::unexpected(failure("set the mount flags of", path));
  }
  return {};
}

// `source` at `target` with everything mounted below it, none of it
// honouring set-user-id bits or devices.
tl::expected<void, std::string> bind(const fs::path& source, const fs::path& target, bool read_only) {
  // The kind of the source decides, since a folder can be bound only on a folder and a file only
  // on something that is no folder.
  if (auto made = make_mount_point(target, mount_path_is_folder(source)); !made) return made;
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
    return tl::unexpected(failure("bind", target));
  }
  // A second call is needed because a new bind ignores such flags; AT_RECURSIVE reaches the mounts
  // that MS_REC brought along.
  return set_attributes(AT_FDCWD, target, AT_RECURSIVE,
                        MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV | (read_only ? MOUNT_ATTR_RDONLY : 0));
}

// The empty file of mode 0000 that every masked file is bound to, named in
// the private /tmp until all is laid (a file already unlinked cannot be
// bound).
struct EmptyFile {
  // Held open so that the name is later removed from this very folder, without looking up /tmp
  // again.
  OwnedFd folder;
  OwnedFd file;
  std::string name;
};

tl::expected<void, std::string> make_empty_file(EmptyFile& empty) {
  // Made for the first masked file and shared by those after it.
  if (empty.file.is_open()) return {};
  empty.folder = OwnedFd(::open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!empty.folder.is_open()) return tl::unexpected(failure("open", "/tmp"));
  std::string pattern = "/tmp/.masked-XXXXXX";
  empty.file = OwnedFd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!empty.file.is_open()) return tl::unexpected(failure("make", pattern));
  // Taken only now, because mkostemp() writes the final name into the pattern.
  empty.name = fs::path(pattern).filename();
  if (::fchmod(empty.file.fd(), 0) != 0) return tl::unexpected(failure("change the mode of", pattern));
  return {};
}

// The sandbox's user namespace may make no more of its own, so that nothing
// in it can gain capabilities over a namespace of its own.
tl::expected<void, std::string> forbid_user_namespaces() {
  OwnedFd limit(::open(kUserNamespaceLimit, O_WRONLY | O_CLOEXEC));
  if (!limit.is_open() || ::write(limit.fd(), "0", 1) != 1) return tl::unexpected(failure("write", kUserNamespaceLimit));
  return {};
}

// Every capability gone from every set, the bounding set included (which
// needs CAP_SETPCAP, so it goes first), and no way back through exec.
tl::expected<void, std::string> drop_capabilities() {
  for (int capability = 0; capability <= 63; ++capability) {
    // Reading fails at the first number the running kernel does not know, which ends the loop
    // without a fixed last capability.
    if (::prctl(PR_CAPBSET_READ, capability) < 0) break;
    if (::prctl(PR_CAPBSET_DROP, capability) != 0) return tl::unexpected(failure("drop capability", std::to_string(capability)));
  }
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) {
    return tl::unexpected(failure("clear", "the ambient capabilities"));
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capset, &header, none) != 0) return tl::unexpected(failure("drop", "the capabilities"));
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return tl::unexpected(failure("set", "no_new_privs"));
  // The sets are read back, so success rests on what the kernel reports and not on capset() alone.
  __user_cap_data_struct left[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, left) != 0) return tl::unexpected(failure("read", "the capabilities"));
  for (const auto& set : left) {
    if (set.effective != 0 || set.permitted != 0 || set.inheritable != 0) {
      return tl::unexpected(std::string("capabilities are left after dropping them all"));
    }
  }
  return {};
}

tl::expected<std::string, std::string> read_plan(int plan_fd) {
  // Owns the descriptor from here on and closes it on every return.
  OwnedFd plan(plan_fd);
  std::string text;
  char buffer[8192];
  while (true) {
    // Reads by offset, so it starts at the beginning wherever the writer left the file position;
    // the descriptor must be seekable, as a pipe would fail here.
    const ssize_t got = ::pread(plan.fd(), buffer, sizeof buffer, static_cast<off_t>(text.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return tl::unexpected(failure("read", "the mount plan"));
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

bool mount_path_is_folder(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool mount_path_present(const fs::path& path) {
  struct stat status {};
  // A link that leads nowhere counts as present here, while mount_path_is_folder() says false for
  // it.
  return ::lstat(path.c_str(), &status) == 0;
}

std::string encode_mount_plan(const std::vector<ConfinedMount>& mounts, const fs::path& stage, const fs::path& cwd) {
  std::string plan;
  // A writable /a becomes "w/a" and a NUL; a path cannot contain NUL, so the end of a record is
  // unambiguous.
  const auto add = [&](char kind, const fs::path& path) {
    plan.push_back(kind);
    plan.append(path.native());
    plan.push_back('\0');
  };
  add(kStage, stage);
  add(kCwd, cwd);
  for (const auto& mount : mounts) {
    // Left out here, because binding a source that does not exist would fail the whole plan.
    if (!mount_path_present(mount.path)) continue;
    switch (mount.kind) {
      case ConfinedMount::Kind::kWritable: add(kWritable, mount.path); break;
      case ConfinedMount::Kind::kReadOnly: add(kReadOnly, mount.path); break;
      // The kind of mask is settled while the host's path can be looked at; the reader does not
      // look at the source of a mask.
      case ConfinedMount::Kind::kMasked: add(mount_path_is_folder(mount.path) ? kMaskedFolder : kMaskedFile, mount.path); break;
    }
  }
  return plan;
}

tl::expected<void, std::string> lay_mount_plan(int plan_fd) {
  auto plan = read_plan(plan_fd);
  if (!plan) return tl::unexpected(plan.error());
  fs::path stage;
  fs::path cwd = "/";
  EmptyFile empty;
  // Masked folders stay writable for the mount points made in them until
  // everything is laid.
  std::vector<OwnedFd> masked_folders;
  for (std::size_t at = 0; at < plan->size();) {
    const std::size_t end = plan->find('\0', at);
    // Refuses a last record without its NUL as well as an empty entry, which would have no kind.
    if (end == std::string::npos || end == at) return tl::unexpected(std::string("the mount plan is cut short"));
    const char kind = (*plan)[at];
    // With "w/a" at 0 the NUL is at 3, so the path is the 2 characters from 1 and the next record
    // starts at 4.
    const fs::path path = plan->substr(at + 1, end - at - 1);
    at = end + 1;
    if (!path.is_absolute()) return tl::unexpected("the mount plan names a relative path " + path.string());
    if (kind == kStage) {
      stage = path;
      continue;
    }
    if (kind == kCwd) {
      cwd = path;
      continue;
    }
    if (stage.empty()) return tl::unexpected(std::string("the mount plan names no stage"));
    // The leading slash has to go, since joining an absolute path would replace the stage: with
    // stage /tmp/s, /a/b gives /tmp/s/a/b.
    const fs::path source = stage / path.relative_path();
    tl::expected<void, std::string> laid;
    switch (kind) {
      case kWritable: laid = bind(source, path, false); break;
      case kReadOnly: laid = bind(source, path, true); break;
      case kMaskedFolder: {
        laid = make_mount_point(path, true);
        if (laid && ::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
          laid = tl::unexpected(failure("mask", path));
        }
        if (!laid) break;
        // Opened after the mount, so the descriptor refers to the new tmpfs and not to the folder
        // it covers.
        OwnedFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder.is_open()) {
          laid = tl::unexpected(failure("open", path));
          break;
        }
        masked_folders.push_back(std::move(folder));
        break;
      }
      case kMaskedFile: {
        laid = make_empty_file(empty);
        if (laid) laid = make_mount_point(path, false);
        if (!laid) break;
        // Binds the open file through its descriptor, so all masks share the one inode of mode
        // 0000.
        const std::string from = "/proc/self/fd/" + std::to_string(empty.file.fd());
        if (::mount(from.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
          laid = tl::unexpected(failure("mask", path));
          break;
        }
        laid = set_attributes(AT_FDCWD, path, 0, MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV);
        break;
      }
      default: laid = tl::unexpected(std::string("the mount plan has a record of unknown kind"));
    }
    if (!laid) return laid;
  }
  for (const auto& folder : masked_folders) {
    // The mode has to change first, as fchmod() fails on a mount that is already read-only.
    if (::fchmod(folder.fd(), 0555) != 0) return tl::unexpected(failure("change the mode of", "a masked folder"));
    // Not recursive, so a writable grant mounted inside a masked folder stays writable.
    if (auto sealed = set_attributes(folder.fd(), "", AT_EMPTY_PATH, MOUNT_ATTR_RDONLY); !sealed) return sealed;
  }
  masked_folders.clear();
  // The masks outlast the name, because their mounts hold the inode.
  if (empty.file.is_open() && ::unlinkat(empty.folder.fd(), empty.name.c_str(), 0) != 0) {
    return tl::unexpected(failure("remove", empty.name));
  }
  if (!stage.empty()) {
    // Detaches the stage with every mount below it in one step, even if something there is in use;
    // the grants are mounts of their own and remain.
    if (::umount2(stage.c_str(), MNT_DETACH) != 0) return tl::unexpected(failure("detach", stage));
    if (::rmdir(stage.c_str()) != 0) return tl::unexpected(failure("remove", stage));
  }
  // Entered after all mounts are laid, so the working folder is the one in the finished view and
  // not one a mount has covered.
  if (::chdir(cwd.c_str()) != 0) return tl::unexpected(failure("enter", cwd));
  ::setenv("PWD", cwd.c_str(), 1);
  // Comes before the drop, because writing the limit takes a capability that drop_capabilities()
  // removes.
  if (auto forbidden = forbid_user_namespaces(); !forbidden) return forbidden;
  return drop_capabilities();
}

}  // namespace tarvo::platform
