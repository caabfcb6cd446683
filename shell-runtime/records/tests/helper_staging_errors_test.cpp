/*
 * Checks that three helper-staging wrappers turn a failed result into a RunnerError whose message
 * names the action and its paths, with the system's own text kept as the single cause.
 */
#include "shell-runtime/records/helper_staging_errors.hpp"

#include <gtest/gtest.h>

namespace tarvo::shell_runtime {
namespace {

using Outcome = tl::expected<int, std::error_code>;

TEST(HelperStagingErrors, FailuresNameThePathsAndKeepTheSystemError) {
  const std::error_code denied = std::make_error_code(std::errc::permission_denied);
  struct Case {
    tl::expected<int, RunnerError> wrapped;
    std::string message;
  };
  const Case cases[] = {
      {err_copy_helper(Outcome(tl::unexpected(denied)), "/src/tarvo-command-runner", "/bin/.tmpAb12cd"),
       "copy helper from /src/tarvo-command-runner to /bin/.tmpAb12cd"},
      {err_remove_stale_helper(Outcome(tl::unexpected(denied)), "/bin/tarvo-command-runner-0.169.0"),
       "remove stale helper destination /bin/tarvo-command-runner-0.169.0"},
      {err_rename_helper_temp(Outcome(tl::unexpected(denied)), "/bin/.tmpAb12cd", "/bin/tarvo-command-runner-0.169.0"),
       "rename helper temp file /bin/.tmpAb12cd to /bin/tarvo-command-runner-0.169.0"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.wrapped);
    EXPECT_EQ(c.wrapped.error().message(), c.message);
    // Comparing the whole vector also shows that the system text is the only cause, so nothing is
    // added or listed twice.
    EXPECT_EQ(c.wrapped.error().causes(), std::vector<std::string>{denied.message()});
  }
  // A success must come through with its value unchanged; the paths matter only on failure.
  EXPECT_EQ(err_copy_helper(Outcome(5), "/a", "/b").value(), 5);
}

}  // namespace
}  // namespace tarvo::shell_runtime
