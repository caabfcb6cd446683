#pragma once

// The runner's side of one command for the command runner's tests: its
// sockets, the handshake with a started command runner, and the result
// loop that collects what the command wrote and how it ended.

#include "common/concurrency/channel.hpp"
#include "platform/owned_fd.hpp"
#include "shell-runtime/records/runner_message_codec.hpp"
#include "shell-runtime/runner_io/runner_frames.hpp"
#include "shell-runtime/runner_io/runner_pipes.hpp"
#include "shell-runtime/runner_io/runner_result.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace tarvo::shell_runtime::runner_test {

using platform::OwnedFd;

// What the runner got back from one command.
struct Outcome {
  std::string error_reply;  // the command runner's error frame, when it sent one
  std::string output;
  std::string errors;
  std::int32_t exit_code = 0;
  bool timed_out = false;
  std::chrono::milliseconds elapsed{0};
};

// The runner's side of one command: sockets, the started command runner,
// the handshake, and the result loop on its own thread.
class RunnerSide {
 public:
  RunnerSide(RunnerSockets sockets) : sockets_(std::move(sockets)) {}
  ~RunnerSide() {
    requests_.reset();
    if (result_.joinable()) result_.join();
    remove_runner_sockets(sockets_);
  }

  const RunnerSockets& sockets() const { return sockets_; }

  // The channel of the guard's kept look, sent with the spawn request as
  // the runtime sends it.
  void attach(int kept_look_channel) { attached_ = kept_look_channel; }

  // Connects the started command runner, sends `request` and waits for its
  // first reply; an error reply's text, else nothing.
  // `connected` runs between the connections and the request.
  std::optional<std::string> handshake(pid_t runner, const SpawnRequest& request, std::size_t channel_capacity,
                                       const std::function<void()>& connected = {}) {
    auto requests = connect_runner_pipe(sockets_.request_listener, runner, "pipe-in");
    if (!requests) return requests.error();
    requests_ = std::move(*requests);
    auto replies = connect_runner_pipe(sockets_.reply_listener, runner, "pipe-out");
    if (!replies) return replies.error();
    if (connected) connected();
    const FramedMessage spawn = framed(std::make_shared<const SpawnRequest>(request));
    if (auto sent = attached_ >= 0 ? serialize_framed_message_with(requests_.fd(), spawn, attached_)
                                   : serialize_framed_message(requests_.fd(), spawn);
        !sent) {
      return sent.error();
    }
    auto body = read_runner_frame_until(replies->fd(), std::chrono::steady_clock::now() + kRunnerConnectLimit);
    if (!body) return "wait for runner spawn_ready: " + body.error();
    auto first = deserialize_framed_message(*body);
    if (!first) return first.error().message();
    if (const auto* failure = std::get_if<ErrorPayload>(&first->message)) {
      return "runner failed during " + describe_error_stage(failure->stage) + ": " + failure->message;
    }
    if (!std::holds_alternative<SpawnReady>(first->message)) {
      return "expected spawn_ready from runner, got " + describe_runner_message(first->message);
    }
    started_ = std::chrono::steady_clock::now();
    sandbox_pid_ = static_cast<pid_t>(std::get<SpawnReady>(first->message).process_id);
    auto [out_tx, out_rx] = common::bounded_channel<OutputChunk>(channel_capacity);
    auto [err_tx, err_rx] = common::bounded_channel<OutputChunk>(channel_capacity);
    auto [exit_tx, exit_rx] = common::bounded_channel<std::int32_t>(1);
    output_.emplace(std::move(out_rx));
    errors_.emplace(std::move(err_rx));
    exit_.emplace(std::move(exit_rx));
    RunnerResultJob job{std::move(out_tx), std::move(*replies), std::move(err_tx), std::move(exit_tx)};
    job.counters = [this](std::string_view, const MetricAttributes& attributes) -> tl::expected<void, std::string> {
      outcome_attribute_ = attributes.back().second;
      return {};
    };
    result_ = std::thread(await_runner_result, std::move(job));
    return std::nullopt;
  }

  void send(RunnerMessage message) {
    ASSERT_TRUE(serialize_framed_message(requests_.fd(), framed(std::move(message))));
  }
  // Also ends a write to it that another thread is blocked in.
  void close_requests() {
    ::shutdown(requests_.fd(), SHUT_RDWR);
    requests_.reset();
  }
  int requests() const { return requests_.fd(); }
  // The sandbox's first process, as its spawn_ready named it.
  pid_t sandbox_pid() const { return sandbox_pid_; }

  common::Receiver<OutputChunk>& output() { return *output_; }

  // Everything until the end, standard error read beside standard output.
  Outcome finish() {
    Outcome outcome;
    std::thread errors([&] {
      while (auto chunk = errors_->recv()) outcome.errors.append(chunk->begin(), chunk->end());
    });
    while (auto chunk = output_->recv()) outcome.output.append(chunk->begin(), chunk->end());
    errors.join();
    outcome.exit_code = exit_->recv().value_or(-999);
    outcome.elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
    result_.join();
    outcome.timed_out = outcome_attribute_ == "timeout";
    return outcome;
  }

 private:
  RunnerSockets sockets_;
  int attached_ = -1;
  OwnedFd requests_;
  std::optional<common::Receiver<OutputChunk>> output_;
  std::optional<common::Receiver<OutputChunk>> errors_;
  std::optional<common::Receiver<std::int32_t>> exit_;
  std::thread result_;
  std::string outcome_attribute_;
  std::chrono::steady_clock::time_point started_;
  pid_t sandbox_pid_ = -1;
};

}  // namespace tarvo::shell_runtime::runner_test
