/*
 * Builds the strict JSON schema for a turn's final answer from small nested builders and installs
 * it in a request body under text.format. The two narrowings then edit that installed copy in
 * place, so they belong after answer_contract_schema, which replaces the whole format. Separately,
 * a failed answer check is turned into repair text when its error has the expected prefix.
 */
#include "assistant/answer/answer_contract.hpp"

#include <string_view>

#include "assistant/answer/ui_spec_schema.hpp"
#include "assistant/offer/strict_schema.hpp"
#include "assistant/instructions/instruction_texts.hpp"
#include "assistant/records/answer_records.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// The member `name` of `parent` as an object: a parent that is not an object
// becomes an empty one, and a missing or non-object member an empty object.
json& object_member(json& parent, std::string_view name) {
  if (!parent.is_object()) parent = json::object();
  json& member = parent[std::string(name)];
  if (!member.is_object()) member = json::object();
  return member;
}

json string_enum(std::string_view value) { return json::array({std::string(value)}); }

// Takes the kind name at index 0, while web_reference_schema takes index 1: reordering
// kReferenceKindNames would swap the tags of the two forms. As in the other object forms here,
// every property is also listed as required and extras are refused, so a new property must be
// added in both places.
json file_reference_schema() {
  return {
      {"type", "object"},
      {"required", json::array({"kind", "file_id", "path"})},
      {"additionalProperties", false},
      {"properties",
       {
           {"kind", {{"type", "string"}, {"enum", string_enum(documents::kReferenceKindNames[0])}}},
           {"file_id", {{"type", "integer"}, {"minimum", 1}}},
           {"path",
            {{"type", "string"},
             {"minLength", 1},
             {"pattern", kFileReferencePathPattern},
             {"description", kFileReferencePathDescription}}},
       }},
  };
}

json web_reference_schema() {
  return {
      {"type", "object"},
      {"required", json::array({"kind", "label", "url"})},
      {"additionalProperties", false},
      {"properties",
       {
           {"kind", {{"type", "string"}, {"enum", string_enum(documents::kReferenceKindNames[1])}}},
           {"label", {{"type", "string"}, {"minLength", 1}}},
           {"url",
            {{"type", "string"}, {"pattern", kWebReferenceUrlPattern}, {"description", kWebReferenceUrlDescription}}},
       }},
  };
}

json part_schema() {
  // Filled from the same name table as the enum's other users would read, so a name added there is
  // offered here too.
  json break_values = json::array();
  for (std::string_view name : documents::kBreakKindNames) break_values.push_back(std::string(name));
  return {
      {"type", "object"},
      {"required", json::array({"content", "references", "break_after"})},
      {"additionalProperties", false},
      {"properties",
       {
           {"content",
            {{"type", "string"}, {"pattern", kAnswerContentPattern}, {"description", kAnswerContentDescription}}},
           {"references",
            {{"type", "array"},
             {"items", {{"anyOf", json::array({file_reference_schema(), web_reference_schema()})}}},
             {"description", kAnswerReferencesDescription}}},
           {"break_after",
            {{"type", "string"}, {"enum", std::move(break_values)}, {"description", kAnswerBreakAfterDescription}}},
       }},
  };
}

json envelope_schema() {
  // The order matters: null is alternative 0 and the UI spec alternative 1, and
  // narrow_answer_schema_to_visual picks the spec by that index.
  json visual = {
      {"description", kAnswerVisualDescription},
      {"anyOf", json::array({json{{"type", "null"}}, ui_schema_to_strict(ui_spec_schema())})},
  };
  return {
      {"type", "object"},
      {"required", json::array({"answer", "visual"})},
      {"additionalProperties", false},
      {"properties",
       {
           {"answer", {{"type", "array"}, {"items", part_schema()}}},
           {"visual", std::move(visual)},
       }},
  };
}

// text.format.schema.properties of the body, created where missing.
json& schema_properties(json& body) {
  // Reads from the inside out, and each step replaces a non-object on the way, so the result can
  // be written to even when no contract was installed.
  return object_member(object_member(object_member(object_member(body, "text"), "format"), "schema"), "properties");
}

}  // namespace

void answer_contract_schema(json& body) {
  // The same for every request, and a few hundred nodes made from the UI
  // schema's text: built once, copied into each body.
  static const json format = {
      {"type", "json_schema"},
      {"name", kAnswerFormatName},
      {"strict", true},
      {"schema", envelope_schema()},
  };
  // Other members of `text` are kept. The body gets its own copy, so later narrowing does not
  // alter the shared static form.
  object_member(body, "text")["format"] = format;
}

void narrow_answer_schema_to_layout(json& body, const std::optional<std::string>& chat_layout) {
  // The comparison is exact: "Simple" or an empty string leaves the visual alone.
  if (!chat_layout || *chat_layout != kSimpleLayoutValue) return;
  schema_properties(body)["visual"] = json{{"type", "null"}};
}

void narrow_answer_schema_to_visual(json& body) {
  json& properties = schema_properties(body);
  // "answer" stays required, so the only value that fits is an empty array.
  object_member(properties, "answer")["maxItems"] = 0;
  // Without both alternatives there is no UI spec schema to keep; writing
  // anything else in its place would leave a schema the backend rejects.
  const auto visual = properties.find("visual");
  // After the layout narrowing the visual is {"type": "null"}, which has no "anyOf", so the checks
  // below return and leave it alone.
  if (visual == properties.end() || !visual->is_object()) return;
  const auto alternatives = visual->find("anyOf");
  if (alternatives == visual->end() || !alternatives->is_array() || alternatives->size() < 2) return;
  // Copied out first because the alternative lives inside the value about to be overwritten. The
  // description beside "anyOf" goes away with it.
  json ui_spec = (*alternatives)[1];
  *visual = std::move(ui_spec);
}

std::optional<std::string> answer_contract_error_text(std::string_view error) {
  // Matches from the first byte and by case, so an empty error, or the phrase further in, gives no
  // repair text.
  if (!error.starts_with(kUntypedLinkErrorPrefix)) return std::nullopt;
  std::string text;
  text.reserve(kAnswerContractRepairLead.size() + error.size() + kAnswerContractRepairTail.size());
  text.append(kAnswerContractRepairLead).append(error).append(kAnswerContractRepairTail);
  return text;
}

}  // namespace tarvo::assistant
