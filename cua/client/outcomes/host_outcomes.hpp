#pragma once

// What a computer-use service answer proves before the cell sees it: whether
// the call counts as verified, the ledger entries of requested actions,
// their outcomes and observations, and the strict checks of literal-unit
// receipts and indexed verifications. A reply that fails a check reaches the
// cell only as an error text saying what stays unverified.

#include "cua/client/outcomes/execution_ledger.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <array>
#include <string>
#include <string_view>

namespace tarvo::cua_client {

inline constexpr std::string_view kInvalidLiteralReceipt =
    "Invalid literal unit receipt; delivery and task completion are unverified";
inline constexpr std::string_view kInvalidIndexedVerification =
    "Invalid or unavailable native indexed verification; completion is unverified";

using CuaOutcome = tl::expected<nlohmann::json, std::string>;

// The host requests a cell may make; any other name is refused.
inline constexpr std::array<std::string_view, 18> kCuaHostMethods = {
    "listApps", "resolveApp", "presentApp", "getAppState", "expectAppState", "verifyIndexedState",
    "prepareLiteralUnit", "cancelLiteralUnit", "executeLiteralUnit", "click", "drag", "scroll",
    "pressKey", "typeText", "paste", "setValue", "selectText", "performSecondaryAction"};

// False for an error; for executeLiteralUnit true only with state "verified".
bool cua_output_is_verified(const CuaOutcome& result, std::string_view method);

// False only when the result's verification has status "failed".
bool cua_verification_not_failed(const nlohmann::json& result);

void record_action_requested(ExecutionLedger& ledger, const std::string& app);
void record_action_outcome(ExecutionLedger& ledger, const std::string& app, std::string_view method, bool verified);
void record_observation_failed(ExecutionLedger& ledger, const std::string& app);
void record_observation_succeeded(ExecutionLedger& ledger, const std::string& app);

tl::expected<void, std::string> validate_literal_receipt(std::string_view method, const nlohmann::json& params,
                                                         const nlohmann::json& reply);

// A copy of the reply's verification when it keeps every rule.
tl::expected<nlohmann::json, std::string> validate_indexed_verification(const nlohmann::json& reply,
                                                                        const nlohmann::json& params,
                                                                        bool service_present);

}  // namespace tarvo::cua_client
