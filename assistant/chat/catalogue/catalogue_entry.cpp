/*
 * Builds JSON schema pieces for tool arguments and assembles a tool's entry, whose handler is
 * obtained from its name.
 */
#include "assistant/chat/catalogue/catalogue_entry.hpp"

#include <string>
#include <utility>

#include "assistant/chat/executors/tool_executors.hpp"

namespace tarvo::assistant {

// The schema is closed: a property absent from `properties` is refused, so each name in `required`
// must also be listed there.
nlohmann::json object_schema(nlohmann::json required, nlohmann::json properties) {
  return {{"type", "object"},
          {"additionalProperties", false},
          {"required", std::move(required)},
          {"properties", std::move(properties)}};
}

nlohmann::json described_property(std::string_view type, std::string_view description) {
  return {{"type", type}, {"description", description}};
}

ToolDefinition catalogue_entry(std::string_view name, std::string_view description, nlohmann::json parameters) {
  // `name` is copied into the entry and also picks the handler, so renaming a tool changes which
  // executor is asked for.
  return {.name = std::string(name),
          .description = std::string(description),
          .parameters = std::move(parameters),
          .handler = executor_handler(name)};
}

}  // namespace tarvo::assistant
