/*
 * Pins the exact wording of sandbox errors, durations and policy descriptions. The texts are
 * compared as whole strings, so a change of spacing, unit or prefix fails here.
 */
#include "sandbox/command_request.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace tarvo::sandbox {
namespace {

using namespace std::chrono_literals;

TEST(SandboxError, EveryKindPrintsItsOwnSentence) {
  const struct {
    SandboxError error;
    std::string text;
  } cases[] = {
      {SandboxError::setup("incomplete Shell manifest"), "sandbox setup: incomplete Shell manifest"},
      {SandboxError::execution(ENOENT), "execution: No such file or directory (os error 2)"},
      {SandboxError::execution_text("Shell sandbox paths must be valid UTF-8"),
       "execution: Shell sandbox paths must be valid UTF-8"},
      {SandboxError::timed_out(1s), "command timed out after 1s"},
      {SandboxError::timed_out(1800s), "command timed out after 1800s"},
      {SandboxError::unsupported(), "sandbox not available on this platform"},
      {SandboxError::cancelled(), "command cancelled"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
  // The errno stays readable beside the sentence, so a caller can tell causes apart without
  // parsing text.
  EXPECT_EQ(SandboxError::execution(ENOENT).error_number(), ENOENT);
}

// The unit is the largest one the value fills at least once: 1500us fills a millisecond and prints
// as 1.5ms, while 250ms falls short of a second and stays in ms. Seconds are the top unit, so a
// minute and one nanosecond keeps all nine decimals.
TEST(SandboxError, DurationsPrintInTheirLargestWholeUnitWithTheFractionTrimmed) {
  const struct {
    std::chrono::nanoseconds duration;
    std::string text;
  } cases[] = {
      {20s, "20s"},        {1500ms, "1.5s"},   {250ms, "250ms"}, {1001ms, "1.001s"},
      {1500us, "1.5ms"},   {40us, "40\u00b5s"}, {7ns, "7ns"},    {0ns, "0ns"},
      {60'000'000'001ns, "60.000000001s"},
  };
  for (const auto& c : cases) EXPECT_EQ(short_duration_text(c.duration), c.text) << c.text;
}

TEST(SandboxPolicy, TheTextNamesTheRootCountAndTheNetworkButNotTheTemporaryFolder) {
  EXPECT_EQ(describe_sandbox_policy(DangerFullAccess{}), "danger-full-access");
  EXPECT_EQ(describe_sandbox_policy(ReadOnly{}), "read-only");
  EXPECT_EQ(describe_sandbox_policy(WorkspaceWrite{}), "workspace-write(0 roots, net=off)");
  // The second value decides net=; the third is true here and in the next check, yet leaves no
  // trace in the text.
  EXPECT_EQ(describe_sandbox_policy(WorkspaceWrite{{"/a", "/b"}, true, true}), "workspace-write(2 roots, net=on)");
  EXPECT_EQ(describe_sandbox_policy(WorkspaceWrite{{"/a"}, false, true}), "workspace-write(1 roots, net=off)");
}

}  // namespace
}  // namespace tarvo::sandbox
