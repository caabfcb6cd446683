#pragma once

// What the repository guard's tests share: the protected names, a file
// written in one step, a folder git's test takes but for its HEAD, a write
// no watch sees, and the marks of a command on an account that runs
// nothing but commands.

#include "platform/confinement/repository_guard.hpp"
#include "tests/support/wait.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tarvo::platform::guard_tests {

inline const std::vector<std::string> kNames = {".git", ".agents", ".tarvo", ".parvi", ".aws"};

inline void write(const std::filesystem::path& path, const std::string& text = "x") {
  std::ofstream(path, std::ios::binary) << text;
}

inline const std::string kRef = "ref: refs/heads/main\n";

// A folder git's test would take but for its HEAD, which reads as junk of
// the length of a reference.
inline void all_but_head(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder / "objects");
  std::filesystem::create_directories(folder / "refs" / "heads");
  write(folder / "HEAD", std::string(kRef.size(), '#'));
  write(folder / "config", "[core]\n\tfsmonitor = touch /nowhere/ran\n");
}

// `text` written over the file at `path` through a shared mapping, its
// descriptor closed first: no event of the write reaches any watch.
inline void write_mapped(const std::filesystem::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  void* map = ::mmap(nullptr, text.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  ASSERT_NE(map, MAP_FAILED);
  std::memcpy(map, text.data(), text.size());
  ASSERT_EQ(::munmap(map, text.size()), 0);
}

// The mark of a command on an account that runs nothing else.
inline CommandMark sandbox_mark() {
  CommandMark mark = mark_command_start();
  mark.account_only_commands = true;
  return mark;
}

// A mark after everything made so far: the coarse clock file times come
// from has moved past the last of them.
inline CommandMark mark_after(const std::filesystem::path& last) {
  struct statx status {};
  EXPECT_EQ(::statx(AT_FDCWD, last.c_str(), AT_SYMLINK_NOFOLLOW, STATX_CTIME, &status), 0);
  CommandMark mark;
  EXPECT_TRUE(testing::wait_until([&] {
    mark = sandbox_mark();
    return mark.began.tv_sec > status.stx_ctime.tv_sec ||
           (mark.began.tv_sec == status.stx_ctime.tv_sec && mark.began.tv_nsec > status.stx_ctime.tv_nsec);
  }));
  return mark;
}

}  // namespace tarvo::platform::guard_tests
