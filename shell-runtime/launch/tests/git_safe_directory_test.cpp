/*
 * Checks the variables that mark a repository as a safe directory for git, first as text and then
 * against the real git program. Each test hands add_git_safe_directory_env a map and a folder and
 * compares the numbered key and value pairs that appear. The fixture supplies a freshly
 * initialised repository, and the helper runs git apart from the machine's own settings.
 */
#include "shell-runtime/launch/git_safe_directory.hpp"

#include "platform/process/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

platform::ChildRun git(const fs::path& cwd, std::vector<std::string> arguments, const Env& extra) {
  // Without a usable HOME or the system configuration, a safe.directory entry set there cannot
  // make git accept the repository and hide a failure.
  std::vector<platform::EnvironmentChange> changes = {{"HOME", "/nonexistent"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
  for (const auto& [name, value] : extra) changes.push_back({name, value});
  // -C is an option of git itself and has to come before the subcommand.
  arguments.insert(arguments.begin(), {"-C", cwd.string()});
  platform::ChildCommand command{"/usr/bin/git", std::move(arguments), platform::child_environment(changes),
                                 std::chrono::seconds(60)};
  auto ran = platform::run_child_process(command);
  EXPECT_TRUE(ran) << ran.error();
  return ran ? *ran : platform::ChildRun{};
}

class GitSafeDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder must exist before git can be told to change into it with -C.
    fs::create_directories(repo_ / "src");
    ASSERT_TRUE(git(repo_, {"init", "-q"}, {}).succeeded());
  }

  testing::TempDir dir_;
  fs::path repo_ = fs::canonical(dir_.path()) / "app";
};

TEST_F(GitSafeDirectory, MakesARepositoryOfAnotherOwnerUsable) {
  Env env;
  add_git_safe_directory_env(env, repo_ / "src");
  const Env expected = {{"GIT_CONFIG_COUNT", "2"},
                        {"GIT_CONFIG_KEY_0", "safe.directory"},
                        {"GIT_CONFIG_VALUE_0", repo_.string()},
                        {"GIT_CONFIG_KEY_1", "safe.directory"},
                        {"GIT_CONFIG_VALUE_1", repo_.string() + "/*"}};
  EXPECT_EQ(env, expected);

  // Owned by someone else, git refuses the repository unless it is marked.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the repository to another owner";
  for (const auto& entry : fs::recursive_directory_iterator(repo_)) ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
  // The recursive iterator does not yield the folder it starts from, so the repository's own
  // folder is handed over separately.
  ASSERT_EQ(::lchown(repo_.c_str(), 65534, 65534), 0);
  // The control: without the variables the same command must fail, or the success below would
  // prove nothing.
  EXPECT_FALSE(git(repo_ / "src", {"status", "--short"}, {}).succeeded());
  const auto marked = git(repo_ / "src", {"status", "--short"}, env);
  EXPECT_TRUE(marked.succeeded()) << marked.stderr_bytes;
}

TEST_F(GitSafeDirectory, AppendsAfterTheAnnouncedEntries) {
  struct Case {
    std::string count;
    std::string first_new;
    std::string final_count;
  };
  // A count of 3 puts the new pairs at 3 and 4 and ends at 5; "+1" is read as 1. Text, a negative
  // number, an empty value and a number too large all count as 0.
  const std::vector<Case> cases = {{"3", "3", "5"}, {"+1", "1", "3"}, {"abc", "0", "2"}, {"-1", "0", "2"},
                                   {"", "0", "2"},  {"99999999999999999999999", "0", "2"}};
  for (const auto& c : cases) {
    Env env = {{"GIT_CONFIG_COUNT", c.count}, {"GIT_CONFIG_KEY_0", "user.name"}};
    add_git_safe_directory_env(env, repo_);
    EXPECT_EQ(env["GIT_CONFIG_COUNT"], c.final_count) << c.count;
    EXPECT_EQ(env["GIT_CONFIG_VALUE_" + c.first_new], repo_.string()) << c.count;
    // Where numbering starts at 0, the new pair takes the slot of user.name, so its survival is
    // checked only in the other cases.
    if (c.first_new != "0") {
      EXPECT_EQ(env["GIT_CONFIG_KEY_0"], "user.name");
    }
  }
}

TEST_F(GitSafeDirectory, FindsAGitFileAndNothingWithoutRepository) {
  const fs::path worktree = dir_ / "worktree";
  fs::create_directories(worktree / "deep");
  // In a linked worktree .git is a file naming the real folder. The path is written through
  // string() because streaming a path directly would put quotes around it.
  std::ofstream(worktree / ".git") << "gitdir: " << (repo_ / ".git").string() << "\n";
  Env env;
  add_git_safe_directory_env(env, worktree / "deep");
  EXPECT_EQ(env["GIT_CONFIG_VALUE_0"], fs::canonical(worktree).string());

  Env untouched;
  add_git_safe_directory_env(untouched, dir_ / "missing");
  EXPECT_TRUE(untouched.empty());
  // Nothing above a folder of the system root holds a repository.
  add_git_safe_directory_env(untouched, "/proc");
  EXPECT_TRUE(untouched.empty());
}

}  // namespace
}  // namespace tarvo::shell_runtime
