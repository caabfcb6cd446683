#include "cua/client/outcomes/native_diagnostics.hpp"

#include "common/text/unicode.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::cua_client {
namespace {

using nlohmann::json;

constexpr std::size_t kFreshnessTextLimit = 65536;
constexpr std::size_t kFreshnessRestLimit = 385;
constexpr std::size_t kCheckSegmentLimit = 768;
constexpr std::string_view kFreshnessMarker = "native_freshness ";
constexpr std::string_view kCheckMarker = "native_check ";
constexpr std::string_view kUnrecognized = "unrecognized";

constexpr std::array<std::string_view, 6> kFreshnessFields = {"cause",        "invalidation_seq", "observed_seq",
                                                              "observation_age_ms", "event_age_ms", "input_seq"};
constexpr std::array<std::string_view, 7> kCauses = {"none",     "input",          "layout",
                                                     "destroy",  "explicit",       "observer_reset",
                                                     "unknown_notification"};
constexpr std::array<std::string_view, 8> kLayoutA = {"phase",  "stage", "depth",      "attr",
                                                      "source", "class", "role_state", "subrole_state"};
constexpr std::array<std::string_view, 9> kLayoutB = {"phase", "stage",  "class",      "depth",        "origin",
                                                      "attr",  "source", "role_state", "subrole_state"};

constexpr std::array<std::string_view, 107> kVocabulary = {
    "expected_identifier", "missing_expected", "unknown_identity", "unrepresentable", "native_focused_window",
    "native_top_level", "native_modal", "AXTopLevelUIElement", "AXModal", "type_invalid", "not_read_by_design",
    "classification", "success_null_pointer", "decode_failed", "null_pointer", "cfnull", "required_role_absent",
    "unavailable", "focused_ui_element", "focused_window_fallback", "non_string", "empty_string", "unknown_role",
    "lookup", "pre_action", "pre_dispatch", "live_chain", "live_chain_pid", "live_chain_geometry",
    "live_chain_parent", "live_focus_chain", "live_focus_pid", "live_focus_role", "live_focus_parent",
    "live_chain_security", "target_enabled", "observed_node", "live_focus_window", "live_focus", "process_stamp",
    "window_scope", "identity", "action_capability", "none", "AXRole", "AXSubrole", "AXParent", "AXEnabled",
    "AXFocusedUIElement", "AXFocusedWindow", "predicate", "single", "batch_call", "batch_result", "batch_axvalue",
    "batch_slot", "fallback", "not_reported", "unknown", "absent", "unknown_type", "protected", "unusable", "known",
    "cycle", "mismatch", "unknown_or_invalid", "unknown_or_invalid_type", "depth_budget", "disabled", "known_true",
    "enabled_unknown", "chain_missing", "root_missing", "changed_during_validation", "guard_missing", "not_current",
    "modal_type_unknown", "menu_not_current_or_modal", "observed_unknown", "live_unknown", "changed",
    "changed_during_identity_read", "not_available", "unknown_response", "null_array", "slot_count_mismatch",
    "failure", "illegal_argument", "invalid_element", "invalid_observer", "cannot_complete", "attribute_unsupported",
    "action_unsupported", "notification_unsupported", "not_implemented", "notification_already_registered",
    "notification_not_registered", "api_disabled", "no_value", "parameterized_attribute_unsupported",
    "not_enough_precision", "unknown_error", "null_value", "unsupported_type", "generation_mismatch",
    "invalid_chain"};

template <std::size_t N>
bool among(std::string_view word, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

bool ascii_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

std::vector<std::string_view> split_ascii_space(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && ascii_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !ascii_space(text[i])) ++i;
    if (i > start) tokens.push_back(text.substr(start, i - start));
  }
  return tokens;
}

// The value after "<name>=" when the token's first "=" follows the name.
std::optional<std::string_view> field_value(std::string_view token, std::string_view name) {
  const std::size_t equals = token.find('=');
  if (equals != name.size() || !token.starts_with(name)) return std::nullopt;
  return token.substr(equals + 1);
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<json> sequence_value(std::string_view value) {
  if (value == "none") return json(nullptr);
  if (value.size() > 20 || !all_digits(value)) return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return json(number);
}

bool depth_recognised(std::string_view value) {
  if (value == "none") return true;
  std::string_view digits = value;
  if (digits.starts_with("+")) digits.remove_prefix(1);
  if (!all_digits(digits)) return false;
  std::uint16_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  return error == std::errc() && end == digits.data() + digits.size() && number <= 256;
}

}  // namespace

std::optional<json> native_freshness_json(std::string_view text) {
  if (text.empty() || text.size() > kFreshnessTextLimit) return std::nullopt;
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  const std::size_t marker = line.find(kFreshnessMarker);
  if (marker == std::string_view::npos || (marker > 0 && line[marker - 1] != ' ')) return std::nullopt;
  const std::string_view rest = line.substr(marker + kFreshnessMarker.size());
  if (rest.size() >= kFreshnessRestLimit) return std::nullopt;
  const std::vector<std::string_view> tokens = split_ascii_space(rest);
  if (tokens.size() != kFreshnessFields.size()) return std::nullopt;
  json record = json::object();
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const auto value = field_value(tokens[i], kFreshnessFields[i]);
    if (!value) return std::nullopt;
    if (i == 0) {
      if (!among(*value, kCauses)) return std::nullopt;
      record["cause"] = std::string(*value);
      continue;
    }
    auto number = sequence_value(*value);
    if (!number) return std::nullopt;
    record[std::string(kFreshnessFields[i])] = std::move(*number);
  }
  record["semantics"] = "last_event_metadata_not_root_cause";
  return record;
}

std::optional<json> parse_native_check_failure(std::string_view text) {
  const std::size_t marker = text.find(kCheckMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  std::string_view segment = text.substr(marker + kCheckMarker.size());
  segment = segment.substr(0, segment.find(kCheckMarker));
  segment = segment.substr(0, segment.find(';'));
  if (segment.size() > kCheckSegmentLimit) return std::nullopt;
  const std::vector<std::string_view> tokens = common::split_white_space(segment);
  if (tokens.size() < 3) return std::nullopt;
  const bool layout_b = tokens[2].size() >= 6 && tokens[2].starts_with("class=");
  const std::span<const std::string_view> names = layout_b ? std::span<const std::string_view>(kLayoutB)
                                                            : std::span<const std::string_view>(kLayoutA);
  if (tokens.size() != names.size()) return std::nullopt;
  json record = json::object();
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const auto value = field_value(tokens[i], names[i]);
    if (!value) return std::nullopt;
    const bool recognised = names[i] == "depth" ? depth_recognised(*value) : among(*value, kVocabulary);
    record[std::string(names[i])] = recognised ? std::string(*value) : std::string(kUnrecognized);
  }
  return record;
}

}  // namespace tarvo::cua_client
