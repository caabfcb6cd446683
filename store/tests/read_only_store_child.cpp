// A program of its own for the read-only disk test: in a mount namespace of
// its own it opens a store on a file system it mounts over the folder it is
// given, writes to it, makes that file system refuse writes while the store
// is open, writes again and prints the second write's error on its standard
// output. The namespace, and the file systems with it, end with the program.
//
//   tarvo_read_only_store_child <bind|kernel> <folder>
//
// bind: a tmpfs in a user namespace, then a read-only bind mount over it and
// a new connection, as a job of a turn opens one. kernel: as root, an ext4
// disk on a loop device mounted errors=remount-ro, made read-only by the
// kernel after an error it is told of, while the connection stays open (its
// writes then fail as I/O errors).
//
// Exit 0 when the second write failed (its error printed), 1 when it
// succeeded, 2 on bad arguments, 3 when the file systems could not be set
// up (the reason on standard error).

#include "platform/process/child_process.hpp"
#include "store/connection.hpp"
#include "store/error.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

bool write_text(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && written;
}

bool fail(const char* why) {
  std::fprintf(stderr, "%s\n", why);
  return false;
}

int setup_failed(const char* why) {
  fail(why);
  return 3;
}

bool run(const fs::path& program, const std::vector<std::string>& arguments) {
  auto ran = tarvo::platform::run_child_process(
      {program, arguments, tarvo::platform::child_environment({}), std::chrono::seconds(60)});
  if (ran && ran->succeeded()) return true;
  std::fprintf(stderr, "%s: %s\n", program.c_str(), ran ? ran->stderr_bytes.c_str() : ran.error().c_str());
  return false;
}

bool private_mounts(bool as_user) {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(as_user ? CLONE_NEWUSER | CLONE_NEWNS : CLONE_NEWNS) != 0) return fail("no mount namespace here");
  if (as_user && (!write_text("/proc/self/setgroups", "deny") ||
                  !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                  !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))) {
    return fail("no user namespace here");
  }
  return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 || fail("mounts cannot be made private");
}

// The name the kernel's ext4 settings know the disk of `folder` by.
std::string disk_name(const fs::path& folder) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) return {};
  std::error_code error;
  const fs::path device = fs::read_symlink(
      "/sys/dev/block/" + std::to_string(major(status.st_dev)) + ":" + std::to_string(minor(status.st_dev)), error);
  return error ? std::string() : device.filename().string();
}

auto insert_row(tarvo::store::Connection& connection) {
  return connection.execute("INSERT INTO notes VALUES (randomblob(65536))");
}

int bind_mode(const fs::path& folder) {
  if (!private_mounts(true)) return 3;
  if (::mount("tarvo-home", folder.c_str(), "tmpfs", 0, "size=4m,mode=0755") != 0) return setup_failed("no tmpfs");
  {
    auto store = tarvo::store::open_store_at(folder / "tarvo.db");
    if (!store || !store->connection.execute("CREATE TABLE notes(body BLOB)") || !insert_row(store->connection)) {
      return setup_failed("the store could not be written before");
    }
  }
  if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    return setup_failed("no read-only bind mount");
  }
  auto store = tarvo::store::open_store_at(folder / "tarvo.db");
  const std::string told = !store ? store.error().message() : "";
  if (store) {
    auto written = insert_row(store->connection);
    if (written) return 1;
    std::printf("%s\n", written.error().message().c_str());
    return 0;
  }
  std::printf("%s\n", told.c_str());
  return 0;
}

int kernel_mode(const fs::path& folder) {
  if (::geteuid() != 0) return setup_failed("the kernel's read-only disk needs root");
  if (!private_mounts(false)) return 3;
  const fs::path image = folder / "disk.img";
  const fs::path home = folder / "home";
  std::error_code error;
  fs::create_directory(home, error);
  {
    const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, 16 << 20) != 0 || ::close(fd) != 0) return setup_failed("no disk image");
  }
  if (!run("/usr/sbin/mkfs.ext4", {"-q", "-F", image.string()}) ||
      !run("/usr/bin/mount", {"-o", "loop,errors=remount-ro", image.string(), home.string()})) {
    return 3;
  }
  const std::string trigger = "/sys/fs/ext4/" + disk_name(home) + "/trigger_fs_error";
  int outcome = 3;
  {
    auto store = tarvo::store::open_store_at(home / "tarvo.db");
    if (!store || !store->connection.execute("CREATE TABLE notes(body BLOB)") || !insert_row(store->connection)) {
      fail("the store could not be written before");
    } else if (!write_text(trigger, "1")) {
      fail("the disk cannot be told of an error");
    } else if (auto written = insert_row(store->connection); written) {
      outcome = 1;
    } else {
      std::printf("%s\n", written.error().message().c_str());
      outcome = 0;
    }
  }
  // The loop device goes with its last mount.
  ::umount(home.c_str());
  fs::remove(image, error);
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  if (mode == "bind") return bind_mode(argv[2]);
  if (mode == "kernel") return kernel_mode(argv[2]);
  return 2;
}
