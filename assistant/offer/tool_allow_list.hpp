#pragma once

// The allow-list of a turn's requests: the tools a capability route lets the
// model call. No list means every offered tool may be called.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::assistant {

// True when there is no list or `name` is in it (exact bytes).
bool tool_allowed(std::string_view name, const std::optional<std::vector<std::string>>& allowed_tools);

}  // namespace tarvo::assistant
