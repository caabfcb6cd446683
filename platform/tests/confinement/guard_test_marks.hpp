#pragma once

// What the repository guard's tests share: the protected names, a file
// written in one step, and the marks of a command on an account that runs
// nothing but commands.

#include "platform/confinement/repository_guard.hpp"
#include "tests/support/wait.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tarvo::platform::guard_tests {

inline const std::vector<std::string> kNames = {".git", ".agents", ".tarvo", ".parvi", ".aws"};

inline void write(const std::filesystem::path& path, const std::string& text = "x") {
  std::ofstream(path, std::ios::binary) << text;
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
