#pragma once

// The pieces every catalogue entry is built from: the closed argument object
// and an entry whose handler forwards calls to the tool's executor. Shared so
// that each tool group spells only its own names, texts and properties.

#include <string_view>

#include <nlohmann/json.hpp>

#include "assistant/offer/tool_definition.hpp"

namespace tarvo::assistant {

// {"type":"object","additionalProperties":false,"required":...,"properties":...}
nlohmann::json object_schema(nlohmann::json required, nlohmann::json properties);

// {"type":type,"description":description}
nlohmann::json described_property(std::string_view type, std::string_view description);

ToolDefinition catalogue_entry(std::string_view name, std::string_view description, nlohmann::json parameters);

}  // namespace tarvo::assistant
