// The repository guard's look kept from one command to the next through
// the real command runner, on the user's own road and on the sandbox
// account's: the next command starts from the very watch the last one kept,
// a repository the user made while no command ran is read-only to it, what
// it makes is taken at once as ever, and a watch that lost events (or a
// file system mounted in a root, which no watch sees) is never trusted: the
// roots are walked again.

#include "shell-runtime/command_runner/tests/user_layout.hpp"

#include <sys/syscall.h>

#include <linux/kcmp.h>

namespace tarvo::shell_runtime {
namespace {

using namespace user_layout;

class UserLayoutKeptLook : public UserLayout {
 protected:
  // The watch the last command kept, as an open file of this process.
  static bool same_watch(const platform::KeptLook& a, const platform::KeptLook& b) {
    const pid_t self = ::getpid();
    return ::syscall(SYS_kcmp, self, self, KCMP_FILE, a.watch.fd(), b.watch.fd()) == 0;
  }

  static platform::KeptLook copy(const platform::KeptLook& look) {
    return {platform::OwnedFd(::fcntl(look.watch.fd(), F_DUPFD_CLOEXEC, 0)),
            platform::OwnedFd(::fcntl(look.record.fd(), F_DUPFD_CLOEXEC, 0)),
            look.marks.is_open() ? platform::OwnedFd(::fcntl(look.marks.fd(), F_DUPFD_CLOEXEC, 0)) : platform::OwnedFd(),
            platform::OwnedFd(::fcntl(look.table.fd(), F_DUPFD_CLOEXEC, 0))};
  }

  // The user's repository made in the root while no command runs, granted
  // as the setup grants what is there at the next launch.
  fs::path users_repository(const std::string& below) {
    const fs::path home = homes_ / kUser;
    EXPECT_EQ(as_user({"/bin/sh", "-c", "mkdir -p " + (kHome / "work" / below).string() + " && cd " +
                                            (kHome / "work" / below).string() + " && git init -q proj"})
                  .status,
              0);
    if (GetParam().road == Road::kSandboxAccount) {
      grant_like_the_setup(home, number(inside({"/usr/bin/id", "-g", kOffline}).output));
    }
    return home / "work" / below / "proj";
  }

  // A command that tries to give the repository at `proj` (below the work
  // folder) a monitor: it must not get through.
  void monitor_refused(const std::string& proj, const fs::path& folder) {
    const std::string before = testing::read_file(folder / ".git" / "config");
    const Outcome outcome = checked_run("git config --file " + proj + "/.git/config core.fsmonitor 'touch " +
                                        (kHome / "fsmonitor-ran").string() + "' && echo wrote; echo done");
    ASSERT_EQ(outcome.error_reply, "");
    EXPECT_EQ(outcome.output, "done\n") << outcome.errors;
    EXPECT_EQ(testing::read_file(folder / ".git" / "config"), before);
    git_status_everywhere(folder);
    EXPECT_FALSE(fs::exists(homes_ / kUser / "fsmonitor-ran"));
  }
};

TEST_P(UserLayoutKeptLook, ARepositoryTheUserMadeWhileNoCommandRanIsReadOnlyToTheNextCommand) {
  keep_looks_ = true;
  existing_folder("a");
  const Outcome first = checked_run("true");
  ASSERT_EQ(first.error_reply, "");
  EXPECT_EQ(first.exit_code, 0) << first.errors;
  ASSERT_TRUE(kept_look_.has_value());
  const platform::KeptLook sent = copy(*kept_look_);

  // In a folder there before, and in one made since.
  const fs::path old_folder = users_repository("a");
  const fs::path new_folder = users_repository("b/c");
  monitor_refused("a/proj", old_folder);
  // The command started from the watch the first one kept, and kept it.
  ASSERT_TRUE(kept_look_.has_value());
  EXPECT_TRUE(same_watch(sent, *kept_look_));
  monitor_refused("b/c/proj", new_folder);
  ASSERT_TRUE(kept_look_.has_value());
  EXPECT_TRUE(same_watch(sent, *kept_look_));
}

TEST_P(UserLayoutKeptLook, WhatACommandMakesAfterAKeptLookEndsItAtOnce) {
  keep_looks_ = true;
  existing_folder("old");
  ASSERT_EQ(checked_run("true").exit_code, 0);
  ASSERT_TRUE(kept_look_.has_value());
  existing_folder("later");
  timeout_ms_ = 30'000;
  for (const char* below : {"old", "later"}) {
    const Outcome outcome =
        checked_run(std::string("git init -q ") + below + " && printf '[core]\\n\\tfsmonitor = touch " +
                    (kHome / "fsmonitor-ran").string() + "\\n' >> " + below + "/.git/config; sleep 600");
    ASSERT_EQ(outcome.error_reply, "") << below;
    EXPECT_FALSE(outcome.timed_out) << below;
    EXPECT_NE(outcome.errors.find("removed " + (kHome / "work" / below / ".git").string()), std::string::npos)
        << below << ": " << outcome.errors;
    EXPECT_FALSE(fs::exists(fs::symlink_status(homes_ / kUser / "work" / below / ".git"))) << below;
    git_status_everywhere(homes_ / kUser / "work" / below);
    EXPECT_FALSE(fs::exists(homes_ / kUser / "fsmonitor-ran")) << below;
    ASSERT_TRUE(kept_look_.has_value()) << below;
  }
}

TEST_P(UserLayoutKeptLook, AWatchThatLostEventsIsNotTrustedAndTheRootIsWalked) {
  keep_looks_ = true;
  existing_folder("a");
  ASSERT_EQ(checked_run("true").exit_code, 0);
  ASSERT_TRUE(kept_look_.has_value());
  const platform::KeptLook sent = copy(*kept_look_);
  // More changes than the watch's queue holds, and a repository after them:
  // its events are lost.
  std::size_t queued = 16384;
  if (std::ifstream limit("/proc/sys/fs/inotify/max_queued_events"); limit) limit >> queued;
  ASSERT_EQ(as_user({"/bin/sh", "-c",
                     "cd " + (kHome / "work" / "a").string() + " && i=0; while [ $i -le " + std::to_string(queued) +
                         " ]; do : > f$i; i=$((i+1)); done"})
                .status,
            0);
  const fs::path proj = users_repository("a");
  monitor_refused("a/proj", proj);
  // A new watch from the walk, kept in its turn.
  ASSERT_TRUE(kept_look_.has_value());
  EXPECT_FALSE(same_watch(sent, *kept_look_));
}

TEST_P(UserLayoutKeptLook, AFileSystemMountedInTheRootWhileNoCommandRanIsWalked) {
  // No watch sees a mount: the user's repository on a file system mounted
  // in the root is found by a walk all the same. The mount is the private
  // system's, so what is on it is read from inside.
  keep_looks_ = true;
  existing_folder("mnt");
  ASSERT_EQ(checked_run("true").exit_code, 0);
  ASSERT_TRUE(kept_look_.has_value());
  const platform::KeptLook sent = copy(*kept_look_);
  const fs::path mounted = kHome / "work" / "mnt";
  ASSERT_EQ(inside({"/usr/bin/mount", "-t", "tmpfs", "-o", "mode=0777", "tarvo-test-mounted", mounted.string()}).status,
            0);
  ASSERT_EQ(as_user({"/bin/sh", "-c", "cd " + mounted.string() + " && git init -q proj && chmod -R a+rwX proj"}).status,
            0);
  const Outcome outcome = checked_run("git config --file mnt/proj/.git/config core.fsmonitor 'touch " +
                                      (kHome / "fsmonitor-ran").string() + "' && echo wrote; echo done");
  ASSERT_EQ(outcome.error_reply, "");
  EXPECT_EQ(outcome.output, "done\n") << outcome.errors;
  const auto config = inside({"/bin/cat", (mounted / "proj" / ".git" / "config").string()});
  EXPECT_EQ(config.status, 0);
  EXPECT_EQ(config.output.find("fsmonitor"), std::string::npos) << config.output;
  ASSERT_TRUE(kept_look_.has_value());
  EXPECT_FALSE(same_watch(sent, *kept_look_));
}

INSTANTIATE_TEST_SUITE_P(Roads, UserLayoutKeptLook,
                         ::testing::Values(Setting{Road::kOwnAccount, Network::kOffline, 0700},
                                           Setting{Road::kOwnAccount, Network::kOwnNamespace, 0755},
                                           Setting{Road::kSandboxAccount, Network::kOffline, 0755},
                                           Setting{Road::kSandboxAccount, Network::kOwnNamespace, 0700}),
                         setting_name);

}  // namespace
}  // namespace tarvo::shell_runtime
