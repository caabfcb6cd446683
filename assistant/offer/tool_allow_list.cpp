/*
 * Answers whether a turn may call a tool; a list that is present but empty allows none.
 */
#include "assistant/offer/tool_allow_list.hpp"

#include <algorithm>

namespace tarvo::assistant {

bool tool_allowed(std::string_view name, const std::optional<std::vector<std::string>>& allowed_tools) {
  return !allowed_tools || std::find(allowed_tools->begin(), allowed_tools->end(), name) != allowed_tools->end();
}

}  // namespace tarvo::assistant
