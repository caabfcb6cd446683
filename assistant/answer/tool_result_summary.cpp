/*
 * Shrinks a tool's output to a summary by shortening each top-level value, then puts back or adds
 * the details that matter for particular tools. The shortening runs first and the tool-specific
 * step writes over its results, so fields restored from the output appear in full. Output of
 * render_ui bypasses both steps and is returned whole.
 */
#include "assistant/answer/tool_result_summary.hpp"

#include "common/json/json_member.hpp"
#include "common/text/unicode.hpp"
#include "cua/client/outcomes/host_failure.hpp"
#include "cua/client/outcomes/native_diagnostics.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 3> kLocationTools = {"download_image", "verify_document",
                                                            "inspect_pdf_images"};
// Copied uncut for the tools in kLocationTools, since a shortened path or URL would no longer lead
// to its target.
constexpr std::array<std::string_view, 6> kLocationFields = {"path",      "qa_dir",    "source_path",
                                                             "source_url", "asset_url", "cells_in_reading_order"};
// For these tools the output's own "artifacts" value is kept whole, however many entries it has.
constexpr std::array<std::string_view, 6> kArtifactTools = {"generate_image",      "edit_office_text",
                                                            "edit_presentation",   "create_spreadsheet",
                                                            "create_presentation", "edit_presentation_objects"};

bool listed(std::string_view name, const auto& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

void add_cua_diagnostics(const json& output, json& summary) {
  // The shortened copy goes first, so the field remains only when the output is classified as a
  // host failure; it then holds the full value, or null if the output has no such member.
  if (summary.is_object()) summary.erase("host_failure");
  if (cua_client::classify_cua_host_failure(output)) {
    const json* failure = common::json_member(output, "host_failure");
    summary["host_failure"] = failure == nullptr ? json(nullptr) : *failure;
  }
  if (auto diagnostic = cua_client::cua_execution_diagnostic(output)) {
    const std::string* kind = common::json_string_member(*diagnostic, "kind");
    summary["error"] = cua_client::cua_failure_message(*diagnostic);
    summary["code"] =
        kind != nullptr && *kind == "no_executable_code" ? "no_executable_code" : "javascript_syntax_error";
    // The move comes last because kind points into the diagnostic and the message is made from it.
    summary["execution_diagnostic"] = std::move(*diagnostic);
  }
  // The native layer's own lines in the failure text, when it carries them.
  if (const std::string* error = common::json_string_member(output, "error"); error != nullptr && summary.is_object()) {
    if (auto freshness = cua_client::native_freshness_json(*error)) summary["native_freshness"] = std::move(*freshness);
    if (auto check = cua_client::parse_native_check_failure(*error)) summary["native_diagnostic"] = std::move(*check);
  }
}

void keep_location_fields(const json& output, json& summary) {
  // Past this check the output is an object, and so is the summary built from it.
  if (!output.is_object() || output.empty()) return;
  for (std::string_view field : kLocationFields) {
    if (const json* value = common::json_member(output, field); value != nullptr) summary[std::string(field)] = *value;
  }
}

// The files an apply_patch added, updated or moved to, each once, in order.
std::vector<std::string> patched_files(const json& output) {
  std::vector<std::string> files;
  const json* changes = common::json_member(output, "changes");
  if (changes == nullptr || !changes->is_array()) return files;
  for (const json& change : *changes) {
    const std::string* op = common::json_string_member(change, "op");
    if (op == nullptr) continue;
    const std::string* file = nullptr;
    if (*op == "add" || *op == "update") {
      file = common::json_string_member(change, "path");
    } else if (*op == "move") {
      file = common::json_string_member(change, "to");
    }
    if (file != nullptr && std::find(files.begin(), files.end(), *file) == files.end()) files.push_back(*file);
  }
  return files;
}

}  // namespace

// Works on one level only: a nested object, or an array within the limit, is returned unchanged
// with its long strings uncut. An array above the limit becomes a text giving its size.
json compact_json_value(const json& value) {
  if (value.is_string()) {
    return common::truncate_with_ellipsis(value.get_ref<const std::string&>(), kSummaryTextLimit);
  }
  if (value.is_array() && value.size() > kSummaryArrayLimit) return fmt::format("[{} items]", value.size());
  return value;
}

json summarize_tool_result(std::string_view tool_name, const json& output) {
  if (tool_name == "render_ui") return output;
  json summary;
  if (output.is_object()) {
    summary = json::object();
    for (const auto& [key, value] : output.items()) summary[key] = compact_json_value(value);
  } else {
    // Output that is not an object gives a summary without members, which is why the steps below
    // check is_object before they set "artifacts".
    summary = compact_json_value(output);
  }

  if (tool_name == "cua_repl") {
    add_cua_diagnostics(output, summary);
  } else if (listed(tool_name, kLocationTools)) {
    keep_location_fields(output, summary);
  } else if (tool_name == "apply_patch") {
    const std::vector<std::string> files = patched_files(output);
    // With no files to name, the key is not written, so an "artifacts" value taken over from the
    // output stays.
    if (!files.empty() && summary.is_object()) summary["artifacts"] = files;
  } else if (tool_name == "convert_file") {
    const std::string* target = common::json_string_member(output, "target");
    if (target != nullptr && summary.is_object()) summary["artifacts"] = json::array({*target});
  } else if (listed(tool_name, kArtifactTools)) {
    const json* artifacts = common::json_member(output, "artifacts");
    // Replaces the shortened copy, which for a long list would be just its item count.
    if (artifacts != nullptr && summary.is_object()) summary["artifacts"] = *artifacts;
  }
  return summary;
}

}  // namespace tarvo::assistant
