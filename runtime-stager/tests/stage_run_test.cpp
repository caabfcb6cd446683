// The stage run with the stand-in payload: the checks on the payload file,
// the payload's own failures, the deadline that kills its whole process
// group, and a payload file rewritten right before its launch.

#include "runtime-stager/stage_run.hpp"

#include "runtime-stager/tests/stager_fixture.hpp"
#include "tests/support/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

extern char** environ;

namespace tarvo::runtime_stager::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kError = "DocumentRuntime component: ";

// A file that cannot be opened reads as empty text, so a missing file shows up as a failed
// comparison in the caller.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(StageRun, PayloadChecksAndPayloadFailures) {
  struct Case {
    const char* name;
    std::function<void(Installation&)> change;
    std::string payload_line;
    std::string error;
  };
  // When the payload itself fails, the program first prints this line with the cause and then its
  // usual error line, which is why a row holds both texts.
  const std::string exited = "DocumentRuntime component payload exited with ";
  // Each change is made after prepare and right before the stage run, so a row differs from a
  // working installation in one respect. write_payload pins the new bytes as well; otherwise the
  // rows with a failing payload would stop at the digest and never run.
  const std::vector<Case> cases = {
      {"a payload that unpacks the tree", [](Installation&) {}, "", ""},
      {"one byte", [](Installation& i) { i.write_payload("\x7f"); }, "", "component payload size out of bounds"},
      {"three bytes", [](Installation& i) { i.write_payload("\x7f" "EL"); }, "", "failed to fill whole buffer"},
      {"not a Linux program", [](Installation& i) { i.write_payload("MZ\x90 a Windows program"); }, "",
       "component payload is not a Linux executable"},
      {"another digest pinned", [](Installation& i) { i.payload_digest = std::string(64, '0'); }, "",
       "component payload digest mismatch"},
      {"an upper-case digest", [](Installation& i) { i.payload_digest = std::string(64, 'A'); }, "",
       "invalid component payload name or pinned digest"},
      {"a name in another case",
       [](Installation& i) {
         // The field has to follow the renamed file, so that the name is what gets refused and not
         // a missing file.
         fs::rename(i.payload, i.media / "TARVO-RUNTIME-PAYLOAD.EXE");
         i.payload = i.media / "TARVO-RUNTIME-PAYLOAD.EXE";
       },
       "", "invalid component payload name or pinned digest"},
      {"a copy in another folder",
       [](Installation& i) {
         // Name and bytes stay the same, which leaves the folder as the only thing wrong.
         fs::create_directory(i.base / "other");
         fs::copy_file(i.payload, i.base / "other" / "tarvo-runtime-payload.exe");
         i.payload = i.base / "other" / "tarvo-runtime-payload.exe";
       },
       "", "component payload must sit beside the pinned manifest"},
      {"a stage that is not empty",
       [](Installation& i) { write_file(i.install / "DocumentRuntime.tv-stage" / ".tarvo-stage-old", ""); }, "",
       "component stage is not empty"},
      {"no stage", [](Installation& i) { fs::remove(i.install / "DocumentRuntime.tv-stage"); }, "",
       "component directory not found"},
      {"exit code 2", [](Installation& i) { i.write_payload(payload_bytes(small_tree(), PayloadMode::exit_two)); },
       exited + "exit code: 2\n", "component payload failed"},
      {"a crash", [](Installation& i) { i.write_payload(payload_bytes(small_tree(), PayloadMode::crash)); },
       exited + "signal: 11 (SIGSEGV)\n", "component payload failed"},
      {"the marker left behind",
       [](Installation& i) { i.write_payload(payload_bytes(small_tree(), PayloadMode::keep_marker)); }, "",
       "component payload did not consume the stage launch marker"},
  };
  for (const auto& c : cases) {
    tarvo::testing::TempDir temp;
    Installation installation(temp.path(), small_tree());
    ASSERT_EQ(installation.run("prepare").exit_code, 0);
    c.change(installation);
    auto run = installation.run_stage();
    EXPECT_EQ(run.exit_code, c.error.empty() ? 0 : 20) << c.name;
    EXPECT_EQ(run.err, c.payload_line + (c.error.empty() ? "" : kError + c.error + "\n")) << c.name;
    // Exit code 0 alone does not show what was unpacked; commit and verify do, since both compare
    // the tree with the manifest.
    if (c.error.empty()) {
      auto commit = installation.run("commit");
      EXPECT_EQ(commit.exit_code, 0) << commit.err;
      EXPECT_EQ(installation.run("verify").exit_code, 0);
    }
  }
}

// Whether the process has ended (a zombie counts: it runs no more).
bool ended_within(pid_t pid, int milliseconds) {
  // A pidfd turns readable when its process ends, and unlike waitpid it also works for a process
  // that is not a child of the caller. ESRCH means that it has ended and been reaped already. A
  // poll that runs out of time returns 0, which gives false.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return errno == ESRCH;
  pollfd ended{.fd = pidfd, .events = POLLIN, .revents = 0};
  int ready = ::poll(&ended, 1, milliseconds);
  ::close(pidfd);
  return ready == 1;
}

TEST(StageRun, DeadlineKillsThePayloadAndEverythingItStarted) {
  tarvo::testing::TempDir temp;
  std::string digest = write_file(temp / "tarvo-runtime-payload.exe",
                                  payload_bytes(small_tree(), PayloadMode::hang_with_child));
  fs::create_directory(temp / "stage");
  int payload = ::open((temp / "tarvo-runtime-payload.exe").c_str(), O_RDONLY | O_CLOEXEC);
  platform::OwnedFd folder(::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Called directly rather than through the program, so that the test can set its own short
  // deadline. The sealed payload has a descriptor of its own, and the source file can be closed
  // before the launch.
  auto program = seal_verified_payload(payload, fs::file_size(temp / "tarvo-runtime-payload.exe"), digest);
  ::close(payload);
  ASSERT_TRUE(program) << program.error().message();

  auto ran = run_payload({program->fd(), folder.fd(), (temp / "stage").string(), std::string(32, 'a')},
                         std::chrono::seconds(2));
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message(), "component payload timed out; staged files retained");
  // The payload got as far as unpacking before it hung, and the deadline must leave what it wrote
  // in place.
  EXPECT_EQ(read_text(temp / "stage" / "README"), "document runtime\n");
  // The process id was written by the payload, so the process is a grandchild of this test;
  // killing the payload alone would leave it running.
  pid_t grandchild = std::stoi(read_text(temp / "stage" / "child.pid"));
  // Ten seconds is an upper bound: the wait returns as soon as the process has ended.
  EXPECT_TRUE(ended_within(grandchild, 10'000));
}

// Started without waiting, its output in files under `scratch`.
pid_t start(const std::vector<std::string>& argv, const fs::path& scratch) {
  // Output goes to files and not to pipes, because nobody reads while the process runs and a full
  // pipe would block it. The caller must collect the returned process with waitpid.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, (scratch / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (scratch / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  // posix_spawn wants pointers to non-const char. They point into argv, which must stay alive and
  // unchanged until the call returns. The list ends with a null pointer.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // args[0] is used as a path, with no search through PATH.
  EXPECT_EQ(::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// As soon as the launch marker appears (the payload has been checked and is
// about to start), the payload file is rewritten in place to a program that
// leaves a "hijacked" file; the checked bytes must still be what runs.
TEST(StageRun, PayloadRewrittenAfterItsCheckIsNeverWhatRuns) {
  tarvo::testing::TempDir temp;
  Installation installation(temp.path(), small_tree());
  const std::string good = payload_bytes(small_tree(), PayloadMode::unpack);
  const std::string bad = payload_bytes(small_tree(), PayloadMode::hijacked);
  // The rewrite covers the file from offset 0 without cutting it. With equal sizes it replaces
  // every byte, and the size of the file does not give the change away.
  ASSERT_EQ(good.size(), bad.size());
  fs::path stage = installation.install / "DocumentRuntime.tv-stage";
  int notes = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(notes, 0);
  // The moment of the rewrite shifts from run to run, so one round would prove little about a
  // race.
  for (int round = 0; round < 50; ++round) {
    // The round before left the other program in the file, so the good one is put back before each
    // start.
    installation.write_payload(good);
    ASSERT_EQ(installation.run("prepare").exit_code, 0);
    // The watch needs the folder that prepare makes and must be in place before the program
    // starts, or the marker could appear unseen.
    int watch = ::inotify_add_watch(notes, stage.c_str(), IN_CREATE);
    ASSERT_GE(watch, 0);
    pid_t stager = start(installation.run_stage_arguments(), temp.path());

    bool rewritten = false;
    while (!rewritten) {
      pollfd ready{.fd = notes, .events = POLLIN, .revents = 0};
      ASSERT_EQ(::poll(&ready, 1, 30'000), 1) << "no launch marker in round " << round;
      alignas(inotify_event) char events[4096];
      ssize_t got = ::read(notes, events, sizeof events);
      // One read can return several records of different lengths, each a header followed by
      // event->len bytes of name, so the step is computed from the record itself. A read that
      // fails gives -1, skips the loop and leads back to poll.
      for (ssize_t at = 0; at < got;) {
        auto* event = reinterpret_cast<inotify_event*>(events + at);
        // A name is present only when len is above 0. Events left over from an earlier round or
        // caused by other files are passed over because of their names.
        if (event->len > 0 && std::string_view(event->name).starts_with(".tarvo-stage-")) rewritten = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    // Opened without O_TRUNC, so the same file keeps its inode and size and changes under anyone
    // who still has it open.
    int file = ::open(installation.payload.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(::pwrite(file, bad.data(), bad.size(), 0), static_cast<ssize_t>(bad.size()));
    ::close(file);

    int status = 0;
    ASSERT_EQ(::waitpid(stager, &status, 0), stager);
    ::inotify_rm_watch(notes, watch);
    // A clean exit is required too: noticing the rewrite and giving up would not be enough, since
    // the bytes already checked must run to the end.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_text(temp / "err");
    EXPECT_FALSE(fs::exists(stage / "hijacked")) << "round " << round;
    // The absence of "hijacked" would also hold if nothing had run; this file shows that the good
    // payload did its work.
    EXPECT_TRUE(fs::exists(stage / "lib/fonts/font.ttf")) << "round " << round;
    // The stage must go before the next round, since prepare refuses a folder that exists.
    fs::remove_all(stage);
  }
  ::close(notes);
}

}  // namespace
}  // namespace tarvo::runtime_stager::testing
