// The program's command line as whoever installs the runtime types it: the
// fixed shape of each operation, the digest checks, and the order in which
// the manifest and the operation name are judged.

#include "runtime-stager/tests/stager_fixture.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::runtime_stager::testing {
namespace {

constexpr const char* kError = "DocumentRuntime component: ";

class CommandLine : public ::testing::Test {
 protected:
  tarvo::testing::TempDir temp;
  Installation installation{temp.path(), small_tree()};

  ProgramRun run(std::vector<std::string> args) {
    args.insert(args.begin(), TARVO_RUNTIME_STAGER);
    return run_program(args, temp.path());
  }
};

TEST_F(CommandLine, StagePolicyAloneAnswersOnStandardOutput) {
  auto run = this->run({"stage-policy"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "production-pinned\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(CommandLine, MalformedShapesAreRefusedBeforeAnythingIsRead) {
  auto args = installation.arguments("verify");
  args.erase(args.begin());
  auto with = [&](auto change) {
    auto changed = args;
    change(changed);
    return changed;
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"no arguments", {}},
      {"stage-policy with one more", {"stage-policy", "x"}},
      {"verify with eleven", with([](auto& a) { a.insert(a.end(), {"--payload", "p", "--payload-sha256", "d"}); })},
      {"run-stage with seven", with([](auto& a) { a[0] = "run-stage"; })},
      {"options out of order", with([](auto& a) {
         std::swap(a[1], a[3]);
         std::swap(a[2], a[4]);
       })},
  };
  for (const auto& c : cases) {
    auto run = this->run(c.args);
    EXPECT_EQ(run.exit_code, 20) << c.name;
    EXPECT_EQ(run.err, std::string(kError) + "invalid component command arguments\n") << c.name;
    EXPECT_EQ(run.out, "") << c.name;
  }
}

TEST_F(CommandLine, PinnedDigestMustBeSixtyFourLowerCaseHexDigits) {
  std::string digest = installation.manifest_digest;
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string digest;
    std::string message;
  };
  const std::vector<Case> cases = {
      {upper, "invalid pinned manifest digest"},
      {digest.substr(0, 63), "invalid pinned manifest digest"},
      {digest + "0", "invalid pinned manifest digest"},
      {std::string("\xff") + digest.substr(1), "invalid digest encoding"},
  };
  for (const auto& c : cases) {
    auto args = installation.arguments("verify");
    args[7] = c.digest;
    auto run = run_program(args, temp.path());
    EXPECT_EQ(run.exit_code, 20) << c.digest;
    EXPECT_EQ(run.err, kError + c.message + "\n") << c.digest;
  }
}

TEST_F(CommandLine, OperationNameIsJudgedOnlyAfterTheManifestLoaded) {
  for (std::string operation : {"Verify", "stage-policy"}) {
    auto run = installation.run(operation);
    EXPECT_EQ(run.exit_code, 20) << operation;
    EXPECT_EQ(run.err, std::string(kError) + "unknown operation\n") << operation;
    EXPECT_EQ(run.out, "");
  }
  // A broken manifest is reported first, whatever the name.
  write_file(installation.manifest, "{}");
  auto run = installation.run("Verify");
  EXPECT_EQ(run.err, std::string(kError) + "manifest digest mismatch\n");
}

TEST_F(CommandLine, RunStagePayloadOptionsAreCheckedAfterTheManifest) {
  auto args = installation.run_stage_arguments();
  args[10] = "--payload-digest";
  auto run = run_program(args, temp.path());
  EXPECT_EQ(run.err, std::string(kError) + "invalid stage payload arguments\n");
  args[7] = write_file(installation.manifest, "{\"schema\": 1}");
  run = run_program(args, temp.path());
  EXPECT_EQ(run.exit_code, 20);
  EXPECT_EQ(run.err, std::string(kError) + "invalid component manifest\n");
}

TEST_F(CommandLine, VerifyOfNothingInstalledIsAMismatchWithoutOutput) {
  auto run = installation.run("verify");
  EXPECT_EQ(run.exit_code, 10);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace tarvo::runtime_stager::testing
