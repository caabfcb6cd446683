#pragma once

// The JSON form of the runner messages: the compact body this side writes
// (members in declaration order, optional members as null, no white space),
// the reader that accepts what the other side may send (members in any
// order, unknown members ignored, records also as arrays), and the one-line
// diagnostic form that error messages print.

#include "common/json/json_errors.hpp"
#include "shell-runtime/records/runner_message.hpp"

#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace tarvo::shell_runtime {

inline constexpr std::string_view kPathNotUtf8 = "path contains invalid UTF-8 characters";

// The wire names, in the kinds' order.
inline constexpr std::string_view kRunnerMessageTypes[] = {
    "spawn_request", "spawn_ready", "output", "stdin", "close_stdin", "resize", "exit", "error", "terminate",
    "look_over", "looked_over"};

// Fails only with kPathNotUtf8 (a path of a spawn request).
tl::expected<std::string, std::string> serialize_framed_body(const FramedMessage& message);

tl::expected<FramedMessage, common::JsonError> deserialize_framed_message(std::string_view body);

// `Exit { payload: ExitPayload { exit_code: 3, timed_out: false } }`.
std::string describe_runner_message(const RunnerMessage& message);
// `ReadSpawnRequest`, `SpawnChild`, `WriteSpawnReady`.
std::string describe_error_stage(ErrorStage stage);
std::string_view error_stage_name(ErrorStage stage);
std::string_view output_stream_name(OutputStream stream);

}  // namespace tarvo::shell_runtime
