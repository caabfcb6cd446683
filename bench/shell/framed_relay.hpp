#pragma once

// The bare framed relay the shell benches measure the runner's relays
// against: a forked process reads a command's output from a pipe and
// writes it as the command runner does (8 KiB chunks as base64 JSON output
// frames, then an exit frame) over a socketpair, and this side reads and
// decodes the frames as the runner does.

#include <benchmark/benchmark.h>

#include "bench/support/verdict.hpp"
#include "common/text/base64.hpp"
#include "shell-runtime/records/runner_message_codec.hpp"
#include "shell-runtime/runner_io/runner_frames.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarvo::bench {

// A side of the bench cannot run: its declared figures are not measured.
[[noreturn]] inline void relay_failed(const std::string& why) {
  std::fprintf(stderr, "framed relay: %s\n", why.c_str());
  end_unmeasured(why);
}

// `args` started with `output` (when given) as its standard output.
inline pid_t spawn_program(const std::vector<std::string>& args, int output = -1) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output >= 0) posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) relay_failed("cannot start " + args[0]);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Bytes read from `fd` until its end; the descriptor is closed after.
inline std::uint64_t drain_pipe(int fd) {
  std::vector<char> buffer(65536);
  std::uint64_t total = 0;
  while (true) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got <= 0) break;
    total += std::uint64_t(got);
  }
  ::close(fd);
  return total;
}

// Frames read and decoded until the exit; the bytes decoded.
inline std::uint64_t drain_output_frames(int fd) {
  std::uint64_t total = 0;
  while (true) {
    auto frame = shell_runtime::parse_framed_message(fd);
    if (!frame || !*frame) relay_failed(frame ? "the stream ended before the exit" : frame.error());
    if (const auto* output = std::get_if<shell_runtime::OutputPayload>(&(*frame)->message)) {
      auto bytes = common::base64_decode(output->data_b64);
      if (!bytes) relay_failed("bad base64");
      total += bytes->size();
      benchmark::DoNotOptimize(bytes->data());
    } else if (std::holds_alternative<shell_runtime::ExitPayload>((*frame)->message)) {
      return total;
    }
  }
}

// Milliseconds to relay the output of `sh -c <command>`, which must be
// exactly `bytes` long.
inline double bare_framed_relay(const std::string& command, std::uint64_t bytes) {
  const auto start = std::chrono::steady_clock::now();
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) relay_failed("socketpair");
  const pid_t relay = ::fork();
  if (relay == 0) {
    ::close(ends[0]);
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) ::_exit(1);
    const pid_t head = spawn_program({"/bin/sh", "-c", command}, pipe_ends[1]);
    ::close(pipe_ends[1]);
    std::uint8_t buffer[8192];
    while (true) {
      const ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer);
      if (got <= 0) break;
      shell_runtime::OutputPayload output{
          common::base64_encode(std::span<const std::uint8_t>(buffer, std::size_t(got))),
          shell_runtime::OutputStream::kStdout};
      if (!shell_runtime::serialize_framed_message(ends[1], shell_runtime::framed(std::move(output)))) ::_exit(1);
    }
    ::waitpid(head, nullptr, 0);
    (void)shell_runtime::serialize_framed_message(ends[1], shell_runtime::framed(shell_runtime::ExitPayload{0, false}));
    ::_exit(0);
  }
  ::close(ends[1]);
  if (drain_output_frames(ends[0]) != bytes) relay_failed("the bare relay lost bytes");
  ::close(ends[0]);
  ::waitpid(relay, nullptr, 0);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace tarvo::bench
