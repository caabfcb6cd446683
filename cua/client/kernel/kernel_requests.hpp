#pragma once

// One host request of a computer-use cell, as the desktop program answers
// it: resolve the application through the service, have the user approve
// it, insist on the canonical path, pass the observation and confirmation
// gates, forward the request, check and record the answer, and report
// progress to the activity panel. Every refusal is a text the cell throws.
//
//   auto reply = handle_cua_kernel_request(context, "click", {{"app", path}, {"elementIndex", 3}});

#include "cua/client/outcomes/host_outcomes.hpp"
#include "cua/client/turn/call_context.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::cua_client {

inline constexpr std::string_view kUnsupportedMethod = "Unsupported CUA method: ";
inline constexpr std::string_view kMissingApp = "CUA request is missing app";
inline constexpr std::string_view kInvalidAppIdentity = "Invalid native app identity: ";
inline constexpr std::string_view kUseCanonicalPath = "Use the canonical app path returned by cua.getApp";
inline constexpr std::string_view kLiteralServiceUnavailable = "Native literal unit service unavailable";
inline constexpr std::string_view kExpectSelectorObject = "expect requires a selector object";
inline constexpr std::string_view kExpectSelectorFields = "expect requires nonempty observed automationId, name or role fields";
inline constexpr std::string_view kExpectExpectedFields = "expect requires expected fields";
inline constexpr std::string_view kExpectExactValues = "expect requires exact name/value strings or enabled boolean";
// The longest image edge the service is asked for.
inline constexpr std::uint32_t kCuaImageLongEdge = 1280;

CuaOutcome handle_cua_kernel_request(CuaCallContext& context, std::string_view method, nlohmann::json params);

// The one road to the service: started on first use with the turn's stop as
// its cancel flag; when it dies (or the turn stops) the client is dropped,
// nothing counts as observed any more, and every application that had
// input is stale again.
CuaOutcome call_cua_service(CuaCallContext& context, std::string_view method, const nlohmann::json& params);

}  // namespace tarvo::cua_client
