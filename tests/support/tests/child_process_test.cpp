// The child-process helper as tests use it: a given environment reaches the
// child, and what it writes to standard error comes back whole.

#include "tests/support/child_process.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace tarvo::testing {
namespace {

TEST(ChildProcess, GivesTheChildItsEnvironmentAndReturnsItsStandardError) {
  ChildProcess child({"/bin/sh", "-c", "printf '%s|%s' \"$GIVEN\" \"${HOME-unset}\" >&2; exit 3"},
                     ChildOptions{.environment = std::vector<std::string>{"GIVEN=a b"}, .capture_error = true});
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.read_error_to_end(), "a b|unset");
  const auto status = child.wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 3);
}

TEST(ChildProcess, ReadsNoStandardErrorThatIsNotCaptured) {
  ChildProcess child({"/bin/true"});
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.read_error_to_end(), std::nullopt);
  EXPECT_TRUE(exited_cleanly(*child.wait()));
}

}  // namespace
}  // namespace tarvo::testing
