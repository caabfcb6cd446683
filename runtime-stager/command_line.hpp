#pragma once

// The stager's command line: one operation per run, options at fixed
// places, the manifest loaded and the root resolved before the operation is
// chosen; exit code 0 on success, 10 for a mismatch, 20 with one error line.

#include <span>
#include <string>
#include <string_view>

namespace tarvo::runtime_stager {

inline constexpr int kExitDone = 0;
inline constexpr int kExitMismatch = 10;
inline constexpr int kExitFailed = 20;

inline constexpr std::string_view kErrorLinePrefix = "DocumentRuntime component: ";
inline constexpr std::string_view kStagePolicy = "production-pinned";

inline constexpr std::string_view kInvalidArguments = "invalid component command arguments";
inline constexpr std::string_view kInvalidDigestEncoding = "invalid digest encoding";
inline constexpr std::string_view kInvalidPinnedDigest = "invalid pinned manifest digest";
inline constexpr std::string_view kInvalidPayloadArguments = "invalid stage payload arguments";
inline constexpr std::string_view kInvalidPayloadDigestEncoding = "invalid payload digest encoding";
inline constexpr std::string_view kUnknownOperation = "unknown operation";

// The arguments after the program's name; writes what the run prints.
int run_stager(std::span<const std::string> arguments);

}  // namespace tarvo::runtime_stager
