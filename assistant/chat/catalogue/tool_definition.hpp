#pragma once

// One entry of the tool catalogue: what the model is told about a tool and
// the code that runs its calls.

#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <functional>
#include <memory>
#include <string>

namespace tarvo::assistant {

// Runs one call against the store connection of the call (the turn's own,
// or a parallel worker's read-only one) with the call's arguments; the
// output for the model, or the failure text.
using ToolHandler = std::function<tl::expected<nlohmann::json, std::string>(store::Connection&, nlohmann::json)>;

struct ToolDefinition {
  std::string name;
  std::string description;
  // The JSON schema of the arguments as the tool's definition function built
  // it; requests carry its strict form (tool_definitions_json).
  nlohmann::json parameters;
  // Shared: one entry may take over another's handler, and copies of an
  // entry share it.
  std::shared_ptr<const ToolHandler> handler{};
  // The request form (tool_definitions_json) made once when the catalogue
  // was built, shared by every copy. It stands for the entry only while
  // `description` is the one it was made from; `parameters` are never
  // changed once an entry is built.
  std::shared_ptr<const nlohmann::json> request_form{};
};

}  // namespace tarvo::assistant
