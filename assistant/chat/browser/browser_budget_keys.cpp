#include "assistant/chat/browser/browser_budget_keys.hpp"

#include "common/text/ascii.hpp"
#include "common/json/json_member.hpp"
#include "common/json/json_writer.hpp"
#include "common/crypto/sha256.hpp"
#include "common/url/url.hpp"
#include "common/text/unicode.hpp"

#include <algorithm>
#include <array>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 8> kPassiveActions = {
    "ping", "wait", "hello", "observe", "list_tabs", "screenshot", "wait_for_load", "download_status"};

constexpr std::array<std::string_view, 7> kObservedElementFields = {"role",     "name", "value", "checked",
                                                                    "disabled", "rect", "href"};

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
  return normalized;
}

std::string value_digest_hex(const json& value) { return common::sha256_hex(common::write_json(value)); }

std::string browser_budget_key(const json& arguments) {
  const json normalized = normalize_browser_budget_args(arguments);
  return value_digest_hex(json::array({member_or_null(normalized, "provider"),
                                       member_or_null(normalized, "browser_instance"),
                                       member_or_null(normalized, "tab_id"), member_or_null(normalized, "element_id"),
                                       member_or_null(normalized, "locator"), member_or_null(normalized, "action")}));
}

std::string browser_target_digest(const json& arguments) {
  const json normalized = normalize_browser_budget_args(arguments);
  return value_digest_hex(json::array({member_or_null(normalized, "provider"),
                                       member_or_null(normalized, "browser_instance"),
                                       member_or_null(normalized, "tab_id")}));
}

std::string browser_observation_digest(const json& outcome) {
  json elements = json::array();
  if (const json* listed = common::json_member(outcome, "elements"); listed != nullptr && listed->is_array()) {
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
  return value_digest_hex(
      json{{"elements", std::move(elements)}, {"ready_state", member_or_null(outcome, "ready_state")}});
}

bool is_plain_https_url(std::string_view text) {
  const auto url = common::Url::parse(text);
  return url && url->scheme() == "https" && url->host() && !url->host()->empty() && url->username().empty() &&
         url->password().empty();
}

}  // namespace tarvo::assistant
