#pragma once

// What a failed computer-use cell says about itself, reduced to facts the
// desktop program can trust. The kernel runs model-written code, so its own
// diagnostic is only believed in the two fixed shapes below, and the count
// of host calls always comes from the program's own activity record; a host
// failure is only recognised in the exact record the program writes.
//
//   if (auto kind = classify_cua_host_failure(output); kind && *kind == "app_not_found") ...

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::cua_client {

// {"schema": 1, "kind", "phase", "line", "column", "host_calls"} for a cell
// that did not parse ("syntax_error" in phase "evaluation") or held no code
// ("no_executable_code" in phase "preflight", never with host calls). Line
// and column are kept when integers from 1 to 1,000,000, else null;
// host_calls is the output's host_activity count. None for anything else.
std::optional<nlohmann::json> cua_execution_diagnostic(const nlohmann::json& output);

inline constexpr std::string_view kCuaNoExecutableCodeMessage = "CUA cell contains no executable code";
inline constexpr std::string_view kCuaSyntaxErrorMessage = "CUA JavaScript syntax error; source omitted";
inline constexpr std::string_view kCuaSyntaxErrorAfterHostCallsMessage =
    "CUA JavaScript syntax error; source omitted. Earlier host calls may have taken effect; observe affected state "
    "before any new input. Never replay this cell.";

// The failure text shown for a diagnostic of cua_execution_diagnostic: the
// no-code text, or the syntax-error text, warning of earlier host calls when
// `host_calls` is a whole number above 0.
std::string cua_failure_message(const nlohmann::json& diagnostic);

// Rewrites a failed cell's result in place: a trusted diagnostic replaces
// the kernel's own (with its fixed message as `error` and its `code`); an
// untrusted one is removed. Everything else is left as it is.
void sanitize_cua_cell_failure(nlohmann::json& result);

// "app_not_found", "observation_interrupted" or
// "action_observation_invalidated" when the output has a string error and a
// host_failure of exactly {schema 1, provenance "native_host", kind, method}
// whose kind and method form one of the recognised pairs; none otherwise.
std::optional<std::string> classify_cua_host_failure(const nlohmann::json& output);

// True only when the cell made no host call (by its trusted diagnostic) and
// host_activity counts 0 attempted actions and 0 attempted inputs, both
// integers.
bool cua_failure_had_no_effect(const nlohmann::json& output);

}  // namespace tarvo::cua_client
