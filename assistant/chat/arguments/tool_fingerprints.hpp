#pragma once

// Small judgements on tool calls and their results that the turn and its
// recovery rules share: the identity of a call (to spot a repeat), the
// source a download reads, the target a failing call worked on, the result
// the model gets for refused arguments, whether a result reports success,
// and the outcome of a web search the model service ran itself.
//
//   if (seen.contains(tool_call_fingerprint(name, walk_argument_schema(arguments, schema)))) ...

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kInvalidToolArgumentsCode = "invalid_tool_arguments";

// `name` + ":" + the SHA-256 (64 lower-case hex digits) of the value's
// compact JSON text, object keys in byte order. Equal values give equal
// fingerprints however their text was laid out; 1 and 1.0 differ.
std::string tool_call_fingerprint(std::string_view name, const nlohmann::json& value);

// The fingerprint, under `name` + ":source", of [url, path names a PDF]: two
// downloads of one source compare equal whatever file they write to, unless
// one of them saves a report (a .pdf file name in any letter case).
std::string download_source_fingerprint(std::string_view name, const nlohmann::json& arguments);

// The target a call works on: "browser:" + browser_instance as compact JSON
// + ":" + tab_id for the browser; otherwise "file:" + path, else
// "document:" + file_id; none without one.
std::optional<std::string> recovery_target_key(std::string_view name, const nlohmann::json& arguments);

// {"code": "invalid_tool_arguments", "effect_state": "none", "error": message}
nlohmann::json invalid_tool_arguments_error(std::string message);

// False when the result reports a failure in one of the ways tools do: a
// non-empty error, ok/success/verified false, isError true, a non-zero
// integer exit_code, receipt.completion "failed", or a failing status word.
// Anything else, also a result that is not an object, is a success.
bool tool_receipt_status(const nlohmann::json& result);

// "completed", "failed" (failed, incomplete, cancelled) or "unknown", from
// an output item's status.
std::string_view result_status_kind(const nlohmann::json& item);

// The members of a web_search_call item's action with its outcome laid
// over them: "status" (the status kind) and ok/error_code or outcome.
nlohmann::json web_search_outcome(const nlohmann::json& item);

}  // namespace tarvo::assistant
