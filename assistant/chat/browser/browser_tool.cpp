/*
 * Builds the browser tool's entry: its name, description, argument schema and handler. The schema
 * is put together from small helpers that each return a fresh JSON value, with the list of actions
 * taken from the bridge. It fixes argument types and ranges but not which further arguments an
 * action needs. The handler is made from the owner key and the executor obtained for "browser", so
 * calls run with that key.
 */
#include "assistant/chat/browser/browser_tool.hpp"

#include <utility>

#include "assistant/chat/catalogue/catalogue_entry.hpp"
#include "browser/bridge/desktop_methods.hpp"

namespace tarvo::assistant {

using nlohmann::json;

namespace {

// The JSON library reads a list of two-item lists that each begin with a string as an object, so
// the double braces give {"type": "string"} and not an array.
json typed(std::string_view type) { return {{"type", type}}; }

json bounded_integer(std::optional<int> minimum, std::optional<int> maximum) {
  json property = typed("integer");
  // The test is for presence, not value: a minimum of 0 is still written, so (0, std::nullopt)
  // gives {"type": "integer", "minimum": 0}.
  if (minimum) property["minimum"] = *minimum;
  if (maximum) property["maximum"] = *maximum;
  return property;
}

json locator_schema() {
  // object_schema would add a required list; without one, {} fits this schema, while an unknown
  // key does not.
  json locator = typed("object");
  locator["additionalProperties"] = false;
  locator["properties"] = {{"role", typed("string")},
                           {"name", typed("string")},
                           {"text", typed("string")},
                           {"selector", typed("string")},
                           {"exact", typed("boolean")}};
  return locator;
}

json expect_schema() {
  json field = typed("string");
  field["enum"] = json::array({"exists", "name", "text", "value", "checked", "attribute"});
  json expect = typed("array");
  expect["maxItems"] = 16;
  // Field and value are required, but attribute is not, even when field is "attribute". A value
  // may be null but not an array or an object.
  expect["items"] = object_schema(json::array({"field", "value"}),
                                  {{"field", std::move(field)},
                                   {"attribute", typed("string")},
                                   {"value", {{"type", json::array({"string", "number", "boolean", "null"})}}}});
  return expect;
}

json browser_parameters() {
  json action = typed("string");
  // Starting from an array keeps the enum an array even with no actions to add.
  action["enum"] = json::array();
  for (const std::string_view name : browser::kBrowserToolActions) action["enum"].push_back(name);
  json provider = described_property("string",
                                     "Use auto unless the user named a browser. chrome or edge is strict: never "
                                     "silently switch if it is unavailable. Existing tab/instance IDs stay bound to "
                                     "their original browser.");
  // resolve_browser_provider compares against these exact lower-case names, so both places have to
  // change together.
  provider["enum"] = json::array({"auto", "chrome", "edge"});
  json files = typed("array");
  files["maxItems"] = 10;
  files["items"] = typed("string");
  // object_schema forbids unlisted properties, so a new argument for an action has to be added
  // here before the schema accepts it.
  return object_schema(json::array({"action", "provider"}), {{"action", std::move(action)},
                                                             {"provider", std::move(provider)},
                                                             {"browser_instance", typed("string")},
                                                             {"tab_id", typed("string")},
                                                             {"url", typed("string")},
                                                             {"element_id", typed("string")},
                                                             {"frame_id", typed("integer")},
                                                             {"text", typed("string")},
                                                             {"key", typed("string")},
                                                             {"value", typed("string")},
                                                             {"checked", typed("boolean")},
                                                             {"accept", typed("boolean")},
                                                             {"delta_y", typed("number")},
                                                             {"timeout_ms", bounded_integer(100, 60000)},
                                                             {"since_observation", typed("string")},
                                                             {"text_offset", bounded_integer(0, std::nullopt)},
                                                             {"max_tokens", bounded_integer(500, 16000)},
                                                             {"cursor", typed("string")},
                                                             {"include_ax", typed("boolean")},
                                                             {"locator", locator_schema()},
                                                             {"expect", expect_schema()},
                                                             {"to_element_id", typed("string")},
                                                             {"files", std::move(files)},
                                                             {"download_id", typed("integer")}});
}

}  // namespace

std::shared_ptr<const ToolHandler> browser_tool_handler(std::optional<std::string> owner_key, SessionToolExecutor run) {
  // Only an absent key is replaced; an empty string is passed on as it is.
  if (!owner_key) owner_key = std::string(kDefaultBrowserOwnerKey);
  return session_executor_handler("browser", std::move(owner_key), run);
}

ToolDefinition browser_tool_definition(std::optional<std::string> owner_key) {
  // Designated initializers must follow the order in which ToolDefinition declares its members.
  return {.name = "browser",
          .description = std::string(kBrowserDescription),
          .parameters = browser_parameters(),
          .handler = browser_tool_handler(std::move(owner_key), session_tool_executor("browser"))};
}

}  // namespace tarvo::assistant
