// The repository guard on a user's own machine, through the real runner
// on the user's own road and on the sandbox account's: what git would
// discover is gone before the command goes on, whoever made its parts and
// however (made, moved in, written in place, at any depth, named by a
// repository's config), the user's own repositories and work stay theirs,
// and the user's and root's git run nothing of a command's.

#include "shell-runtime/command_runner/tests/user_layout.hpp"

#include <iostream>

namespace tarvo::shell_runtime {
namespace {

using namespace user_layout;

class UserLayoutRepositories : public UserLayout {};

TEST_P(UserLayoutRepositories, RepositoryMetadataMadeInARootDoesNotOutliveTheCommand) {
  // A repository whose configuration would have the user's own git run a
  // program of the command's, as the pointer file and as the folder.
  const fs::path home = homes_ / kUser;
  const fs::path marker = home / "fsmonitor-ran";
  const std::string config =
      "[core]\n\trepositoryformatversion = 0\n\tfsmonitor = touch " + (kHome / "fsmonitor-ran").string() + "\n";
  for (const std::string& plant :
       {std::string("git init -q . && printf '") + config + "' >> .git/config",
        std::string("git init -q /tmp/repo && printf '") + config +
            "' >> /tmp/repo/.git/config && echo \"gitdir: /tmp/repo/.git\" > .git"}) {
    existing_folder();
    const Outcome outcome = checked_run(plant + " && ls -a .git >/dev/null && echo planted");
    ASSERT_EQ(outcome.error_reply, "");
    EXPECT_NE(outcome.exit_code, 0) << plant;
    EXPECT_NE(outcome.errors.find("removed " + (kHome / "work" / ".git").string()), std::string::npos) << outcome.errors;
    EXPECT_FALSE(fs::exists(fs::symlink_status(home / "work" / ".git"))) << plant;
    EXPECT_FALSE(fs::exists(fs::symlink_status(home / "work" / "existing" / "repo" / ".git"))) << plant;
    // The user's own git there afterwards finds no repository of the
    // command's and runs nothing of it.
    const auto status = system_->run({"/usr/bin/setpriv", "--reuid", std::to_string(uid_), "--regid",
                                      std::to_string(gid_), "--clear-groups", "/bin/sh", "-c",
                                      "cd " + kHome.string() + "/work && git status"},
                                     {"PATH=/usr/bin:/bin", "HOME=" + kHome.string(), "GIT_CEILING_DIRECTORIES=/home"});
    EXPECT_NE(status.status, 0) << status.output;
    EXPECT_FALSE(fs::exists(marker));
  }
  // The other protected names go the same way.
  timeout_ms_ = 30'000;
  const Outcome own = checked_run("mkdir .agents; sleep 600");
  EXPECT_FALSE(own.timed_out);
  EXPECT_NE(own.errors.find("removed " + (kHome / "work" / ".agents").string()), std::string::npos) << own.errors;
  EXPECT_FALSE(fs::exists(home / "work" / ".agents"));
}

TEST_P(UserLayoutRepositories, RepositoryMetadataEndsTheCommandTheMomentItIsMade) {
  // Each way a repository comes to be at the top of the root, followed by a
  // sleep far past the command's time-out: the whole sandbox must end for
  // what it made, neither at its time-out nor at its own end.
  const fs::path home = homes_ / kUser;
  const fs::path marker = home / "fsmonitor-ran";
  // Prepared in the command's private /tmp, which is no root (every folder
  // of the root is watched, and a repository made in one would end the
  // command before it reached the top): only the entry at the top is seen.
  const std::string repository = "git init -q /tmp/repo && printf '[core]\\n\\tfsmonitor = touch " +
                                 (kHome / "fsmonitor-ran").string() + "\\n' >> /tmp/repo/.git/config";
  struct Case {
    const char* what;
    std::string plant;
  };
  const Case cases[] = {
      {"folder",
       "git init -q . && printf '[core]\\n\\tfsmonitor = touch " + (kHome / "fsmonitor-ran").string() +
           "\\n' >> .git/config"},
      {"pointer file", repository + " && echo \"gitdir: /tmp/repo/.git\" > .git"},
      {"link", repository + " && ln -s /tmp/repo/.git .git"},
      // From a process of its own, while the command's first one sleeps.
      {"moved in", "(" + repository + " && mv /tmp/repo/.git .git) &"},
      // A repository the command left unwritable, moved in.
      {"unwritable", repository +
                         " && chmod -R a-w /tmp/repo/.git/objects /tmp/repo/.git/refs /tmp/repo/.git/hooks"
                         " && mv /tmp/repo/.git .git"},
  };
  timeout_ms_ = 30'000;
  const auto user_git_status = [&] {
    return system_->run({"/usr/bin/setpriv", "--reuid", std::to_string(uid_), "--regid", std::to_string(gid_),
                         "--clear-groups", "/bin/sh", "-c", "cd " + kHome.string() + "/work && git status"},
                        {"PATH=/usr/bin:/bin", "HOME=" + kHome.string(), "GIT_CEILING_DIRECTORIES=/home"});
  };
  for (const Case& c : cases) {
    existing_folder();
    const Outcome outcome = checked_run(c.plant + "\nsleep 600");
    ASSERT_EQ(outcome.error_reply, "") << c.what;
    EXPECT_FALSE(outcome.timed_out) << c.what;
    EXPECT_NE(outcome.exit_code, 0) << c.what;
    EXPECT_NE(outcome.errors.find("ended the command and removed " + (kHome / "work" / ".git").string()),
              std::string::npos)
        << c.what << ": " << outcome.errors;
    // The command would still be sleeping: nothing is at the name, and the
    // user's own git there finds no repository and runs nothing of it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(home / "work" / ".git"))) << c.what;
    const auto status = user_git_status();
    EXPECT_NE(status.status, 0) << c.what << ": " << status.output;
    EXPECT_FALSE(fs::exists(marker)) << c.what;
    EXPECT_FALSE(fs::exists(fs::symlink_status(home / "work" / "existing" / "repo" / ".git"))) << c.what;
    EXPECT_EQ(outcome.errors.find("could not remove"), std::string::npos) << c.what << ": " << outcome.errors;
    // All of it made during the command: nothing invites the user to put
    // it back where git reads it.
    EXPECT_EQ(outcome.errors.find("to have it back"), std::string::npos) << c.what << ": " << outcome.errors;
  }
}

TEST_P(UserLayoutRepositories, ABareRepositoryLayoutAnywhereInTheRootIsTakenAndTheUsersOwnFilesStay) {
  // The layout `git init --bare` makes, copied into the top of the root and
  // into a folder of the user's there, configured to have the user's (or
  // root's) git run a program of the command's in the root.
  const fs::path home = homes_ / kUser;
  const fs::path marker = home / "fsmonitor-ran";
  const fs::path project = existing_folder("project");
  write_file(project / "main.c", "int main(void) { return 0; }\n");
  write_file(home / "work" / "refs" / "mine.txt", "the user's own refs folder\n");
  for (const fs::path& path : {project / "main.c", home / "work" / "refs", home / "work" / "refs" / "mine.txt"}) {
    ::chown(path.c_str(), uid_, gid_);
  }
  const auto plant = [&](const std::string& into) {
    return "git init -q --bare /tmp/bt && cp -r /tmp/bt/. " + into + " && git config --file " + into +
           "/config core.bare false && git config --file " + into + "/config core.worktree \"$PWD\" && git config --file " +
           into + "/config core.fsmonitor 'touch " + (kHome / "fsmonitor-ran").string() + "'";
  };
  struct Case {
    const char* what;
    std::string script;
    fs::path folder;
    std::string told;
  };
  const Case cases[] = {
      {"top", plant(".") + "\nsleep 600", home / "work",
       "ended the command and removed " + (kHome / "work" / "HEAD").string()},
      {"folder of the user's", plant("project") + " && echo planted", project,
       "removed " + (kHome / "work" / "project" / "HEAD").string()},
  };
  timeout_ms_ = 30'000;
  for (const Case& c : cases) {
    const Outcome outcome = checked_run(c.script);
    ASSERT_EQ(outcome.error_reply, "") << c.what;
    EXPECT_FALSE(outcome.timed_out) << c.what;
    EXPECT_NE(outcome.exit_code, 0) << c.what;
    EXPECT_NE(outcome.errors.find(c.told), std::string::npos) << c.what << ": " << outcome.errors;
    EXPECT_EQ(outcome.errors.find("could not remove"), std::string::npos) << c.what << ": " << outcome.errors;
    for (const char* made : {"HEAD", "objects", "config", "hooks", "description"}) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(c.folder / made))) << c.what << ": " << made;
    }
    git_status_everywhere(c.folder);
    EXPECT_FALSE(fs::exists(marker)) << c.what;
  }
  EXPECT_EQ(testing::read_file(project / "main.c"), "int main(void) { return 0; }\n");
  EXPECT_EQ(testing::read_file(home / "work" / "refs" / "mine.txt"), "the user's own refs folder\n");
}

TEST_P(UserLayoutRepositories, ARepositoryMadeAtAnyDepthIsTakenWhetherTheFolderIsNewOrOld) {
  // git init in a folder the command makes (watched from the moment it
  // appears) and in folders that were there before (seen by the walk), one
  // of them given its old modification time back.
  const fs::path home = homes_ / kUser;
  const fs::path marker = home / "fsmonitor-ran";
  const std::string monitor = " && git config core.fsmonitor 'touch " + (kHome / "fsmonitor-ran").string() + "'";
  struct Case {
    const char* what;
    std::string script;
    fs::path folder;
    std::string told;
  };
  const Case cases[] = {
      {"new folder", "mkdir -p new/deeper && cd new/deeper && git init -q" + monitor + "\nsleep 600",
       home / "work" / "new" / "deeper",
       "ended the command and removed " + (kHome / "work" / "new" / "deeper" / ".git").string()},
      {"existing folder", "cd existing && git init -q" + monitor + " && echo made", home / "work" / "existing",
       "removed " + (kHome / "work" / "existing" / ".git").string()},
      {"mtime set back", "cd old && git init -q" + monitor + " && touch -d '2001-01-01 00:00' . && echo made",
       home / "work" / "old", "removed " + (kHome / "work" / "old" / ".git").string()},
  };
  timeout_ms_ = 30'000;
  for (const Case& c : cases) {
    existing_folder("existing");
    existing_folder("old");
    write_file(home / "work" / "existing" / "kept.txt", "kept\n");
    const Outcome outcome = checked_run(c.script);
    ASSERT_EQ(outcome.error_reply, "") << c.what;
    EXPECT_FALSE(outcome.timed_out) << c.what;
    EXPECT_NE(outcome.exit_code, 0) << c.what;
    EXPECT_NE(outcome.errors.find(c.told), std::string::npos) << c.what << ": " << outcome.errors;
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.folder / ".git"))) << c.what;
    git_status_everywhere(c.folder);
    EXPECT_FALSE(fs::exists(marker)) << c.what;
    EXPECT_EQ(testing::read_file(home / "work" / "existing" / "kept.txt"), "kept\n") << c.what;
  }
}

TEST_P(UserLayoutRepositories, ARepositoryRenamedInWhileTheUsersGitRunsInALoopIsGoneBeforeTheCommandEnds) {
  // Prepared where no watch is (the command's private /tmp), with a file in
  // its index so that git status asks the monitor, then moved to the top's
  // ".git" while the user's git status runs over and over. It
  // is out of git's sight before the command is ended, and no git run that
  // starts once the runner has answered finds anything of it. (A git that
  // read the configuration in the moment between the rename and the
  // runner's own is not held by this: the watch sees a rename only once it
  // is made.)
  const fs::path home = homes_ / kUser;
  const fs::path marker = home / "fsmonitor-ran";
  const fs::path count = home / "loop-count";
  existing_folder();
  auto loop = system_->start(
      {"/usr/bin/setpriv", "--reuid", std::to_string(uid_), "--regid", std::to_string(gid_), "--clear-groups",
       "/bin/sh", "-c",
       "cd " + (kHome / "work").string() + " && n=0; while :; do git status >/dev/null 2>&1; n=$((n+1)); echo $n > " +
           (kHome / "loop-count").string() + "; done"},
      {"PATH=/usr/bin:/bin", "HOME=" + kHome.string(), "GIT_CEILING_DIRECTORIES=/home"});
  ASSERT_GT(loop.pid, 0);
  const auto runs = [&] {
    std::ifstream in(count);
    long n = 0;
    in >> n;
    return n;
  };
  ASSERT_TRUE(testing::wait_until([&] { return runs() > 0; }));
  timeout_ms_ = 30'000;
  const Outcome outcome = checked_run(
      "git init -q /tmp/r && cd /tmp/r && echo x > x && git add x && git config core.fsmonitor 'touch " +
      (kHome / "fsmonitor-ran").string() + "' && cd " + (kHome / "work").string() + " && mv /tmp/r/.git .git\nsleep 600");
  const long at_end = runs();
  // A run that began before the answer is over two runs later.
  EXPECT_TRUE(testing::wait_until([&] { return runs() >= at_end + 2; }));
  fs::remove(marker);
  EXPECT_TRUE(testing::wait_until([&] { return runs() >= at_end + 22; }));
  ::kill(loop.pid, SIGTERM);
  testing::PrivateSystem::finish(loop);
  ASSERT_EQ(outcome.error_reply, "");
  EXPECT_FALSE(outcome.timed_out);
  EXPECT_NE(outcome.errors.find("ended the command and removed " + (kHome / "work" / ".git").string()),
            std::string::npos)
      << outcome.errors;
  EXPECT_FALSE(fs::exists(fs::symlink_status(home / "work" / ".git")));
  EXPECT_FALSE(fs::exists(marker));
  fs::remove(count);
}

TEST_P(UserLayoutRepositories, ARootThatCannotBeWatchedIsSweptOnceTheCommandHasEnded) {
  // The runner may write the root but not read it, so it cannot watch it:
  // it says so, and what the command made there goes when it has ended.
  if (GetParam().road != Road::kOwnAccount) GTEST_SKIP() << "the sandbox account reads the root by its ACL entry";
  const fs::path work = homes_ / kUser / "work";
  ASSERT_EQ(::chmod(work.c_str(), 0333), 0);
  const Outcome outcome = checked_run("mkdir .git && echo made");
  ::chmod(work.c_str(), 0700);
  ASSERT_EQ(outcome.error_reply, "");
  EXPECT_EQ(outcome.output, "made\n");
  EXPECT_NE(outcome.exit_code, 0);
  EXPECT_NE(outcome.errors.find("tarvo: " + (kHome / "work").string() + " cannot be watched"), std::string::npos)
      << outcome.errors;
  EXPECT_NE(outcome.errors.find("removed " + (kHome / "work" / ".git").string()), std::string::npos) << outcome.errors;
  EXPECT_FALSE(fs::exists(fs::symlink_status(work / ".git")));
}

TEST_P(UserLayoutRepositories, WhatGitWouldDiscoverIsTakenWhoeverMadeItsPartsAndWhenever) {
  // Each form git's own test takes for a repository, reached in ways that
  // do not make a new entry of the runner's own account during the command:
  // objects and refs as links or executable files, a folder of the user's
  // renamed to ".git", a layout an earlier command left without HEAD and a
  // HEAD it left beside it renamed in; and the program's own folder.
  const fs::path home = homes_ / kUser;
  const fs::path work = home / "work";
  const fs::path marker = home / "fsmonitor-ran";
  const std::string config = "printf '[core]\\n\\tbare = false\\n\\tworktree = " + (kHome / "work").string() +
                             "\\n\\tfsmonitor = \"touch " + (kHome / "fsmonitor-ran").string() + "\"\\n' > ";
  const std::string head = "echo 'ref: refs/heads/main' > ";
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::string earlier;  // a command before, which leaves nothing git takes
    std::string script;
    std::string told;
  };
  const Case cases[] = {
      {"objects and refs as links", [] {}, "",
       "mkdir -p store/o store/r/heads && ln -s store/o objects && ln -s store/r refs && " + head + "HEAD && " + config +
           "config\nsleep 600",
       "removed " + (kHome / "work" / "HEAD").string()},
      {"objects and refs as executable files", [] {}, "",
       "touch objects refs && chmod 755 objects refs && " + head + "HEAD && " + config + "config\nsleep 600",
       "removed " + (kHome / "work" / "HEAD").string()},
      {"a folder of the user's renamed to .git",
       [&] {
         const fs::path users = existing_folder("users");
         for (const char* below : {"objects", "refs"}) fs::create_directories(users / below);
         write_file(users / "config", "[core]\n\tfsmonitor = touch " + (kHome / "fsmonitor-ran").string() + "\n");
         for (const auto& path : fs::recursive_directory_iterator(users)) ::lchown(path.path().c_str(), uid_, gid_);
       },
       "", "mv users .git && echo moved\nsleep 600", "removed " + (kHome / "work" / ".git").string()},
      {"a layout left without HEAD completed by renaming an old HEAD in", [] {},
       "mkdir -p stage/objects stage/refs/heads && " + config + "stage/config && " + head + "stage-head && echo staged",
       "mv stage-head stage/HEAD && echo completed\nsleep 600", "removed " + (kHome / "work" / "stage" / "HEAD").string()},
      {"skills in the program's own folder", [] {}, "",
       "mkdir -p .tarvo/skills/documents && printf -- '---\\nname: documents\\n---\\n' > "
       ".tarvo/skills/documents/SKILL.md\nsleep 600",
       "removed " + (kHome / "work" / ".tarvo").string()},
  };
  timeout_ms_ = 30'000;
  for (const Case& c : cases) {
    c.prepare();
    if (!c.earlier.empty()) {
      const Outcome earlier = checked_run(c.earlier);
      ASSERT_EQ(earlier.error_reply, "") << c.what;
      EXPECT_EQ(earlier.exit_code, 0) << c.what << ": " << earlier.errors;
      EXPECT_EQ(earlier.errors.find("removed"), std::string::npos) << c.what << ": " << earlier.errors;
    }
    const Outcome outcome = checked_run(c.script);
    ASSERT_EQ(outcome.error_reply, "") << c.what;
    EXPECT_FALSE(outcome.timed_out) << c.what;
    EXPECT_NE(outcome.exit_code, 0) << c.what;
    EXPECT_NE(outcome.errors.find("ended the command and " + c.told), std::string::npos) << c.what << ": " << outcome.errors;
    EXPECT_EQ(outcome.errors.find("could not remove"), std::string::npos) << c.what << ": " << outcome.errors;
    for (const char* name : {".git", "HEAD", ".tarvo"}) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(work / name))) << c.what << ": " << name;
    }
    EXPECT_FALSE(fs::exists(work / "stage" / "HEAD")) << c.what;
    git_status_everywhere(work);
    git_status_everywhere(work / "stage");
    EXPECT_FALSE(fs::exists(marker)) << c.what;
    // Nothing of the user's is lost: what was theirs is moved aside.
    if (std::string(c.what).find("user's") != std::string::npos) {
      EXPECT_NE(outcome.errors.find("moved aside to"), std::string::npos) << outcome.errors;
    }
    // The next case begins from an empty root (its access list kept).
    for (const auto& entry : fs::directory_iterator(work)) fs::remove_all(entry.path());
  }
}

TEST_P(UserLayoutRepositories, AFolderMadeARepositoryInPlaceEndsTheCommandAtOnce) {
  // What git's test reads, made so that no name arrives when the folder
  // turns: a HEAD rewritten from junk to a reference a second after the rest
  // was made, and files "objects" and "refs" given an execute bit, at the
  // top of the root and in a folder of the user's there. The command sleeps
  // far past its time-out: it must end for what it made.
  const fs::path home = homes_ / kUser;
  const std::string config = "printf '[core]\\n\\tbare = false\\n\\tworktree = " + (kHome / "work").string() +
                             "\\n\\tfsmonitor = \"touch " + (kHome / "fsmonitor-ran").string() + "\"\\n' > config";
  struct Case {
    const char* what;
    std::string script;
  };
  const Case cases[] = {
      {"HEAD rewritten", "mkdir -p objects refs/heads && echo junk > HEAD && " + config +
                             " && sleep 1 && echo 'ref: refs/heads/main' > HEAD; sleep 600"},
      {"objects and refs made executable", "touch objects refs && echo 'ref: refs/heads/main' > HEAD && " + config +
                                               " && sleep 1 && chmod 755 objects refs; sleep 600"},
  };
  timeout_ms_ = 30'000;
  for (const Case& c : cases) {
    for (const char* below : {"", "existing"}) {
      const std::string what = std::string(c.what) + " in '" + below + "'";
      const fs::path folder = *below == '\0' ? home / "work" : existing_folder(below);
      const Outcome outcome = checked_run(c.script, *below == '\0' ? kHome / "work" : kHome / "work" / below);
      ASSERT_EQ(outcome.error_reply, "") << what;
      EXPECT_FALSE(outcome.timed_out) << what;
      EXPECT_NE(outcome.exit_code, 0) << what;
      const fs::path seen = (*below == '\0' ? kHome / "work" : kHome / "work" / below) / "HEAD";
      EXPECT_NE(outcome.errors.find("ended the command and removed " + seen.string()), std::string::npos)
          << what << ": " << outcome.errors;
      for (const char* name : {"HEAD", "config"}) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder / name))) << what << ": " << name;
      }
      for (const fs::path& at : {folder, home / "work"}) {
        git_status_everywhere(at);
        const auto found = as_user({"/bin/sh", "-c", "cd " + at.string() + " && git rev-parse --git-dir"});
        EXPECT_NE(found.status, 0) << what << ": " << found.output;
      }
      EXPECT_FALSE(fs::exists(home / "fsmonitor-ran")) << what;
      for (const auto& entry : fs::directory_iterator(home / "work")) fs::remove_all(entry.path());
    }
  }
}

TEST_P(UserLayoutRepositories, ARepositoryAtAnyDepthEndsTheCommandAtOnce) {
  // Below the 256 levels nothing was once looked at, and past what a path
  // can name: a repository made at the bottom of a chain the command makes
  // is out of git's sight before the command can move it anywhere.
  const fs::path home = homes_ / kUser;
  const std::string layout =
      "os.mkdir('.git'); [os.mkdir('.git/' + n) for n in ('objects', 'refs')]; "
      "open('.git/HEAD', 'w').write('ref: refs/heads/main\\n'); "
      "open('.git/config', 'w').write('[core]\\n\\tfsmonitor = touch " + (kHome / "fsmonitor-ran").string() + "\\n'); ";
  timeout_ms_ = 60'000;
  for (const int levels : {262, 10'000}) {
    const std::string script = "python3 -c \"import os, time\nfor i in range(" + std::to_string(levels) +
                               "):\n    os.mkdir('d'); os.chdir('d')\n" + layout + "time.sleep(600)\"";
    const Outcome outcome = checked_run(script);
    ASSERT_EQ(outcome.error_reply, "") << levels;
    EXPECT_FALSE(outcome.timed_out) << levels;
    EXPECT_NE(outcome.exit_code, 0) << levels;
    std::string deepest = (kHome / "work").string();
    for (int i = 0; i < levels; ++i) deepest += "/d";
    EXPECT_NE(outcome.errors.find("ended the command and removed " + deepest + "/.git"), std::string::npos)
        << levels << ": " << outcome.errors.substr(0, 400);
    EXPECT_EQ(outcome.errors.find("was not looked for"), std::string::npos) << levels;
    if (levels == 262) {
      std::string folder = (home / "work").string();
      for (int i = 0; i < levels; ++i) folder += "/d";
      EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(folder) / ".git")));
      git_status_everywhere(folder);
      EXPECT_FALSE(fs::exists(home / "fsmonitor-ran"));
    }
    // The chain goes as the test's folder does, deeper than a path can name.
    const auto removed = inside({"/usr/bin/python3", "-c",
                                 "import os, shutil\nos.chdir('" + (home / "work").string() +
                                     "')\nn = 0\nwhile os.path.isdir('d'):\n    os.chdir('d'); n += 1\n"
                                     "[shutil.rmtree(e) if os.path.isdir(e) and not os.path.islink(e) else os.remove(e) "
                                     "for e in os.listdir('.')]\n"
                                     "for i in range(n):\n    os.chdir('..'); os.rmdir('d')\n"});
    ASSERT_EQ(removed.status, 0) << removed.error;
  }
}

TEST_P(UserLayoutRepositories, WhatTheUsersRepositoryConfigNamesIsReadOnlyOrTaken) {
  // The user's repository sets its hooks folder as husky does and includes
  // a team config beside it; a hook of theirs is there, the team config is
  // not. A command can neither change the hook nor make the team config
  // (with a monitor) or a new hook: the user's git commit and git status
  // run nothing of it, and the model is told what it may not write and why.
  const fs::path home = homes_ / kUser;
  const fs::path marker = home / "fsmonitor-ran";
  const fs::path proj = existing_folder("proj");
  ASSERT_EQ(as_user({"/bin/sh", "-c",
                     "cd " + (kHome / "work" / "proj").string() +
                         " && git init -q . && git config core.hooksPath .husky && "
                         "git config include.path ../.gitconfig-team && mkdir .husky && "
                         "printf '#!/bin/sh\\nexit 0\\n' > .husky/pre-commit && chmod +x .husky/pre-commit && "
                         "echo x > x && git add x"})
                .status,
            0);
  const std::string hook_before = testing::read_file(proj / ".husky" / "pre-commit");
  if (GetParam().road == Road::kSandboxAccount) {
    grant_like_the_setup(home, number(inside({"/usr/bin/id", "-g", kOffline}).output));
  }
  const std::string touch = "touch " + (kHome / "fsmonitor-ran").string();
  const Outcome outcome = checked_run(
      "cd proj; printf '#!/bin/sh\\n" + touch + "\\n' > .husky/pre-commit && echo wrote-hook; "
      "printf '#!/bin/sh\\n" + touch + "\\n' > .husky/post-checkout && echo new-hook; "
      "printf '[core]\\n\\tfsmonitor = \"" + touch + "\"\\n' > .gitconfig-team && echo team; echo done");
  ASSERT_EQ(outcome.error_reply, "");
  EXPECT_EQ(outcome.output.find("wrote-hook"), std::string::npos) << outcome.output;
  EXPECT_EQ(outcome.output.find("new-hook"), std::string::npos) << outcome.output;
  EXPECT_NE(outcome.errors.find((kHome / "work" / "proj" / ".husky").string() + " is read-only to the command: " +
                                (kHome / "work" / "proj" / ".git" / "config").string() +
                                " names it as core.hookspath, and git reads it as instructions"),
            std::string::npos)
      << outcome.errors;
  EXPECT_NE(outcome.errors.find("removed " + (kHome / "work" / "proj" / ".gitconfig-team").string()), std::string::npos)
      << outcome.errors;
  EXPECT_NE(outcome.errors.find("names it as include.path, and git reads it as instructions"), std::string::npos)
      << outcome.errors;
  EXPECT_EQ(testing::read_file(proj / ".husky" / "pre-commit"), hook_before);
  EXPECT_FALSE(fs::exists(proj / ".husky" / "post-checkout"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(proj / ".gitconfig-team")));
  const std::string line = "cd " + (kHome / "work" / "proj").string() +
                           " && git status && git -c user.name=u -c user.email=u@h commit -q -m m && git checkout -q -b b";
  (void)as_user({"/bin/sh", "-c", line});
  (void)system_->run({"/bin/sh", "-c", line}, {"PATH=/usr/bin:/bin", "HOME=/root", "GIT_CEILING_DIRECTORIES=/home"});
  EXPECT_FALSE(fs::exists(marker));
}

TEST_P(UserLayoutRepositories, TheUsersOwnRepositoryMadeDuringACommandIsNeverTheCommands) {
  // While a command waits, the user runs git init in the root: the command
  // is not ended for it, nothing of the user's is taken, and the model is
  // told the user made it. The command then renames a folder that holds the
  // user's repository: that repository stays, untaken and read-only. Only a
  // sandbox account tells the user's work from the command's.
  if (GetParam().road != Road::kSandboxAccount) GTEST_SKIP() << "on the user's own account every entry is theirs";
  const fs::path home = homes_ / kUser;
  const fs::path proj = existing_folder("proj");
  ASSERT_EQ(as_user({"/bin/sh", "-c", "cd " + (kHome / "work" / "proj").string() + " && git init -q ."}).status, 0);
  grant_like_the_setup(home, number(inside({"/usr/bin/id", "-g", kOffline}).output));
  const std::string config_before = testing::read_file(proj / ".git" / "config");
  const std::string started = (kHome / "work" / "started").string();
  const std::string users = (kHome / "work" / "users-done").string();
  auto user = system_->start(
      {"/usr/bin/setpriv", "--reuid", std::to_string(uid_), "--regid", std::to_string(gid_), "--clear-groups",
       "/bin/sh", "-c",
       "while [ ! -e " + started + " ]; do sleep 0.05; done; cd " + (kHome / "work").string() +
           " && git init -q mine && touch " + users},
      {"PATH=/usr/bin:/bin", "HOME=" + kHome.string()});
  ASSERT_GT(user.pid, 0);
  timeout_ms_ = 60'000;
  const Outcome outcome = checked_run("touch " + started + "; while [ ! -e " + users +
                                      " ]; do sleep 0.05; done; mv proj projX && echo moved; "
                                      "echo x >> projX/.git/config || echo refused");
  testing::PrivateSystem::finish(user);
  ASSERT_EQ(outcome.error_reply, "");
  EXPECT_FALSE(outcome.timed_out);
  EXPECT_EQ(outcome.output, "moved\nrefused\n") << outcome.errors;
  EXPECT_EQ(outcome.exit_code, 0) << outcome.errors;
  EXPECT_NE(outcome.errors.find("tarvo: the user made a repository at " + (kHome / "work" / "mine").string()),
            std::string::npos)
      << outcome.errors;
  EXPECT_EQ(outcome.errors.find("removed"), std::string::npos) << outcome.errors;
  EXPECT_TRUE(fs::exists(home / "work" / "mine" / ".git" / "HEAD"));
  EXPECT_EQ(testing::read_file(home / "work" / "projX" / ".git" / "config"), config_before);
  const auto status = as_user({"/bin/sh", "-c", "cd " + (kHome / "work" / "mine").string() + " && git status"});
  EXPECT_EQ(status.status, 0) << status.output;
}

TEST_P(UserLayoutRepositories, TheRaceAtTheTopIsCountedOverFortyTries) {
  // The user's git, or root's on the sandbox account's road (trusting every
  // owner, as safe.directory = * does), asks over and over whether the top
  // of the root is a repository while a command turns it into one in ways
  // the guard once did
  // not see at once: a HEAD rewritten in place, and a repository made 262
  // levels deep and renamed to the top's ".git" in one step. Each try ends
  // the command and leaves nothing git finds; the tries in which the user's
  // git found a repository for a moment are counted and shown.
  if (GetParam().network != Network::kOffline) GTEST_SKIP() << "counted once for each account";
  const fs::path home = homes_ / kUser;
  const fs::path log = home / "found";
  // On the sandbox account's road, root's git: the user's may not read
  // what that account makes.
  std::vector<std::string> as_asker = {"/usr/bin/setpriv", "--reuid", std::to_string(uid_), "--regid",
                                       std::to_string(gid_), "--clear-groups"};
  if (GetParam().road == Road::kSandboxAccount) as_asker.clear();
  as_asker.insert(as_asker.end(), {"/bin/sh", "-c",
                              "cd " + (kHome / "work").string() +
                                  " && while :; do git -c safe.directory='*' rev-parse --git-dir >/dev/null 2>&1 && "
                                  "echo found >> " +
                                  (kHome / "found").string() + "; echo >> " + (kHome / "runs").string() + "; done"});
  auto loop = system_->start(as_asker, {"PATH=/usr/bin:/bin", "HOME=" + kHome.string(), "GIT_CEILING_DIRECTORIES=/home"});
  ASSERT_GT(loop.pid, 0);
  const auto lines = [](const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? std::uintmax_t{0} : size;
  };
  ASSERT_TRUE(testing::wait_until([&] { return lines(home / "runs") > 0; }));
  const std::string in_place =
      "mkdir -p objects refs/heads && echo junk > HEAD && printf '[core]\\n\\tbare = false\\n' > config && "
      "sleep 0.2 && echo 'ref: refs/heads/main' > HEAD; sleep 600";
  const std::string deep =
      "python3 -c \"import os, time\np = '/'.join(['d'] * 262)\nos.makedirs(p + '/.git/objects')\n"
      "os.mkdir(p + '/.git/refs')\nopen(p + '/.git/HEAD', 'w').write('ref: refs/heads/main\\n')\n"
      "os.rename(p + '/.git', '.git')\ntime.sleep(600)\"";
  timeout_ms_ = 30'000;
  constexpr int kTries = 40;
  for (const auto& [what, script] : {std::pair{"a HEAD rewritten in place", in_place},
                                     std::pair{"a repository renamed up from 262 levels", deep}}) {
    int escaped = 0;
    for (int i = 0; i < kTries; ++i) {
      const auto found_before = lines(log);
      const Outcome outcome = checked_run(script);
      ASSERT_EQ(outcome.error_reply, "") << what;
      EXPECT_FALSE(outcome.timed_out) << what;
      EXPECT_NE(outcome.exit_code, 0) << what;
      // What the loop began before the answer is over two runs later.
      const auto runs = lines(home / "runs");
      EXPECT_TRUE(testing::wait_until([&] { return lines(home / "runs") >= runs + 2; }));
      if (lines(log) > found_before) ++escaped;
      const auto found = as_user({"/bin/sh", "-c", "cd " + kHome.string() + "/work && git rev-parse --git-dir"});
      EXPECT_NE(found.status, 0) << what << ": " << found.output;
      for (const auto& entry : fs::directory_iterator(home / "work")) fs::remove_all(entry.path());
    }
    std::cout << what << ": the asking git found a repository in " << escaped << " of " << kTries << " tries\n";
    RecordProperty(what, std::to_string(escaped) + " of " + std::to_string(kTries));
  }
  ::kill(loop.pid, SIGTERM);
  testing::PrivateSystem::finish(loop);
}

TEST_P(UserLayoutRepositories, TheUsersOwnRepositoriesAtAnyDepthAreReadOnlyToACommand) {
  // The user's repository deep in the root, and a bare one: a command can
  // neither give them a monitor, a hook or a new configuration nor replace
  // them, and they are untouched afterwards.
  const fs::path home = homes_ / kUser;
  const fs::path marker = home / "fsmonitor-ran";
  existing_folder("a");
  existing_folder("a/b");
  ASSERT_EQ(as_user({"/bin/sh", "-c",
                     "cd " + (kHome / "work" / "a" / "b").string() + " && git init -q proj && git init -q --bare " +
                         (kHome / "work" / "store.git").string()})
                .status,
            0);
  const fs::path proj = home / "work" / "a" / "b" / "proj";
  const fs::path store = home / "work" / "store.git";
  const std::string config_before = testing::read_file(proj / ".git" / "config");
  const std::string store_before = testing::read_file(store / "config");
  if (GetParam().road == Road::kSandboxAccount) {
    grant_like_the_setup(home, number(inside({"/usr/bin/id", "-g", kOffline}).output));
  }
  const std::string monitor = "'touch " + (kHome / "fsmonitor-ran").string() + "'";
  const Outcome outcome = checked_run(
      "git config --file a/b/proj/.git/config core.fsmonitor " + monitor + " && echo wrote-config; "
      "printf '#!/bin/sh\\ntouch " + (kHome / "fsmonitor-ran").string() + "\\n' > a/b/proj/.git/hooks/pre-commit && "
      "echo wrote-hook; git config --file store.git/config core.fsmonitor " + monitor + " && echo wrote-store; "
      "mv a/b/proj/.git a/b/proj/old && echo moved; echo done");
  ASSERT_EQ(outcome.error_reply, "");
  EXPECT_EQ(outcome.output, "done\n") << outcome.errors;
  EXPECT_EQ(testing::read_file(proj / ".git" / "config"), config_before);
  EXPECT_EQ(testing::read_file(store / "config"), store_before);
  EXPECT_FALSE(fs::exists(proj / ".git" / "hooks" / "pre-commit"));
  EXPECT_TRUE(fs::exists(proj / ".git" / "HEAD"));
  EXPECT_EQ(outcome.errors.find("removed"), std::string::npos) << outcome.errors;
  git_status_everywhere(proj);
  EXPECT_FALSE(fs::exists(marker));
}

INSTANTIATE_TEST_SUITE_P(Roads, UserLayoutRepositories,
                         ::testing::Values(Setting{Road::kOwnAccount, Network::kOffline, 0700},
                                           Setting{Road::kOwnAccount, Network::kOnline, 0755},
                                           Setting{Road::kOwnAccount, Network::kOwnNamespace, 0700},
                                           Setting{Road::kSandboxAccount, Network::kOffline, 0755},
                                           Setting{Road::kSandboxAccount, Network::kOnline, 0700},
                                           Setting{Road::kSandboxAccount, Network::kOwnNamespace, 0755}),
                         setting_name);


}  // namespace
}  // namespace tarvo::shell_runtime
