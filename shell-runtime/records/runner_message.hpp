#pragma once

// The messages between the runner and the command runner: the envelope
// (a version, a kind, the kind's payload) and the eleven kinds with their
// payload records, as values. runner_message_codec.hpp turns them into JSON
// and back; the frames around them are the runner's I/O (runner_io/).

#include "platform/files/absolute_path.hpp"
#include "protocol/permission_profile.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarvo::shell_runtime {

// Every message this side writes carries it.
inline constexpr std::uint8_t kRunnerProtocolVersion = 6;

enum class OutputStream { kStdout, kStderr };
enum class ErrorStage { kReadSpawnRequest, kSpawnChild, kWriteSpawnReady };

struct SpawnRequest {
  std::vector<std::string> command;
  std::filesystem::path cwd;
  std::map<std::string, std::string> env;
  protocol::TaggedPermissionProfile permission_profile;
  std::vector<platform::AbsolutePathBuf> workspace_roots;
  std::filesystem::path parvi_home;
  std::filesystem::path real_parvi_home;
  std::vector<std::string> cap_sids;
  std::optional<std::string> network_proxy_restricting_sid;
  std::optional<std::uint64_t> timeout_ms;
  bool tty = false;
  bool stdin_open = false;
  std::optional<std::string> private_desktop_name;
  bool operator==(const SpawnRequest&) const = default;
};

struct SpawnReady {
  std::uint32_t process_id = 0;
  bool operator==(const SpawnReady&) const = default;
};
struct OutputPayload {
  std::string data_b64;
  OutputStream stream = OutputStream::kStdout;
  bool operator==(const OutputPayload&) const = default;
};
struct StdinPayload {
  std::string data_b64;
  bool operator==(const StdinPayload&) const = default;
};
struct EmptyPayload {
  bool operator==(const EmptyPayload&) const = default;
};
struct ResizePayload {
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
  bool operator==(const ResizePayload&) const = default;
};
struct ExitPayload {
  std::int32_t exit_code = 0;
  bool timed_out = false;
  bool operator==(const ExitPayload&) const = default;
};
struct ErrorPayload {
  std::string message;
  ErrorStage stage = ErrorStage::kReadSpawnRequest;
  std::optional<std::uint32_t> windows_error_code;
  bool operator==(const ErrorPayload&) const = default;
};

// The kinds that carry an empty payload, told apart by type.
struct CloseStdin {
  bool operator==(const CloseStdin&) const = default;
};
struct Terminate {
  bool operator==(const Terminate&) const = default;
};
// An exchange with a long-running session is over: the command runner looks
// over the write roots (the repository guard's walk) and answers
// LookedOver when it took nothing; what it took ends the command instead.
struct LookOver {
  bool operator==(const LookOver&) const = default;
};
struct LookedOver {
  bool operator==(const LookedOver&) const = default;
};

// The union's order is the kinds' index on the wire.
using RunnerMessage = std::variant<std::shared_ptr<const SpawnRequest>, SpawnReady, OutputPayload, StdinPayload,
                                   CloseStdin, ResizePayload, ExitPayload, ErrorPayload, Terminate, LookOver,
                                   LookedOver>;

struct FramedMessage {
  std::uint8_t version = kRunnerProtocolVersion;
  RunnerMessage message;
};

// The message with this side's version.
FramedMessage framed(RunnerMessage message);

}  // namespace tarvo::shell_runtime
