/*
 * Tests the shell tools' executors in two layers. The first tests call them with arguments that
 * must be refused and compare the error texts, so no command has to run. The later ones put a real
 * child process, its pipe threads and a session object into the shared session registry, then
 * drive it through write_stdin by its id. That registry outlives a single test, so the session
 * fixture notes each id it adds and removes what is left at the end. A poll that sees a command
 * end also takes its session out, so tests read the pid beforehand and the exit code from that
 * very reply.
 */
#include "assistant/chat/executors/shell/shell_executors.hpp"
#include "assistant/chat/executors/shell/shell_sessions.hpp"
#include "documents/files/reindex_written_file.hpp"
#include "assistant/chat/executors/tool_executors.hpp"
#include "assistant/tests/chat_store_fixture.hpp"
#include "cua/client/kernel/kernel_namespace.hpp"
#include "platform/pipe_threads.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves it to the program to declare this; register_session passes it on so that the child
// gets the test's own environment.
extern char** environ;

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Compares function addresses, so a wrapper around an executor would fail here even if it behaved
// the same.
TEST(ShellToolBinding, BothShellToolsHaveTheirExecutors) {
  EXPECT_EQ(tool_executor("shell"), &run_shell);
  EXPECT_EQ(tool_executor("write_stdin"), &run_write_stdin);
}

// Calls the executors directly with the fixture's connection, so the tool name lookup plays no
// part in these results.
class ShellToolTest : public testing::ChatRootTest {
 protected:
  tl::expected<json, std::string> shell(const json& arguments) { return run_shell(connection(), arguments); }
  tl::expected<json, std::string> write_stdin(const json& arguments) {
    return run_write_stdin(connection(), arguments);
  }
};

TEST_F(ShellToolTest, RefusesArgumentsBeforeAnythingRuns) {
  std::ofstream(root_ / "notes.txt") << "x";
  // The parent of the test's folder certainly exists, so a refusal can only come from the check
  // against the roots and not from the check that the folder is there. It is resolved first
  // because the error text is compared with it.
  const fs::path outside = fs::canonical(folder_.path()).parent_path();
  struct Case {
    const char* what;
    json arguments;
    std::string error;
  };
  // The third case also pins the order of the checks: it has two faults, no command and an unknown
  // action, and the missing command is the one reported. Action names are matched with their case,
  // so `Run` is not `run`.
  const Case cases[] = {
      {"no command", json::object(), "`command` required"},
      {"a command that is no string", json{{"command", 5}}, "`command` required"},
      {"no command, even for an unknown action", json{{"action", "Run"}}, "`command` required"},
      {"a working folder that is a file", json{{"command", "true"}, {"workdir", (root_ / "notes.txt").string()}},
       "workdir is not a directory: " + (root_ / "notes.txt").string()},
      {"a working folder that does not exist", json{{"command", "true"}, {"workdir", (root_ / "gone").string()}},
       "workdir is not a directory: " + (root_ / "gone").string()},
      {"a relative working folder", json{{"command", "true"}, {"workdir", "sub"}},
       "path must be absolute (after `~` expansion). Got: sub"},
      {"the action in another case", json{{"command", "true"}, {"action", "Run"}}, "unknown shell action `Run`"},
      {"an action that is neither", json{{"command", "true"}, {"action", "stop"}}, "unknown shell action `stop`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = shell(c.arguments);
    // The dump is evaluated only when the assertion fails, which is when a value is there to
    // print.
    ASSERT_FALSE(result) << result->dump();
    EXPECT_EQ(result.error(), c.error);
  }

  // Stands apart from the table because only the beginning of this message is compared.
  const auto escaped = shell(json{{"command", "true"}, {"workdir", outside.string()}});
  ASSERT_FALSE(escaped);
  EXPECT_TRUE(escaped.error().starts_with("path outside authorized roots: " + outside.string())) << escaped.error();
}

TEST_F(ShellToolTest, ShellSessionIdsMustNameARegisteredSession) {
  struct Case {
    const char* what;
    json arguments;
    std::string error;
  };
  // An id of blanks counts as missing, while a well-formed id that nobody registered is unknown.
  // Asking to terminate an unknown session is an error too, not a silent success.
  const Case cases[] = {
      {"no id", json::object(), "`session_id` required"},
      {"an id of three blanks", json{{"session_id", "   "}}, "`session_id` required"},
      {"an id that is no string", json{{"session_id", 7}}, "`session_id` required"},
      {"an unknown id", json{{"session_id", "shell-AAAAAAAAAAAAAAAA"}}, "unknown or completed shell session"},
      {"terminating an unknown id", json{{"session_id", "shell-AAAAAAAAAAAAAAAA"}, {"terminate", true}},
       "unknown or completed shell session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = write_stdin(c.arguments);
    ASSERT_FALSE(result) << result->dump();
    EXPECT_EQ(result.error(), c.error);
  }
}

class ShellToolNoRootsTest : public testing::ChatStoreTest {};

TEST_F(ShellToolNoRootsTest, WithoutAuthorisedRootsNothingRuns) {
  // Both ways to begin a command must refuse, since each could otherwise run one without a folder
  // to confine it to.
  for (const char* action : {"run", "start"}) {
    SCOPED_TRACE(action);
    const auto result = run_shell(connection(), json{{"command", "true"}, {"action", action}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "no authorized roots. Ask the user to add a folder under Workspaces first.");
  }
}

// Sessions around real child processes (/bin/sh in a group of its own, on
// pipes served by the session's own pipe threads), registered as a start
// registers them, for what write_stdin and the poll do with a session once it
// runs; the sandboxed start itself is checked through the real runner.
class ShellSessionTest : public ShellToolTest {
 protected:
  // Destroying a session ends its command, also one a test left running
  // that belongs to another store.
  void TearDown() override {
    // Sessions are moved out of the registry under its lock and destroyed only after the lock is
    // released, so the registry is not held while commands are being ended. Ids whose session a
    // poll or a terminate has already removed are simply not found.
    std::vector<std::unique_ptr<ShellSession>> left;
    if (auto sessions = lock_shell_sessions(); sessions) {
      for (const std::string& id : ids_) {
        if (auto found = (*sessions)->find(id); found != (*sessions)->end()) {
          left.push_back(std::move(found->second));
          (*sessions)->erase(found);
        }
      }
    }
    left.clear();
    ShellToolTest::TearDown();
  }

  // Derived from the test's own store, so a session registered under this name is one that the
  // test's connection may drive.
  std::string caller_namespace() {
    auto name = documents::with_store(connection(), [](store::Store& store) { return cua_client::cua_kernel_namespace(store); });
    EXPECT_TRUE(name) << name.error();
    return name.value_or("");
  }

  // Starts `/bin/sh -c script` and registers it under a fresh id, owned by
  // `owner` (the caller's namespace when empty) with `roots` writable (the
  // test's root when none).
  std::string register_session(const std::string& script, std::string owner = {},
                               std::optional<std::vector<fs::path>> roots = std::nullopt) {
    // In each pair, index 0 is the reading end and 1 the writing end. All six are close-on-exec,
    // but the copies that dup2 makes on 0, 1 and 2 are not, so the child keeps just those three.
    // If it inherited input[1], it would hold its own stdin open and `cat` would never see the end
    // of input. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    int input[2], output[2], error[2];
    EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(error, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, error[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 makes the child the leader of a new group numbered like its pid, so a signal to that
    // group reaches the command and its children but not the test process.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    std::vector<char*> argv{const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(script.c_str()),
                            nullptr};
    EXPECT_EQ(::posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv.data(), environ), 0);
    // The child has its own copies by now. The parent must give up its write ends of stdout and
    // stderr, or the reader threads would never see the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(input[0]);
    ::close(output[1]);
    ::close(error[1]);
    // The child has not been waited for yet, so its pid cannot have been reused even if the script
    // has already ended.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    EXPECT_GE(pidfd, 0);

    auto [output_tx, output_rx] = platform::pipe_output_channel();
    auto [input_tx, input_rx] = platform::pipe_input_channel();
    std::thread(platform::pipe_reader_thread, output_tx, platform::PipeEnd(output[0]), platform::kStdoutStream)
        .detach();
    std::thread(platform::pipe_reader_thread, output_tx, platform::PipeEnd(error[0]), platform::kStderrStream)
        .detach();
    // The writer gets the last output sender by move, so this function keeps none. The detached
    // threads own everything they are given and do not depend on this stack frame.
    std::thread(platform::pipe_writer_thread, std::move(input_rx), std::move(output_tx), platform::PipeEnd(input[1]))
        .detach();
    auto session = std::make_unique<ShellSession>(pid, platform::OwnedFd(pidfd), std::move(output_rx));
    session->input.emplace(std::move(input_tx));
    // Only a label here, since these children run without a sandbox; the tests expect it back word
    // for word.
    session->policy = "workspace-write(1 roots, net=off)";
    session->writable_roots = roots.value_or(std::vector<fs::path>{root_});
    session->owner_namespace = owner.empty() ? caller_namespace() : owner;
    // Numbered by the ids so far: the first session of a test is shell-test0, the second
    // shell-test1. Numbers start again in the next test, which works because TearDown clears the
    // old entries.
    const std::string id = "shell-test" + std::to_string(ids_.size());
    auto sessions = lock_shell_sessions();
    EXPECT_TRUE(sessions);
    (*sessions)->emplace(id, std::move(session));
    ids_.push_back(id);
    return id;
  }

  static bool registered(const std::string& id) {
    auto sessions = lock_shell_sessions();
    return sessions && (*sessions)->contains(id);
  }

  // Has to be called while the session is registered, because the pid is needed after the session
  // is gone to check that the child was reaped.
  static pid_t session_pid(const std::string& id) {
    auto sessions = lock_shell_sessions();
    if (!sessions) return -1;
    auto found = (*sessions)->find(id);
    return found == (*sessions)->end() ? -1 : found->second->pid;
  }

  // Whether `pid` is no child of this process any more: ended and reaped.
  static bool reaped(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD; }

  // Ids registered by this test, in order, including those whose session has since ended.
  std::vector<std::string> ids_;
};

TEST_F(ShellSessionTest, InputReachesTheCommandAndItsEndIsReportedOnce) {
  // With `exec` the shell becomes `cat`, so the session's pid is the process that reads the input.
  const std::string id = register_session("exec cat");
  const pid_t pid = session_pid(id);
  const auto echoed = write_stdin(json{{"session_id", id}, {"chars", "abc\n"}, {"yield_time_ms", 20000}});
  ASSERT_TRUE(echoed) << echoed.error();
  // The whole object is compared, so an added or missing field fails. `sandbox_available` depends
  // on the machine, so its value is taken from the reply itself.
  EXPECT_EQ(*echoed, (json{{"exit_code", nullptr},
                           {"policy", "workspace-write(1 roots, net=off)"},
                           {"running", true},
                           {"sandbox_available", echoed->at("sandbox_available")},
                           {"session_id", id},
                           {"stderr", ""},
                           {"stdin_queued", true},
                           {"stdout", "abc\n"}}));

  // `cat` exits with 0 at the end of its input. No characters are sent with this call, so nothing
  // is reported as queued.
  const auto closed = write_stdin(json{{"session_id", id}, {"close_stdin", true}, {"yield_time_ms", 20000}});
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_EQ(closed->at("running"), false);
  EXPECT_EQ(closed->at("exit_code"), 0);
  EXPECT_EQ(closed->at("stdin_queued"), false);
  EXPECT_FALSE(registered(id)) << "an ended session is removed by the poll that saw it end";
  EXPECT_TRUE(reaped(pid));

  const auto after = write_stdin(json{{"session_id", id}});
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "unknown or completed shell session");
  const auto polled = poll_shell_session(id, 0, 1000);
  ASSERT_FALSE(polled);
  EXPECT_EQ(polled.error(), "unknown or completed shell session `" + id + "`");
}

TEST_F(ShellSessionTest, ClosedInputRefusesMoreAndExitCodesAreKept) {
  // At the end of input `read` fails and the shell goes on to `exit 3`, a code that can't be
  // mistaken for a default 0.
  const std::string id = register_session("read line; exit 3");
  const auto closed = write_stdin(json{{"session_id", id}, {"close_stdin", true}, {"yield_time_ms", 0}});
  ASSERT_TRUE(closed) << closed.error();
  // With no waiting time the first poll may come before or after the exit, so both outcomes are
  // accepted.
  if (closed->at("running") == true) {
    const auto refused = write_stdin(json{{"session_id", id}, {"chars", "late\n"}, {"yield_time_ms", 0}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "shell session stdin is closed");
    json last;
    ASSERT_TRUE(tarvo::testing::wait_until([&] {
      auto polled = write_stdin(json{{"session_id", id}, {"yield_time_ms", 1000}});
      if (polled) last = *polled;
      // The poll that reports the end also removes the session, so its reply is kept in `last`:
      // the exit code can't be asked for again. A refused poll stops the waiting as well.
      return !polled || last.at("running") == false;
    }));
    EXPECT_EQ(last.at("exit_code"), 3);
  } else {
    EXPECT_EQ(closed->at("exit_code"), 3);
  }
}

TEST_F(ShellSessionTest, InputChunksAreBoundedInSizeAndInNumber) {
  // The command never reads: the writer fills the pipe, then the queue.
  const std::string id = register_session("exec sleep 100");
  const pid_t pid = session_pid(id);
  // Exactly 64 KiB, the largest chunk accepted; one character more is refused.
  const std::string largest(65536, 'a');
  const auto queued = write_stdin(json{{"session_id", id}, {"chars", largest}, {"yield_time_ms", 0}});
  ASSERT_TRUE(queued) << queued.error();
  EXPECT_EQ(queued->at("stdin_queued"), true);
  const auto too_large = write_stdin(json{{"session_id", id}, {"chars", largest + "a"}, {"yield_time_ms", 0}});
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), "stdin chunk exceeds 64 KiB; split it into smaller writes");

  // The writer holds at most one chunk and the pipe at most 64 KiB beyond
  // the queue's eight.
  int accepted = 1;
  // Counting starts at 1 for the chunk queued above. With a 64 KiB pipe, one chunk sits in the
  // pipe, one with the writer and eight in the queue, which makes ten; the bounds leave room for
  // timing. If nothing is refused within 20 chunks, `refusal` stays empty and the comparison
  // fails.
  std::string refusal;
  while (accepted < 20) {
    const auto sent = write_stdin(json{{"session_id", id}, {"chars", largest}, {"yield_time_ms", 0}});
    if (!sent) {
      refusal = sent.error();
      break;
    }
    ++accepted;
  }
  EXPECT_EQ(refusal, "stdin queue is full or closed; poll before sending more");
  EXPECT_GE(accepted, 8);
  EXPECT_LE(accepted, 11);

  // Terminating takes precedence: the queue is full, yet the characters sent along cause no
  // refusal, and the reply has no field for them.
  const auto terminated =
      write_stdin(json{{"session_id", id}, {"terminate", true}, {"chars", "ignored"}, {"close_stdin", true}});
  ASSERT_TRUE(terminated) << terminated.error();
  EXPECT_EQ(*terminated, (json{{"running", false}, {"session_id", id}, {"terminated", true}}));
  EXPECT_FALSE(registered(id));
  EXPECT_TRUE(reaped(pid)) << "the command ended and left no zombie";
}

TEST_F(ShellSessionTest, EachPollCutsItsOutputToTheCapBetweenOneAndOneHundredThousand) {
  // One write of 3000 spaces, below the pipe's atomic size: a single read.
  const std::string id = register_session("printf '%3000s' ''; exec cat");
  // The cap of 5 is raised to 1000, so of 3000 spaces 1000 are returned and 2000 are counted as
  // cut.
  const auto cut = write_stdin(json{{"session_id", id}, {"max_output_chars", 5}, {"yield_time_ms", 20000}});
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(cut->at("stdout"), std::string(1000, ' ') + "\n\u2026 <2000 more chars truncated>");
  EXPECT_EQ(cut->at("running"), true);

  const auto echoed = write_stdin(
      json{{"session_id", id}, {"chars", std::string(1500, 'b')}, {"max_output_chars", 500000}, {"yield_time_ms", 20000}});
  ASSERT_TRUE(echoed) << echoed.error();
  std::string seen = echoed->at("stdout");
  // The echo may arrive in several pieces, so they are joined until all 1500 characters are there.
  // The exact comparison also shows that the 2000 spaces cut earlier are dropped, not delivered by
  // a later poll.
  while (seen.size() < 1500) {
    const auto more = write_stdin(json{{"session_id", id}, {"yield_time_ms", 20000}});
    ASSERT_TRUE(more) << more.error();
    ASSERT_EQ(more->at("running"), true);
    seen += more->at("stdout").get<std::string>();
  }
  EXPECT_EQ(seen, std::string(1500, 'b'));
}

TEST_F(ShellSessionTest, OnlyTheStoreAndTheRootsThatStartedASessionDriveIt) {
  // Each of the first two sessions differs in one respect: this one has another owner but the
  // right roots, the next has the right owner but one root too many.
  const std::string elsewhere = register_session("exec cat", "/elsewhere/tarvo.db");
  const std::string removed_root = register_session("exec cat", {}, std::vector<fs::path>{root_, root_ / "gone"});
  const std::string own = register_session("exec cat");
  for (const std::string& id : {elsewhere, removed_root}) {
    SCOPED_TRACE(id);
    const auto refused = write_stdin(json{{"session_id", id}, {"chars", "x"}, {"yield_time_ms", 0}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "shell session belongs to different authorized workspaces");
  }
  // Ids are looked up as given, without trimming, so a leading blank makes this one unknown.
  const auto blank_prefixed = write_stdin(json{{"session_id", " " + own}, {"yield_time_ms", 0}});
  ASSERT_FALSE(blank_prefixed);
  EXPECT_EQ(blank_prefixed.error(), "unknown or completed shell session");
  // The same call with the exact id succeeds, so the refusals above come from the owner, the roots
  // and the blank, not from the way sessions are set up.
  const auto driven = write_stdin(json{{"session_id", own}, {"yield_time_ms", 0}});
  ASSERT_TRUE(driven) << driven.error();
  EXPECT_EQ(driven->at("running"), true);
}

}  // namespace
}  // namespace tarvo::assistant
