#include "assistant/chat/catalogue/edit_presentation_tool.hpp"

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assistant/chat/catalogue/catalogue_entry.hpp"
#include "assistant/chat/catalogue/presentation_tools.hpp"
#include "common/json/json_member.hpp"
#include "documents/presentation/edits/edit_schema.hpp"
#include "documents/presentation/edits/editable_fields.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// A zero size is how a model would hide an element instead of deleting it;
// the schema refuses it before any edit is read.
bool must_be_positive(std::string_view field) {
  return field == "size" || field == "width" || field == "height" || field == "line_spacing";
}

// `pool` may be null: every field then gets a null schema.
json edit_variant(std::string_view kind, const json* pool) {
  json properties = {
      {"slide", {{"type", "integer"}, {"minimum", 1}}},
      {"target",
       {{"anyOf", json::array({{{"type", "string"}, {"minLength", 1}}, {{"type", "integer"}, {"minimum", 1}}})},
        {"description", kEditTargetDescription}}},
      {"kind", {{"type", "string"}, {"enum", json::array({kind})}}}};
  for (std::string_view field : documents::element_editable_fields(kind).value_or(std::vector<std::string_view>{})) {
    const json* pooled = common::json_member(pool, field);
    json schema = pooled == nullptr ? json() : *pooled;
    if (must_be_positive(field)) schema["exclusiveMinimum"] = 0;
    properties[std::string(field)] = std::move(schema);
  }
  return object_schema(json::array({"slide", "target", "kind"}), std::move(properties));
}

}  // namespace

ToolDefinition edit_presentation_tool_definition() {
  // Both presentation tools run one executor: this entry keeps only the
  // handler of a create_presentation entry built for it.
  std::shared_ptr<const ToolHandler> handler = create_presentation_tool_definition().handler;

  json edits = documents::edit_presentation_parameters_schema();
  // Points into `edits`, which stays unchanged until every variant is built.
  const json* pool = common::json_member_path(edits, {"properties", "edits", "items", "properties"});
  json variants = json::array();
  for (std::string_view kind : {"geometry", "text", "image", "shape", "table", "delete"})
    variants.push_back(edit_variant(kind, pool));
  // operator[] makes a missing step, or a null one, into an object.
  edits["properties"]["edits"]["items"] = {{"anyOf", std::move(variants)}};

  return {.name = "edit_presentation",
          .description = std::string(kEditPresentationDescription),
          .parameters = object_schema(json::array({"path", "presentation"}), {{"path", {{"type", "string"}}},
                                                                              {"overwrite", {{"type", "boolean"}}},
                                                                              {"presentation", std::move(edits)}}),
          .handler = std::move(handler)};
}

}  // namespace tarvo::assistant
