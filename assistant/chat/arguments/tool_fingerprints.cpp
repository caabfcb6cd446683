/*
 * Derives comparable strings from tool calls and reads success or failure out of results. The
 * fingerprints share one format, a name followed by a hash of some JSON, and differ in how much of
 * the call they hash. The result side looks for known signs of failure and otherwise assumes
 * success. All functions work on their inputs alone and keep no state.
 */
#include "assistant/chat/arguments/tool_fingerprints.hpp"

#include <array>
#include <cstdint>
#include <limits>

#include "common/text/ascii.hpp"
#include "common/json/json_member.hpp"
#include "common/json/json_writer.hpp"
#include "common/crypto/sha256.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// The last plain component, "/" and a backslash both separating (the model writes
// Windows paths as often as POSIX ones); empty and "." components are
// passed over, and a final ".." names no file.
std::string_view file_name_of(std::string_view path) {
  // Each turn cuts one component off the end, so the loop finishes. For "docs/a.pdf/./" it passes
  // over "" and ".", then returns "a.pdf" as a view into the caller's text.
  while (!path.empty()) {
    const auto separator = path.find_last_of("/\\");
    const std::string_view last = separator == std::string_view::npos ? path : path.substr(separator + 1);
    path = separator == std::string_view::npos ? std::string_view{} : path.substr(0, separator);
    if (last.empty() || last == ".") continue;
    return last == ".." ? std::string_view{} : last;
  }
  return {};
}

bool names_pdf_file(const json& arguments) {
  const std::string* path = common::json_string_member(arguments, "path");
  if (path == nullptr) return false;
  const std::string_view name = file_name_of(*path);
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension, so ".pdf" is no PDF while "a.b.PDF" is.
  if (dot == std::string_view::npos || dot == 0) return false;
  return common::ascii_iequals(name.substr(dot + 1), "pdf");
}

bool is_signed_64(const json& value) {
  // Unsigned goes first because is_number_integer is also true for unsigned values;
  // 9223372036854775808 would otherwise pass and not fit.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max();
  return value.is_number_integer();
}

// A missing or non-boolean member matches neither true nor false.
bool member_is(const json& result, std::string_view key, bool expected) {
  const json* found = common::json_member(result, key);
  return found != nullptr && found->is_boolean() && found->get<bool>() == expected;
}

bool reports_error(const json& result) {
  const json* error = common::json_member(result, "error");
  if (error == nullptr || error->is_null()) return false;
  if (error->is_boolean()) return error->get<bool>();
  if (error->is_string()) return !error->get_ref<const std::string&>().empty();
  // Numbers, arrays and objects count as an error whatever they hold, even 0 or {}.
  return true;
}

}  // namespace

// nlohmann::json keeps object members sorted by key, so calls that differ only in member order
// hash alike.
std::string tool_call_fingerprint(std::string_view name, const json& value) {
  std::string fingerprint(name);
  fingerprint += ':';
  fingerprint += common::sha256_hex(common::write_json(value));
  return fingerprint;
}

std::string download_source_fingerprint(std::string_view name, const json& arguments) {
  const json* url = common::json_member(arguments, "url");
  // Of the path only the PDF question counts: one URL saved to "a.pdf" and to "b.PDF" gives the
  // same fingerprint, "a.html" another. A missing URL is hashed like null.
  const json source = json::array({url == nullptr ? json(nullptr) : *url, names_pdf_file(arguments)});
  return tool_call_fingerprint(std::string(name) + ":source", source);
}

std::optional<std::string> recovery_target_key(std::string_view name, const json& arguments) {
  if (name == "browser") {
    const std::string* tab = common::json_string_member(arguments, "tab_id");
    if (tab == nullptr) return std::nullopt;
    const json* instance = common::json_member(arguments, "browser_instance");
    // The instance is written as JSON, which keeps 1 and "1" apart; without one the key reads
    // "browser:null:" plus the tab.
    return "browser:" + common::write_json(instance == nullptr ? json(nullptr) : *instance) + ":" + *tab;
  }
  // The path wins over a file_id and is used as written, so two spellings of one file give two
  // keys.
  if (const std::string* path = common::json_string_member(arguments, "path")) return "file:" + *path;
  const json* file_id = common::json_member(arguments, "file_id");
  if (file_id != nullptr && is_signed_64(*file_id)) return "document:" + file_id->dump();
  return std::nullopt;
}

json invalid_tool_arguments_error(std::string message) {
  // The nonempty "error" text makes tool_receipt_status read this result as failed.
  return {{"code", kInvalidToolArgumentsCode}, {"effect_state", "none"}, {"error", std::move(message)}};
}

bool tool_receipt_status(const json& result) {
  static constexpr std::array<std::string_view, 8> kFailingStatuses = {
      "error", "failed", "cancelled", "timed_out", "uv_missing", "interrupted", "render_failed", "failed_static_audit"};
  if (!result.is_object()) return true;
  if (reports_error(result)) return false;
  if (member_is(result, "ok", false) || member_is(result, "success", false)) return false;
  if (member_is(result, "isError", true) || member_is(result, "verified", false)) return false;
  // The range test comes before the conversion; an exit code given as a string or a fraction is
  // ignored.
  if (const json* exit_code = common::json_member(result, "exit_code");
      exit_code != nullptr && is_signed_64(*exit_code) && exit_code->get<std::int64_t>() != 0) {
    return false;
  }
  if (const std::string* completion = common::json_string_member(common::json_member(result, "receipt"), "completion");
      completion != nullptr && *completion == "failed") {
    return false;
  }
  if (const std::string* status = common::json_string_member(result, "status")) {
    // Exact matches only: an unlisted status such as "running" does not fail the result.
    for (std::string_view failing : kFailingStatuses) {
      if (*status == failing) return false;
    }
  }
  return true;
}

std::string_view result_status_kind(const json& item) {
  const std::string* status = common::json_string_member(item, "status");
  if (status == nullptr) return "unknown";
  if (*status == "completed") return "completed";
  if (*status == "failed" || *status == "incomplete" || *status == "cancelled") return "failed";
  return "unknown";
}

json web_search_outcome(const json& item) {
  const json* action = common::json_member(item, "action");
  // The action is copied, so its own members stay in the outcome beside the ones set below, which
  // overwrite equal names.
  json outcome = action != nullptr && action->is_object() ? *action : json::object();
  const std::string_view kind = result_status_kind(item);
  outcome["status"] = kind;
  if (kind == "failed") {
    outcome["ok"] = false;
    outcome["error_code"] = "request_failed";
  } else if (kind == "completed") {
    outcome["ok"] = true;
  } else {
    // No "ok" is set here, since neither success nor failure is known.
    outcome["outcome"] = "unconfirmed";
  }
  return outcome;
}

}  // namespace tarvo::assistant
