/*
 * Opens folders and replaces files by descriptor, so that a path once checked is not looked up
 * again by name. The opens go through openat2 with link resolution turned off. A file replacement
 * builds on the unique output file, which hands back the held folder along with the new file, and
 * the later rename and cleanup work relative to that folder.
 */
#include "shell-runtime/setup/run/safe_files.hpp"

#include "common/os_error.hpp"
#include "platform/fd_io.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

// Symbolic links are refused on every component. Mount points are not: a
// home folder on a partition of its own is the common case here, and a
// mount needs root to make, where a link planted by a user is what these
// opens guard against.
constexpr std::uint64_t kNoLinks = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;

SetupError os_failure(std::string context, int error) {
  return SetupError::with_context(std::move(context), SetupError(common::os_error_text(error)));
}

// Calls the kernel directly and retries when the call is interrupted or asks to be repeated; other
// errors come back as the errno value. `mode` must stay 0 unless the flags create a file, since
// openat2 rejects a mode without O_CREAT.
tl::expected<platform::OwnedFd, int> open_no_links(int at, const std::string& path, std::uint64_t flags, mode_t mode = 0) {
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  how.mode = mode;
  how.resolve = kNoLinks;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, at, path.c_str(), &how, sizeof how);
    if (fd >= 0) return platform::OwnedFd(static_cast<int>(fd));
    if (errno != EINTR && errno != EAGAIN) return tl::unexpected(errno);
  }
}

// ELOOP is how the kernel reports a link refused under these rules, so it gets a message of its
// own; other errors keep the system's text.
SetupError open_failure(const fs::path& path, int error) {
  if (error == ELOOP) {
    return SetupError::with_context("open directory " + path.string(), SetupError("path contains a reparse point"));
  }
  return SetupError::with_context("open directory " + path.string(), os_failure("open", error));
}

}  // namespace

tl::expected<void, SetupError> validate_directory_path(const fs::path& path) {
  if (!path.is_absolute()) return tl::unexpected(SetupError("directory path must be absolute: " + path.string()));
  // Checked on the path as given, before it is normalized: "/a/../b" is refused here, while
  // normalizing first would quietly turn it into "/b".
  for (const auto& part : path.relative_path()) {
    if (part == "." || part == "..") {
      return tl::unexpected(SetupError("directory path cannot contain relative or nested prefix components"));
    }
  }
  return {};
}

tl::expected<platform::OwnedFd, SetupError> open_directory_no_reparse(const fs::path& path, bool create) {
  if (auto valid = validate_directory_path(path); !valid) return tl::unexpected(valid.error());
  const fs::path lexical = path.lexically_normal();
  auto opened = open_no_links(AT_FDCWD, lexical.string(), O_RDONLY | O_DIRECTORY);
  // Creation is tried only when the folder is missing and is not the root itself. A refused link,
  // a denied access or a plain file at the path is final, even with `create`.
  if (opened || !create || opened.error() != ENOENT || !lexical.has_relative_path()) {
    if (!opened) return tl::unexpected(open_failure(path, opened.error()));
    return std::move(*opened);
  }
  fs::path parent_path = lexical.parent_path();
  // A trailing slash leaves an empty file name. For "/a/b/" the parent path is "/a/b", so the name
  // becomes "b" and the parent is cut once more to "/a".
  const std::string name = (lexical.filename().empty() ? parent_path.filename() : lexical.filename()).string();
  if (lexical.filename().empty()) parent_path = parent_path.parent_path();
  auto parent = open_no_links(AT_FDCWD, parent_path.string(), O_RDONLY | O_DIRECTORY);
  if (!parent) return tl::unexpected(open_failure(path, parent.error()));
  // EEXIST is accepted because another process may have made the folder since the first open. What
  // is there now is not taken on faith: the open below still requires a directory that is no link.
  if (::mkdirat(parent->fd(), name.c_str(), 0700) != 0 && errno != EEXIST) {
    return tl::unexpected(open_failure(path, errno));
  }
  // Opened relative to the held parent, so renaming or swapping folders higher up cannot lead this
  // step elsewhere.
  auto made = open_no_links(parent->fd(), name, O_RDONLY | O_DIRECTORY);
  if (!made) return tl::unexpected(open_failure(path, made.error()));
  return std::move(*made);
}

// The zero padding keeps names at one length: 255 with ".tmp" gives
// "sandbox-00000000000000ff.tmp". The buffer holds 16 digits and the terminating zero.
std::string unique_output_name(std::uint64_t value, std::string_view suffix) {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value));
  return "sandbox-" + std::string(digits) + std::string(suffix);
}

tl::expected<UniqueOutputFile, SetupError> create_unique_output_file(const fs::path& folder, std::string_view suffix) {
  auto held = open_directory_no_reparse(folder, false);
  if (!held) return tl::unexpected(held.error());
  unsigned char random[8];
  if (RAND_bytes(random, sizeof random) != 1) {
    return tl::unexpected(SetupError::with_context("generate sandbox output name", SetupError("the random source failed")));
  }
  std::uint64_t value = 0;
  // Starts at random[7], which ends up in the top byte, and finishes with random[0] in the lowest,
  // so the bytes 01 00 00 00 00 00 00 00 give 1.
  for (int i = 7; i >= 0; --i) value = (value << 8) | random[i];  // little-endian, as the bytes come
  const std::string name = unique_output_name(value, suffix);
  open_how how{};
  // O_EXCL makes a name that is already taken fail with EEXIST, so an existing file is never
  // opened or truncated.
  how.flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
  how.mode = 0600;
  // RESOLVE_BENEATH also refuses a name that would lead out of the held folder.
  how.resolve = kNoLinks | RESOLVE_BENEATH;
  const long fd = ::syscall(SYS_openat2, held->fd(), name.c_str(), &how, sizeof how);
  if (fd < 0) return tl::unexpected(os_failure("create " + (folder / name).string(), errno));
  return UniqueOutputFile{platform::OwnedFd(static_cast<int>(fd)), std::move(*held), name};
}

tl::expected<void, SetupError> write_file_atomic(const fs::path& target, std::string_view bytes) {
  if (auto valid = validate_directory_path(target); !valid) return tl::unexpected(valid.error());
  const fs::path lexical = target.lexically_normal();
  if (!lexical.has_relative_path()) return tl::unexpected(SetupError("output must have a parent directory"));
  // A target with a trailing slash, such as "/a/b/", names no file and is refused.
  if (lexical.filename().empty()) return tl::unexpected(SetupError("output must have a file name"));
  // The temporary file lies in the target's own folder, as a rename cannot cross file systems.
  // That folder is not created here and must exist.
  auto output = create_unique_output_file(lexical.parent_path(), ".tmp");
  if (!output) return tl::unexpected(output.error());
  // Stays 0 only if write, flush and rename all succeed, in that order. The flush comes before the
  // rename so that a crash cannot leave the target's name on data that never reached the disk. The
  // rename replaces a link found at the target and does not follow it.
  int error = 0;
  if (auto written = platform::write_all(output->file.fd(), bytes.data(), bytes.size()); !written) {
    // A failed write may carry error 0, which would pass for success below, so it becomes EIO.
    error = written.error() == 0 ? EIO : written.error();
  } else if (::fsync(output->file.fd()) != 0) {
    error = errno;
  } else if (::renameat(output->folder.fd(), output->name.c_str(), output->folder.fd(),
                        lexical.filename().c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::unlinkat(output->folder.fd(), output->name.c_str(), 0);
    return tl::unexpected(os_failure("replace output " + target.string(), error));
  }
  return {};
}

}  // namespace tarvo::shell_runtime
