#pragma once

// One cua_repl cell on the conversation's kernel: the execute frame, each
// host request checked against the kernel's authorised and to-be-observed
// applications and answered through the host callback, and the done frame
// turned into the tool's output with its host activity and trusted failure
// facts. The cell is bounded by its size, by 120 s of its own time (host
// requests do not count) and by the turn's stop; any failure that leaves
// the kernel in doubt discards it.

#include "cua/client/kernel/kernel_host.hpp"
#include "cua/client/outcomes/host_outcomes.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tarvo::cua_client {

inline constexpr std::size_t kCuaCellLimit = 131'072;
inline constexpr std::chrono::milliseconds kCellPoll{10};

inline constexpr std::string_view kKernelStopped = "CUA kernel stopped; create a new kernel";
inline constexpr std::string_view kCellTooLarge = "CUA cell exceeds 128 KiB";
inline constexpr std::string_view kExecutionIdsExhausted = "CUA execution ID exhausted";
inline constexpr std::string_view kExecutionCancelled = "CUA execution cancelled";
inline constexpr std::string_view kCancelledKernelDiscarded = "CUA execution cancelled; kernel discarded";
inline constexpr std::string_view kTimedOutKernelDiscarded = "CUA execution timed out; kernel discarded";
inline constexpr std::string_view kRuntimeDisconnected = "CUA runtime disconnected";
inline constexpr std::string_view kUnexpectedProtocolMessage = "Unexpected CUA protocol message";
inline constexpr std::string_view kKernelFailed = "CUA kernel failed";
inline constexpr std::string_view kInvalidOutputEnvelope = "Invalid CUA output envelope";
inline constexpr std::string_view kCancelledAfterHostCall =
    "CUA execution cancelled after host call; delivery may have occurred";
inline constexpr std::string_view kUnsupportedHostRequest = "Unsupported CUA host request";
inline constexpr std::string_view kCanonicalPathRequired = "Canonical app path required";
inline constexpr std::string_view kAppNotAuthorized = "App must be resolved and authorized first";
inline constexpr std::string_view kReobserveFirst =
    "Observe this same app with getAXState()/getState() after the previous action error. Its effect may already "
    "have happened; input was not replayed.";
inline constexpr std::string_view kNoCanonicalPath = "Host did not return a canonical app path";

using CuaHostCall = std::function<CuaOutcome(std::string_view method, nlohmann::json params)>;

tl::expected<nlohmann::json, std::string> execute_cua_cell(CuaKernelHost& kernel, std::string_view code,
                                                           const std::atomic<bool>& cancel,
                                                           const CuaHostCall& host_call);

}  // namespace tarvo::cua_client
