#pragma once

// A launch payload (UTF-8 text, in practice a JSON document) carried in
// numbered environment variables, for payloads longer than a command line
// holds: the writer cuts it into chunks for a child's environment, the
// reader reassembles and checks it from this process's own environment.
// The reader takes the environment as the program saw it at start; nothing
// here writes to the process environment.

#include <tl/expected.hpp>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::shell_runtime {

inline constexpr std::string_view kLaunchChunkPrefix = "PARVI_SANDBOX_LAUNCH_";
inline constexpr std::string_view kLaunchChunkCount = "PARVI_SANDBOX_LAUNCH_COUNT";
inline constexpr std::string_view kLaunchPayloadBytes = "PARVI_SANDBOX_LAUNCH_BYTES";
inline constexpr std::string_view kLaunchPayloadEnvArgument = "--launch-payload-env";
inline constexpr size_t kMaxLaunchPayload = 16777216;
inline constexpr size_t kMaxLaunchChunk = 16384;
inline constexpr size_t kMaxLaunchChunks = 1025;

// Whether a variable belongs to the transport: its name begins with the
// prefix, ASCII letters compared without regard to case.
bool is_launch_chunk_var(std::string_view name);

// The prefix in upper case followed by the rest of the name as written; the
// count and length variables in their exact spelling.
tl::expected<std::string, std::string> canonical_launch_chunk_key(std::string_view name);

// Cuts `payload` (UTF-8 without NUL) into the chunk variables and puts them
// into `env` (first removing every transport variable it holds). On
// failure `env` is unchanged.
tl::expected<void, std::string> split_launch_payload_env(std::string_view payload,
                                                         std::map<std::string, std::string>& env);

// The payload from "NAME=value" entries, in the order the system lists them.
tl::expected<std::string, std::string> read_launch_payload_env(const std::vector<std::string>& environment);

// The process environment as it was when the program started, read once
// (the first call must come before any thread could change it), and the
// names of its transport variables, which no child may inherit.
const std::vector<std::string>& startup_environment();
std::vector<std::string> startup_launch_chunk_names();

}  // namespace tarvo::shell_runtime
