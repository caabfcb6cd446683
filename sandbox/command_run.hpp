#pragma once

// One shell command run to its end in the sandbox: its exit code and its
// output (at most 8 MiB of each stream), or why it failed, timed out or was
// cancelled.

#include "sandbox/command_request.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::sandbox {

inline constexpr std::size_t kCaptureLimit = 8 * 1024 * 1024;

enum class SandboxPlatform : std::uint8_t { Seatbelt = 0, Bwrap = 1, WindowsRestrictedToken = 2, Unsandboxed = 3 };
std::string_view sandbox_platform_name(SandboxPlatform platform);

struct SandboxCommandOutput {
  std::string stdout_bytes;
  std::string stderr_bytes;
  // Bytes beyond kCaptureLimit that were read and not kept.
  std::uint64_t stdout_dropped = 0;
  std::uint64_t stderr_dropped = 0;
  std::string policy;
  std::int32_t exit_code = 0;
  SandboxPlatform platform = SandboxPlatform::Bwrap;
};

// Blocks until the command has ended; a non-zero exit code is a result.
tl::expected<SandboxCommandOutput, SandboxError> run_sandboxed_command(SandboxCommandRequest request);

}  // namespace tarvo::sandbox
