#pragma once

// One shell command for the sandbox, the policy it runs under, and the error
// of every step between the request and the command's result.
//
//   SandboxCommandRequest request{.program = "/bin/sh", .args = {"-c", line},
//                                 .cwd = root, .policy = WorkspaceWrite{{root}, false, true}};
//   auto output = run_sandboxed_command(std::move(request));
//   if (!output) return tl::unexpected(output.error().message());

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace tarvo::sandbox {

// Everything writable, network on: never run (the launch refuses it).
struct DangerFullAccess {};
// The whole system readable, nothing writable, no network.
struct ReadOnly {};
// The whole system readable; `writable_roots` (and the sandbox's temporary
// folder when `writable_temp_dir`) writable; network when `network_access`.
struct WorkspaceWrite {
  std::vector<std::filesystem::path> writable_roots;
  bool network_access = false;
  bool writable_temp_dir = false;
  // Folders the command reads where it would not see them otherwise (inside
  // the user's home, which it sees empty): a tool's own program folder.
  std::vector<std::filesystem::path> readable_roots = {};
};
using SandboxPolicy = std::variant<DangerFullAccess, ReadOnly, WorkspaceWrite>;

// "danger-full-access", "read-only" or "workspace-write(<n> roots, net=on|off)".
std::string describe_sandbox_policy(const SandboxPolicy& policy);

struct SandboxCommandRequest {
  // The command's first word and the words after it.
  std::string program;
  std::vector<std::string> args;
  // Required by the launch.
  std::optional<std::filesystem::path> cwd;
  SandboxPolicy policy = ReadOnly{};
  // Read by the watchdog; none never times out.
  std::optional<std::chrono::nanoseconds> timeout;
  // Variables the command gets on top of the inherited ones.
  std::map<std::string, std::string> env;
  // The chat turn's stop token; the command ends when a stop is requested.
  std::optional<std::stop_token> cancel;
};

enum class SandboxErrorKind { Setup, Execution, TimedOut, Unsupported, Cancelled };

class SandboxError {
 public:
  static SandboxError setup(std::string message);
  // A failed system call: the system's text for `error_number`.
  static SandboxError execution(int error_number);
  // A failure of the kind the system would report, worded by the caller
  // ("Shell sandbox paths must be valid UTF-8").
  static SandboxError execution_text(std::string text);
  static SandboxError timed_out(std::chrono::nanoseconds after);
  static SandboxError unsupported();
  static SandboxError cancelled();

  SandboxErrorKind kind() const { return kind_; }
  // The setup message or the execution text; empty for the other kinds.
  const std::string& detail() const { return detail_; }
  // The errno of execution(); 0 otherwise.
  int error_number() const { return error_number_; }

  // "sandbox setup: <message>", "execution: <text>", "command timed out
  // after <duration>", "sandbox not available on this platform" or "command
  // cancelled".
  std::string message() const;

 private:
  SandboxError(SandboxErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  SandboxErrorKind kind_;
  std::string detail_;
  int error_number_ = 0;
  std::chrono::nanoseconds duration_{0};
};

// A duration as the launcher's messages print it: "20s", "1.5s", "250ms",
// "1.5ms", "40µs", "7ns"; trailing zeros of the fraction are left out.
std::string short_duration_text(std::chrono::nanoseconds duration);

}  // namespace tarvo::sandbox
