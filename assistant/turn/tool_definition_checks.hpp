#pragma once

// Questions about the tool definitions offered in a request, answered by tool
// name. The recovery rules of the tool runtime use them: narrowing the
// offered definitions to a set of names, and listing the tools that the
// request's "tool_choice" admits when the model called one it was not
// offered.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tarvo::assistant {

// The definition's "name" when a string, else its "type" when a string
// (built-in tools such as "web_search" carry only a type); none otherwise.
std::optional<std::string_view> tool_definition_name(const nlohmann::json& definition);

// True when the definition has a tool name and the set holds it (exact
// bytes, case-sensitive).
bool tool_def_in_name_set(const std::unordered_set<std::string>& names, const nlohmann::json& definition);

// Whether `tool_choice` (null when the request has none) lets the model call
// the tool `name`.
bool tool_choice_admits(const nlohmann::json& tool_choice, std::string_view name);

// Advances `next` to the definition after the next one the choice admits and
// returns that one's name; none when the definitions are exhausted. Driving
// it to the end gives the admitted names in definition order, duplicates
// included.
template <class Iterator>
std::optional<std::string> next_offered_tool_name(const nlohmann::json& tool_choice, Iterator& next, Iterator end) {
  while (next != end) {
    const nlohmann::json& definition = *next;
    ++next;
    const auto name = tool_definition_name(definition);
    if (name && tool_choice_admits(tool_choice, *name)) return std::string(*name);
  }
  return std::nullopt;
}

}  // namespace tarvo::assistant
