// Placing the command runner in the sandbox's helper folder: a copy counts
// only when its bytes are the manifest's, checked on every launch.

#include "shell-runtime/elevated/command_runner_placement.hpp"

#include "common/crypto/sha256.hpp"
#include "shell-runtime/launch/helper_lookup.hpp"
#include "shell-runtime/sandbox_log/sandbox_log.hpp"
#include "tests/support/fake_command_runner/fake_command_runner.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

class Placement : public ::testing::Test {
 protected:
  std::string log() const {
    std::string all;
    for (const auto& entry : fs::directory_iterator(sandbox_log_folder(home_))) {
      if (entry.path().filename().string().starts_with("sandbox.")) all += testing::read_file(entry.path());
    }
    return all;
  }
  std::string shipped_digest() const { return common::sha256_hex(testing::read_file(folder_ / "tarvo-command-runner")); }
  std::string copy_digest() const { return common::sha256_hex(testing::read_file(copy_)); }
  ino_t copy_inode() const {
    struct stat status {};
    return ::stat(copy_.c_str(), &status) == 0 ? status.st_ino : 0;
  }
  tl::expected<PlacedCommandRunner, RunnerError> place() const {
    const fs::path logs = sandbox_log_folder(home_);
    create_sandbox_log_folder(logs);
    return resolve_command_runner(home_, logs, runner_);
  }

  testing::TempDir base_;
  fs::path folder_ = base_ / "ShellRuntime";
  fs::path home_ = base_ / "parvi";
  fs::path runner_ = testing::install_fake_command_runner(folder_, TARVO_FAKE_COMMAND_RUNNER);
  fs::path copy_ = command_runner_copy_path(home_);
};

TEST_F(Placement, TheCopyIsMadeOnceAndReusedWhileItsBytesAreTheManifests) {
  EXPECT_EQ(copy_, home_ / ".sandbox-bin" / "tarvo-command-runner-0.169.0");
  auto first = place();
  ASSERT_TRUE(first) << first.error().full();
  EXPECT_EQ(first->launch_path, copy_);
  EXPECT_EQ(copy_digest(), shipped_digest());
  EXPECT_EQ(fs::status(copy_).permissions() & fs::perms::others_exec, fs::perms::others_exec);
  // The descriptor reads the very file that was checked.
  ::lseek(first->program.fd(), 0, SEEK_SET);
  EXPECT_EQ(file_digest(first->program.fd(), copy_).value(), shipped_digest());
  const ino_t inode = copy_inode();

  auto second = place();
  ASSERT_TRUE(second) << second.error().full();
  EXPECT_EQ(copy_inode(), inode);
  const std::string text = log();
  EXPECT_NE(text.find("helper copy: recopied command-runner source=" + (folder_ / "tarvo-command-runner").string() +
                      " destination=" + copy_.string()),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("helper copy: reused command-runner source="), std::string::npos) << text;
  EXPECT_NE(text.find("helper launch resolution: using copied command-runner path " + copy_.string()),
            std::string::npos);
}

TEST_F(Placement, ACopyOfEqualSizeAndNewerTimeWithOtherBytesIsReplaced) {
  const std::string other = testing::fake_with_marker(folder_ / "tarvo-command-runner", base_ / "marker");
  testing::write_file(copy_, other);
  ASSERT_EQ(fs::file_size(copy_), fs::file_size(folder_ / "tarvo-command-runner"));
  fs::last_write_time(copy_, fs::last_write_time(folder_ / "tarvo-command-runner") + std::chrono::hours(1));
  auto placed = place();
  ASSERT_TRUE(placed) << placed.error().full();
  EXPECT_EQ(copy_digest(), shipped_digest());
  EXPECT_NE(log().find("helper copy: recopied"), std::string::npos);
}

// A copy read ahead of the launch, while other work runs, goes through
// the same check: other bytes are replaced and never handed out, and a
// read for another home is not taken.
TEST_F(Placement, ACopyReadAheadIsCheckedLikeAnyOther) {
  struct Case {
    std::string name;
    bool read_ahead_here;
  };
  const Case cases[] = {{"read ahead for this home", true}, {"read ahead for another home", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string other = testing::fake_with_marker(folder_ / "tarvo-command-runner", base_ / "marker");
    testing::write_file(copy_, other);
    const PreparedCommandRunnerCheck check(c.read_ahead_here ? home_ : base_ / "elsewhere");
    auto placed = place();
    ASSERT_TRUE(placed) << placed.error().full();
    EXPECT_EQ(copy_digest(), shipped_digest());
    ::lseek(placed->program.fd(), 0, SEEK_SET);
    EXPECT_EQ(file_digest(placed->program.fd(), copy_).value(), shipped_digest());
    // The next launch reads the copy again and finds it current.
    auto again = place();
    ASSERT_TRUE(again) << again.error().full();
    ::lseek(again->program.fd(), 0, SEEK_SET);
    EXPECT_EQ(file_digest(again->program.fd(), copy_).value(), shipped_digest());
  }
}

TEST_F(Placement, APlacementThatCannotBeTrustedFailsTheLaunch) {
  struct Case {
    std::string name;
    std::function<void()> spoil;
    std::string error;
  };
  const std::string manifest = (folder_ / "runtime-manifest.json").string();
  const Case cases[] = {
      {"shipped program differs from its manifest",
       [&] { testing::write_file(folder_ / "tarvo-command-runner", "#!/bin/sh\necho swapped\n"); },
       (folder_ / "tarvo-command-runner").string() + " does not match runtime-manifest.json"},
      {"no program shipped", [&] { fs::remove(folder_ / "tarvo-command-runner"); },
       "helper not found next to current executable or under parvi-resources: " + runner_.string()},
      {"no manifest", [&] { fs::remove(folder_ / "runtime-manifest.json"); }, "read " + manifest + ": "},
      {"a folder where the copy goes",
       [&] {
         fs::create_directories(copy_ / "inside");
       },
       "copy helper from " + (folder_ / "tarvo-command-runner").string() + " to " + copy_.string() + ": "},
  };
  for (const auto& c : cases) {
    fs::remove_all(home_);
    testing::install_fake_command_runner(folder_, TARVO_FAKE_COMMAND_RUNNER);
    c.spoil();
    auto placed = place();
    ASSERT_FALSE(placed) << c.name;
    EXPECT_TRUE(placed.error().full().starts_with(c.error)) << c.name << ": " << placed.error().full();
    EXPECT_FALSE(fs::is_regular_file(copy_)) << c.name;
    EXPECT_NE(log().find("helper copy failed for command-runner: " + placed.error().full()), std::string::npos)
        << c.name;
  }
}

}  // namespace
}  // namespace tarvo::shell_runtime
