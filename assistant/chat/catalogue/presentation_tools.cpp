/*
 * Builds the tool definitions for writing, listing and editing slide decks. Each function pairs a
 * description from the header with a parameter schema and hands both to catalogue_entry. The large
 * deck and edit schemas come from the documents module, so a change to their fields is made there,
 * while the small argument lists are written out here.
 */
#include "assistant/chat/catalogue/presentation_tools.hpp"

#include "assistant/chat/catalogue/catalogue_entry.hpp"
#include "documents/presentation/compact/compact_pages_schema.hpp"
#include "documents/presentation/model/presentation_spec_schema.hpp"
#include "documents/presentation/package/object_edits_schema.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// Built during static initialisation, so inspect_presentation_tool_definition must not be called
// from another source file's static initialiser.
const json kString = {{"type", "string"}};

}  // namespace

ToolDefinition create_presentation_tool_definition() {
  // reuse_draft is not forced to true here: its description demands it and
  // the executor acts on the value.
  json reuse_draft = object_schema(json::array({"reuse_draft"}),
                                   {{"reuse_draft", described_property("boolean", kReuseDraftDescription)}});
  // The draft object is moved in as the last alternative and must not be read after this line.
  json forms = json::array({documents::compact_presentation_schema(), documents::presentation_spec_schema_json(), std::move(reuse_draft)});
  return catalogue_entry(
      "create_presentation", kCreatePresentationDescription,
      object_schema(json::array({"path", "presentation"}),
                    {{"path", described_property("string", "Destination .pptx in an authorized root.")},
                     {"overwrite", {{"type", "boolean"}}},
                     {"presentation", {{"anyOf", std::move(forms)}}}}));
}

ToolDefinition inspect_presentation_tool_definition() {
  // Only path is required. A limit of 1 or 100 fits the schema, while 0 and 101 do not.
  return catalogue_entry(
      "inspect_presentation", kInspectPresentationDescription,
      object_schema(json::array({"path"}), {{"path", kString},
                                            {"part", kString},
                                            {"offset", {{"type", "integer"}, {"minimum", 0}}},
                                            {"limit", {{"type", "integer"}, {"minimum", 1}, {"maximum", 100}}}}));
}

ToolDefinition edit_presentation_objects_tool_definition() {
  return catalogue_entry("edit_presentation_objects", kEditPresentationObjectsDescription,
                         documents::edit_presentation_objects_schema());
}

}  // namespace tarvo::assistant
