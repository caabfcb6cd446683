// The unified exec in the runner's own process: which back-end a request
// reaches and what it refuses before anything starts, the rule of the
// credential refresh, and the
// session's tasks on a real socket pair as the command runner reads them.

#include "common/text/base64.hpp"
#include "shell-runtime/records/runner_message_codec.hpp"
#include "shell-runtime/runner_io/runner_frames.hpp"
#include "shell-runtime/unified_exec/elevated_backend.hpp"
#include "shell-runtime/unified_exec/runner_handshake.hpp"
#include "shell-runtime/unified_exec/session_tasks.hpp"
#include "shell-runtime/unified_exec/unified_exec.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;
using platform::OwnedFd;

constexpr std::string_view kRestrictedProfile =
    R"({"type":"managed","file_system":{"type":"restricted","entries":[{"path":{"type":"special","value":{"kind":"root"}},"access":"read"},{"path":{"type":"special","value":{"kind":"current_working_directory"}},"access":"write"}]},"network":"restricted"})";

UnifiedExecRequest request_of(const fs::path& base, std::string_view level, std::vector<std::string> extra,
                              std::vector<std::string> command, std::string_view profile = kRestrictedProfile) {
  fs::create_directories(base / "work");
  std::vector<std::string> args = {"--tarvo-home",
                                   (base / "parvi").string(),
                                   "--command-cwd",
                                   (base / "work").string(),
                                   "--workspace-root",
                                   (base / "work").string(),
                                   "--permission-profile",
                                   std::string(profile),
                                   "--env-json",
                                   R"({"PATH":"/usr/bin:/bin"})",
                                   "--windows-sandbox-level",
                                   std::string(level)};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("--");
  args.insert(args.end(), command.begin(), command.end());
  auto parsed = parse_wrapper_arguments(std::move(args));
  EXPECT_TRUE(parsed) << parsed.error().full();
  return UnifiedExecRequest{
      .launch = std::move(*parsed), .timeout_ms = {}, .tty = false, .stdin_open = true, .private_desktop_name = {}};
}

TEST(BackendChoice, WhatOnlyTheElevatedLevelEnforcesIsRefusedBeforeAnythingStarts) {
  struct Case {
    std::string_view level;
    std::vector<std::string> options;
    std::string_view refusal;
  };
  const std::string sid = "S-1-5-21-1-2-3-4";
  const Case cases[] = {
      {"restricted-token", {"--proxy-enforced"}, kManagedNetworkingNeedsElevated},
      {"restricted-token", {"--proxy-enforced", "--network-proxy-restricting-sid", sid}, kManagedNetworkingNeedsElevated},
      {"restricted-token", {"--network-proxy-restricting-sid", sid}, kProxySidNeedsElevated},
      {"disabled", {"--network-proxy-restricting-sid", sid}, kProxySidNeedsElevated},
  };
  for (const auto& c : cases) {
    const testing::TempDir base;
    const auto session = spawn_unified_exec_session(request_of(base.path(), c.level, c.options, {"/bin/true"}));
    ASSERT_FALSE(session) << c.level;
    EXPECT_EQ(session.error().full(), c.refusal) << c.level;
    // Nothing was prepared: no sandbox folder, no log.
    EXPECT_FALSE(fs::exists(base / "parvi" / ".sandbox")) << c.level;
  }
}

TEST(CredentialRefresh, OnlyALogonThatANewPasswordCanMendIsRefreshed) {
  const auto frame = [](std::optional<std::uint32_t> code, ErrorStage stage = ErrorStage::kSpawnChild) {
    return RunnerError::with_context("context", RunnerError::startup({"m", stage, code}));
  };
  struct Case {
    RunnerError error;
    std::vector<fs::path> roots;
    bool refresh;
  };
  const Case cases[] = {
      {RunnerError::logon(1326), {}, true},
      {RunnerError::logon(1331), {}, true},
      {RunnerError::logon(1312), {"/opt/WindowsApps/x"}, true},
      {RunnerError::logon(5), {}, false},
      {RunnerError::logon(1056), {}, false},
      {frame(1326), {}, true},
      {frame(1331), {"/work"}, true},
      {frame(1312), {"/opt/windowsAPPS/tool"}, false},
      {frame(1312), {"/work", "/opt/WindowsApps"}, true},
      {frame(1312), {}, true},
      {frame(1326, ErrorStage::kReadSpawnRequest), {}, false},
      {frame(1326, ErrorStage::kWriteSpawnReady), {}, false},
      {frame(std::nullopt), {}, false},
      {RunnerError("logon as the sandbox account failed: error 1326"), {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(should_refresh_sandbox_credentials(c.error, c.roots), c.refresh) << c.error.full();
  }
}

// The command runner's end of "-in": every frame until the end of the
// stream.
std::vector<RunnerMessage> frames_until_end(int fd) {
  std::vector<RunnerMessage> seen;
  while (true) {
    auto frame = parse_framed_message(fd);
    if (!frame || !*frame) return seen;
    seen.push_back((*frame)->message);
  }
}

struct SocketPair {
  OwnedFd runner;
  OwnedFd command_runner;
  SocketPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    runner = OwnedFd(fds[0]);
    command_runner = OwnedFd(fds[1]);
  }
};

std::string shown(const RunnerMessage& message) {
  if (std::holds_alternative<CloseStdin>(message)) return "<close>";
  const auto* payload = std::get_if<StdinPayload>(&message);
  if (payload == nullptr) return "<" + describe_runner_message(message) + ">";
  auto bytes = common::base64_decode(payload->data_b64);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<bad base64>";
}

TEST(SessionTasks, StdinReachesTheCommandRunnerInOrderThenItsEnd) {
  struct Case {
    bool tty;
    bool stdin_open;
    std::vector<std::string> chunks;
    std::vector<std::string> frames;
  };
  const Case cases[] = {
      {false, true, {"a\r\nb", "", "\x08"}, {"a\r\nb", "", "\x08", "<close>"}},
      {true, true, {"a\r\nb"}, {"a\rb", "<close>"}},
      {true, true, {"x\r", "\ny", "\x08"}, {"x\r", "y", "\x7f", "<close>"}},
      {false, false, {"dropped"}, {"dropped"}},
      {false, false, {}, {}},
  };
  for (const auto& c : cases) {
    SocketPair pair;
    auto frames = spawn_runner_frame_writer(std::move(pair.runner));
    auto [chunks_tx, chunks_rx] = common::bounded_channel<platform::ByteChunk>(kSessionStdinCapacity);
    std::thread forwarder = spawn_elevated_stdin_forwarder(std::move(chunks_rx), frames, c.tty, c.stdin_open);
    { auto released = std::move(frames); }
    for (const auto& chunk : c.chunks) ASSERT_TRUE(chunks_tx.send(platform::ByteChunk(chunk.begin(), chunk.end())));
    { auto closed = std::move(chunks_tx); }
    forwarder.join();
    std::vector<std::string> seen;
    for (const auto& message : frames_until_end(pair.command_runner.fd())) seen.push_back(shown(message));
    EXPECT_EQ(seen, c.frames) << c.tty << c.stdin_open;
  }
}

TEST(SessionTasks, AGoneCommandRunnerEndsTheWriterAndLaterFramesAreRefused) {
  SocketPair pair;
  auto frames = spawn_runner_frame_writer(std::move(pair.runner));
  pair.command_runner.reset();
  // The writer ends at the first frame it cannot write; from then on the
  // queue refuses every frame, and the process lives on.
  EXPECT_TRUE(testing::wait_until([&] { return !frames.send(framed(Terminate{})); }));
}

TEST(SessionTasks, TerminateAndResizeAreFramesBehindTheInputAndHarmlessOnceTheRunnerIsGone) {
  {
    SocketPair pair;
    auto frames = spawn_runner_frame_writer(std::move(pair.runner));
    auto terminator = runner_terminator(frames);
    auto resizer = runner_resizer(frames);
    ASSERT_TRUE(frames.send(framed(StdinPayload{common::base64_encode(platform::ByteChunk{'a'})})));
    EXPECT_TRUE(resizer->resize(30, 120));
    EXPECT_TRUE(terminator->terminate());
    EXPECT_TRUE(terminator->terminate());
    { auto released = std::move(frames); }
    terminator.reset();
    resizer.reset();
    std::vector<std::string> seen;
    for (const auto& message : frames_until_end(pair.command_runner.fd())) {
      if (const auto* size = std::get_if<ResizePayload>(&message)) {
        seen.push_back("<resize " + std::to_string(size->rows) + "x" + std::to_string(size->cols) + ">");
      } else {
        seen.push_back(shown(message));
      }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "<resize 30x120>", "<" + describe_runner_message(Terminate{}) + ">",
                                              "<" + describe_runner_message(Terminate{}) + ">"}));
  }
  {
    SocketPair pair;
    auto frames = spawn_runner_frame_writer(std::move(pair.runner));
    auto terminator = runner_terminator(frames);
    auto resizer = runner_resizer(frames);
    pair.command_runner.reset();
    ASSERT_TRUE(testing::wait_until([&] { return !frames.send(framed(Terminate{})); }));
    EXPECT_TRUE(terminator->terminate());
    const auto resized = resizer->resize(24, 80);
    ASSERT_FALSE(resized);
    EXPECT_EQ(resized.error(), kRunnerResizeClosed);
  }
}

}  // namespace
}  // namespace tarvo::shell_runtime
