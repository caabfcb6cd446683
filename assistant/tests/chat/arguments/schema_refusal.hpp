#pragma once

// Lets tables of tool-argument cases state the checker's verdict by its
// path and reason alone, without the frame every refusal shares.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "assistant/chat/arguments/tool_argument_checks.hpp"

namespace tarvo::assistant {

// "" when `arguments` satisfy the tool's schema; else the refusal without
// "Tool arguments invalid at " and ". No tool was executed" (whole, should
// the frame ever differ, so the case fails visibly).
inline std::string schema_refusal(const ToolDefinition& tool, std::string_view arguments) {
  const auto checked = validate_tool_call_arguments(tool, nlohmann::json::parse(arguments));
  if (checked) return {};
  constexpr std::string_view kHead = "Tool arguments invalid at ";
  constexpr std::string_view kTail = ". No tool was executed";
  const std::string& text = checked.error();
  if (text.size() < kHead.size() + kTail.size() || !text.starts_with(kHead) || !text.ends_with(kTail)) return text;
  return text.substr(kHead.size(), text.size() - kHead.size() - kTail.size());
}

}  // namespace tarvo::assistant
