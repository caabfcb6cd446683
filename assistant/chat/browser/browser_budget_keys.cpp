#include "assistant/chat/browser/browser_budget_keys.hpp"

#include "common/text/ascii.hpp"
#include "common/json/json_member.hpp"
#include "common/json/json_writer.hpp"
#include "common/crypto/sha256.hpp"
#include "common/url/url.hpp"
#include "common/text/unicode.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 8> kPassiveActions = {
    "ping", "wait", "hello", "observe", "list_tabs", "screenshot", "wait_for_load", "download_status"};

constexpr std::array<std::string_view, 8> kObservedElementFields = {"role",     "name", "text", "value",
                                                                    "checked",  "disabled", "rect", "href"};

// The members that, beside action, provider, browser instance and tab, tell
// one call of an action from another.
struct ActionKeyMembers {
  std::string_view action;
  std::vector<std::string_view> members;
};

const std::vector<ActionKeyMembers>& action_key_members() {
  static const std::vector<ActionKeyMembers> table = {
      {"click", {"element_id", "frame_id", "locator"}},
      {"hover", {"element_id", "frame_id", "locator"}},
      {"type", {"element_id", "frame_id", "locator", "text"}},
      {"drag", {"element_id", "frame_id", "locator", "to_element_id", "files"}},
      {"check", {"element_id", "frame_id", "locator", "checked"}},
      {"select_option", {"element_id", "frame_id", "locator", "value"}},
      {"upload", {"element_id", "frame_id", "locator", "files"}},
      {"press", {"key"}},
      {"scroll", {"delta_y"}},
      {"wait", {"text", "locator"}},
      {"dialog", {"accept", "text"}},
      {"observe", {"text_offset", "cursor", "include_ax", "max_tokens", "since_observation"}},
      {"screenshot", {"text_offset", "cursor", "include_ax", "max_tokens", "since_observation"}},
      {"open_tab", {"url"}},
      {"navigate", {"url"}},
      {"download", {"url"}},
      {"download_status", {"download_id"}},
  };
  return table;
}

void copy_present(const json& from, std::string_view name, json& to) {
  if (const json* member = common::json_member(from, name); member != nullptr && !member->is_null()) {
    to[std::string(name)] = *member;
  }
}

// Text members whose empty value is meaningful (typing or setting "").
bool keeps_empty_text(std::string_view key) { return key == "value" || key == "text"; }

std::string collapse_white_space(std::string_view text) {
  std::string collapsed;
  for (std::string_view piece : common::split_white_space(text)) {
    if (!collapsed.empty()) collapsed += ' ';
    collapsed += piece;
  }
  return collapsed;
}

json normalize_locator(const json& locator) {
  if (!locator.is_object()) return locator;
  json normalized = json::object();
  for (const auto& [key, member] : locator.items()) {
    if (member.is_string()) {
      std::string text = key == "selector" ? common::trim_white_space(member.get_ref<const std::string&>())
                                           : collapse_white_space(member.get_ref<const std::string&>());
      if (key == "role") text = common::ascii_lower(text);
      if (!text.empty()) normalized[key] = std::move(text);
    } else if (key == "exact") {
      if (member == true) normalized[key] = true;
    } else if (!member.is_null()) {
      normalized[key] = member;
    }
  }
  const json* action = common::json_member(normalized, "action");
  if (action != nullptr && *action == "open_tab") {
    normalized.erase("tab_id");
    if (!normalized.contains("url")) normalized["url"] = "about:blank";
  } else if (normalized.contains("element_id")) {
    // Kept only when non-empty: the element names the target by itself.
    normalized.erase("locator");
  }
  return normalized;
}

json member_or_null(const json& object, std::string_view name) {
  const json* member = common::json_member(object, name);
  return member == nullptr ? json(nullptr) : *member;
}

}  // namespace

bool is_passive_browser_action(std::string_view action) {
  return std::find(kPassiveActions.begin(), kPassiveActions.end(), action) != kPassiveActions.end();
}

json normalize_browser_budget_args(const json& arguments) {
  if (!arguments.is_object()) return arguments;
  json normalized = json::object();
  for (const auto& [key, member] : arguments.items()) {
    if (key == "locator") {
      json locator = normalize_locator(member);
      if (!(locator.is_object() && locator.empty())) normalized[key] = std::move(locator);
    } else if (key == "element_id" && member.is_string()) {
      std::string element = common::trim_white_space(member.get_ref<const std::string&>());
      if (!element.empty()) normalized[key] = std::move(element);
    } else if (member.is_string() && member.get_ref<const std::string&>().empty() && !keeps_empty_text(key)) {
      continue;
    } else {
      normalized[key] = member;
    }
  }
  const json* action = common::json_member(normalized, "action");
  if (action != nullptr && *action == "open_tab") {
    normalized.erase("tab_id");
    if (!normalized.contains("url")) normalized["url"] = "about:blank";
  } else if (normalized.contains("element_id")) {
    // Kept only when non-empty: the element names the target by itself.
    normalized.erase("locator");
  }
  return normalized;
}

std::string value_digest_hex(const json& value) { return common::sha256_hex(common::write_json(value)); }

std::string browser_budget_key(const json& arguments) {
  const json normalized = normalize_browser_budget_args(arguments);
  json key = json::object();
  for (std::string_view name : {"action", "provider", "browser_instance", "tab_id"}) copy_present(normalized, name, key);
  if (const std::string* action = common::json_string_member(normalized, "action")) {
    for (const auto& entry : action_key_members()) {
      if (entry.action != *action) continue;
      for (std::string_view name : entry.members) copy_present(normalized, name, key);
    }
  }
  return value_digest_hex(key);
}

std::string browser_target_digest(const json& arguments) {
  const json normalized = normalize_browser_budget_args(arguments);
  return value_digest_hex(json::array({member_or_null(normalized, "provider"),
                                       member_or_null(normalized, "browser_instance"),
                                       member_or_null(normalized, "tab_id")}));
}

std::string browser_observation_digest(const json& outcome) {
  json elements = nullptr;
  if (const json* listed = common::json_member(outcome, "elements"); listed != nullptr && listed->is_array()) {
    elements = json::array();
    for (const json& element : *listed) {
      json kept = json::object();
      for (std::string_view field : kObservedElementFields) {
        if (const json* value = common::json_member(element, field); value != nullptr) {
          kept[std::string(field)] = *value;
        }
      }
      elements.push_back(std::move(kept));
    }
  }
  const json* tab = common::json_member(outcome, "tab");
  const json no_tab;
  return value_digest_hex(json{{"text", member_or_null(outcome, "text")},
                               {"url", member_or_null(tab == nullptr ? no_tab : *tab, "url")},
                               {"title", member_or_null(tab == nullptr ? no_tab : *tab, "title")},
                               {"ready_state", member_or_null(outcome, "ready_state")},
                               {"elements", std::move(elements)},
                               {"data_url", member_or_null(outcome, "data_url")}});
}

}  // namespace tarvo::assistant
