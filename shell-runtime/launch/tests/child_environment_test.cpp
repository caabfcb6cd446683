/*
 * Exercises the environment built for a sandboxed command, offline and online, by filling a map,
 * calling the code under test and reading back the map and the stub folder. Process variables
 * matter as well as the map: HOME points at a temporary folder throughout, and PATH is changed
 * where inheritance is tested. One test also starts a real shell with the finished map, to show
 * that the stubs are what it finds.
 */
#include "shell-runtime/launch/child_environment.hpp"

#include "platform/process/child_process.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> entries_of(const ChildEnv& env) {
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  return entries;
}

// EXPECT is used because ASSERT macros cannot stand in a function that returns a value. If the
// start fails, the caller goes on with an empty result and its own checks fail too.
platform::ChildRun run(const fs::path& program, std::vector<std::string> arguments, const ChildEnv& env) {
  platform::ChildCommand command{program, std::move(arguments), entries_of(env), std::chrono::seconds(60)};
  auto ran = platform::run_child_process(command);
  EXPECT_TRUE(ran) << ran.error();
  return ran ? *ran : platform::ChildRun{};
}

// The member order matters: the home path needs the temporary folder, and the HOME override needs
// the home path. The path is canonical so that it can be compared as text with the repository
// paths the code writes.
class ChildEnvironment : public ::testing::Test {
 protected:
  fs::path deny_bin() const { return home_ / ".sbx-denybin"; }

  testing::TempDir dir_;
  fs::path home_ = fs::canonical(dir_.path());
  testing::ScopedEnv home_env_{"HOME", home_.string()};
};

TEST_F(ChildEnvironment, OfflineRunGetsNoNetworkVariablesAndFindsTheSshStubFirst) {
  // The map mixes names that must survive with names that must be replaced or dropped. HTTPS_PROXY
  // keeps its own port while the missing HTTP_PROXY is filled in, SBX_NONET_ACTIVE is forced from
  // 0 to 1, and PAGER and pager stay two separate variables.
  ChildEnv env = {{"PATH", "/usr/bin:/bin"},
                  {"HTTPS_PROXY", "http://127.0.0.1:3128"},
                  {"SBX_NONET_ACTIVE", "0"},
                  {"PAGER", "less"},
                  {"pager", "x"},
                  {"PARVI_SANDBOX_LAUNCH_COUNT", "1"},
                  {"Parvi_Sandbox_Launch_0", "chunk"},
                  {"NULL_SINK", "/dev/null"}};
  // An empty .git folder is enough to mark the repository; running from repo/src makes the search
  // climb one level.
  fs::create_directories(home_ / "repo/.git");
  fs::create_directories(home_ / "repo/src");
  ASSERT_TRUE(prepare_child_environment(env, home_ / "repo/src", true));

  EXPECT_EQ(env["SBX_NONET_ACTIVE"], "1");
  EXPECT_EQ(env["HTTP_PROXY"], "http://127.0.0.1:9");
  EXPECT_EQ(env["HTTPS_PROXY"], "http://127.0.0.1:3128");
  EXPECT_EQ(env["NO_PROXY"], "localhost,127.0.0.1,::1");
  EXPECT_EQ(env["GIT_SSH_COMMAND"], "false");
  EXPECT_EQ(env["GIT_ALLOW_PROTOCOLS"], "");
  EXPECT_EQ(env["PAGER"], "less");
  EXPECT_EQ(env["pager"], "x");
  EXPECT_EQ(env["GIT_PAGER"], "cat");
  EXPECT_EQ(env["LESS"], "");
  EXPECT_EQ(env["NULL_SINK"], "/dev/null");
  EXPECT_EQ(env["GIT_CONFIG_COUNT"], "2");
  EXPECT_EQ(env["GIT_CONFIG_VALUE_0"], (home_ / "repo").string());
  EXPECT_EQ(env["GIT_CONFIG_VALUE_1"], (home_ / "repo").string() + "/*");
  EXPECT_EQ(env["PATH"], deny_bin().string() + ":/usr/bin:/bin");
  for (const auto& [name, value] : env) EXPECT_FALSE(name.starts_with("PARVI_SANDBOX_LAUNCH_")) << name;
  // The loop above looks for the upper-case prefix only, so the mixed-case name needs a check of
  // its own.
  EXPECT_FALSE(env.contains("Parvi_Sandbox_Launch_0"));

  // `command -v` prints where PATH leads, and the ssh call then exits with 1 and prints nothing,
  // so the output is exactly three lines.
  const auto ran = run("/bin/sh", {"-c", "command -v ssh; command -v scp; ssh example.org; echo \"exit=$?\""}, env);
  EXPECT_EQ(ran.stdout_bytes, (deny_bin() / "ssh").string() + "\n" + (deny_bin() / "scp").string() + "\nexit=1\n");
  EXPECT_EQ(ran.stderr_bytes, "");
}

TEST_F(ChildEnvironment, StubsAreMadeOnceKeptAndRetiredOnesRemoved) {
  fs::create_directories(deny_bin());
  // An existing stub with different text and no execute bit: its text must be kept and its mode
  // raised to 0755.
  std::ofstream(deny_bin() / "scp") << "#!/bin/sh\necho mine\nexit 1\n";
  ::chmod((deny_bin() / "scp").c_str(), 0644);
  for (const char* retired : {"curl", "wget"}) std::ofstream(deny_bin() / retired) << "old";
  ChildEnv env;
  ASSERT_TRUE(apply_sandbox_env_policy(env));
  ASSERT_TRUE(apply_sandbox_env_policy(env));

  EXPECT_EQ(testing::read_file(deny_bin() / "ssh"), "#!/bin/sh\nexit 1\n");
  EXPECT_EQ(testing::read_file(deny_bin() / "scp"), "#!/bin/sh\necho mine\nexit 1\n");
  for (const char* stub : {"ssh", "scp"}) {
    struct stat info {};
    ASSERT_EQ(::stat((deny_bin() / stub).c_str(), &info), 0);
    // The mask removes the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0755u) << stub;
  }
  EXPECT_FALSE(fs::exists(deny_bin() / "curl"));
  EXPECT_FALSE(fs::exists(deny_bin() / "wget"));
  // Applied twice: the folder heads PATH once.
  const std::string path = env["PATH"];
  EXPECT_TRUE(path.starts_with(deny_bin().string()));
  // The search starts at position 1 to skip the entry at the front; any hit would be a second one.
  EXPECT_EQ(path.find(deny_bin().string(), 1), std::string::npos);

  // With no PATH in the map or the process, the stub folder must stand alone. A trailing colon
  // would add an empty entry, which a shell takes as the working folder.
  testing::ScopedEnv no_path("PATH", std::nullopt);
  ChildEnv empty;
  ASSERT_TRUE(apply_sandbox_env_policy(empty));
  EXPECT_EQ(empty["PATH"], deny_bin().string());
}

// HOME in the map differs from HOME in the process here, and the map's value must decide.
TEST_F(ChildEnvironment, TheStubsGoToTheCommandsOwnHomeNotTheRunners) {
  const fs::path command_home = home_ / "sandbox-tmp";
  fs::create_directories(command_home);
  ChildEnv env = {{"HOME", command_home.string()}, {"PATH", "/usr/bin"}};
  ASSERT_TRUE(apply_sandbox_env_policy(env));
  EXPECT_EQ(testing::read_file(command_home / ".sbx-denybin" / "ssh"), "#!/bin/sh\nexit 1\n");
  EXPECT_EQ(env["PATH"], (command_home / ".sbx-denybin").string() + ":/usr/bin");
  EXPECT_FALSE(fs::exists(deny_bin()));
}

TEST_F(ChildEnvironment, OnlineRunKeepsItsNetworkAndInheritsThePath) {
  testing::ScopedEnv path("PATH", "/runner/bin");
  // "Path" does not count as PATH, so PATH is still taken from the process and "Path" is left
  // alone.
  ChildEnv env = {{"Path", "/x"}};
  ASSERT_TRUE(prepare_child_environment(env, dir_.path(), false));
  EXPECT_EQ(env["PATH"], "/runner/bin");
  EXPECT_EQ(env["Path"], "/x");
  EXPECT_FALSE(env.contains("SBX_NONET_ACTIVE"));
  EXPECT_FALSE(env.contains("HTTP_PROXY"));
  EXPECT_FALSE(fs::exists(deny_bin()));
}

}  // namespace
}  // namespace tarvo::shell_runtime
