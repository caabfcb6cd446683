#pragma once

// Running the verified payload program: from its sealed in-memory copy, in
// a process group of its own, silently ("/S"), with the stage folder and
// the launch nonce in its environment, under a deadline after which the
// whole group is killed.

#include "runtime-stager/error.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace tarvo::runtime_stager {

inline constexpr std::chrono::milliseconds kPayloadDeadline = std::chrono::seconds(1200);
inline constexpr std::string_view kPayloadTimedOut = "component payload timed out; staged files retained";
inline constexpr std::string_view kPayloadFailed = "component payload failed";
inline constexpr std::string_view kPayloadExitLine = "DocumentRuntime component payload exited with ";

struct PayloadLaunch {
  // The program's bytes: a sealed copy that nothing can change any more.
  int program;
  // The folder the payload file lies in, its working folder.
  int working_folder;
  std::string stage_path;
  std::string nonce;
};

Result<void> run_payload(const PayloadLaunch& launch, std::chrono::milliseconds deadline = kPayloadDeadline);

}  // namespace tarvo::runtime_stager
