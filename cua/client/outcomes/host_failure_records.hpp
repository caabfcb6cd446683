#pragma once

// The host failures of one cell that are facts about the desktop, not errors
// of the cell's code: real user input interrupted an observation or
// invalidated an action's observation, or an application was not found. At
// the end of the cell the script's claim that one of them stopped the cell
// becomes a checked host_failure record, or is removed.

#include "cua/client/outcomes/host_outcomes.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarvo::cua_client {

inline constexpr std::size_t kHostFailureTableLimit = 128;
inline constexpr std::size_t kHostFailureMessageLimit = 4096;
inline constexpr std::uint64_t kLargestScriptInteger = 9007199254740991;

inline constexpr std::string_view kCaptureInterrupted =
    "invalid computer-use action: Real user input interrupted capture; obtain fresh app state";
inline constexpr std::string_view kObservationInvalidated =
    "Real user input interrupted the observation; obtain fresh app state before further actions";
inline constexpr std::string_view kInvalidActionPrefix = "invalid computer-use action: ";
inline constexpr std::string_view kInvalidAppPrefix = "Invalid app: ";

struct HostFailureRecord {
  std::string kind;
  std::string method;
  std::string message;
};

using HostFailureTable = std::unordered_map<std::uint64_t, HostFailureRecord>;

// Records the reply of request `id` when it is a recognised native failure.
void cua_action_observation_error(HostFailureTable& table, std::uint64_t id, std::string_view method,
                                  const CuaOutcome& reply);

// Keeps the envelope's host_failure only as this program writes it, for the
// recorded failure the envelope's error names; removes every other claim.
void cua_host_failure_id(const HostFailureTable& table, nlohmann::json& envelope);

}  // namespace tarvo::cua_client
