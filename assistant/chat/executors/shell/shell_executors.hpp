#pragma once

// The executors of the shell tools. `shell` runs one command to its end
// ("run") or starts an interactive session ("start") in the sandbox, with
// the workspace's authorised roots as the only writable folders; write_stdin
// types into a session, closes its input, terminates it or only reads what
// it printed. Both run on the turn's thread with the turn's stop token as
// the thread's sandbox context, so stopping the turn stops the command.

#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::uint64_t kShellRunTimeoutMs = 60000;
inline constexpr std::uint64_t kShellStartTimeoutMs = 1800000;
// The longest a model may ask a command to run; a longer time-out is cut to
// it, so that a runaway command cannot hold the sandbox for hours.
inline constexpr std::uint64_t kShellMaxTimeoutMs = 1800000;
inline constexpr std::uint64_t kShellDefaultYieldMs = 250;
inline constexpr std::uint64_t kShellRunStdoutChars = 8000;
inline constexpr std::uint64_t kShellRunStderrChars = 2000;
inline constexpr std::uint64_t kWriteStdinDefaultOutputChars = 10000;
inline constexpr std::uint64_t kWriteStdinMinOutputChars = 1000;
inline constexpr std::uint64_t kWriteStdinMaxOutputChars = 100000;
inline constexpr std::size_t kStdinChunkLimit = 65536;

inline constexpr std::string_view kShellNoAuthorizedRoots =
    "no authorized roots. Ask the user to add a folder under Workspaces first.";
inline constexpr std::string_view kWorkdirNotDirectoryPrefix = "workdir is not a directory: ";
inline constexpr std::string_view kUnknownShellSession = "unknown or completed shell session";
inline constexpr std::string_view kShellSessionOtherWorkspaces =
    "shell session belongs to different authorized workspaces";
inline constexpr std::string_view kShellStdinClosed = "shell session stdin is closed";
inline constexpr std::string_view kStdinChunkTooLarge = "stdin chunk exceeds 64 KiB; split it into smaller writes";
inline constexpr std::string_view kStdinQueueFull = "stdin queue is full or closed; poll before sending more";

// "run": {"exit_code", "platform", "policy", "sandbox_available", "stderr",
// "stdout"}; "start": the session's first poll. Or the first failure's text.
tl::expected<nlohmann::json, std::string> run_shell(store::Connection& connection, const nlohmann::json& arguments);

// The session's poll with "stdin_queued", or {"running": false,
// "session_id", "terminated": true} for a terminate; or the failure's text.
tl::expected<nlohmann::json, std::string> run_write_stdin(store::Connection& connection,
                                                          const nlohmann::json& arguments);

}  // namespace tarvo::assistant
