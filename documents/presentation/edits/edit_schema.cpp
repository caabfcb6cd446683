/*
 * Builds the JSON schema for the edits form of a presentation call. string_enum and field_pool
 * make the small field schemas, and edit_presentation_parameters_schema joins them with the
 * element schema taken from the specification of a whole deck. Nothing is cached or shared between
 * calls: the result is put together from fresh values and returned to the caller.
 */
#include "documents/presentation/edits/edit_schema.hpp"

#include <initializer_list>
#include <string_view>

#include "common/json/json_member.hpp"
#include "documents/presentation/model/presentation_spec_schema.hpp"
#include "documents/presentation/model/value_schemas.hpp"

namespace tarvo::documents {
namespace {

using nlohmann::json;

json string_enum(std::initializer_list<std::string_view> names) {
  json list = json::array();
  for (std::string_view name : names) list.push_back(name);
  return {{"type", "string"}, {"enum", std::move(list)}};
}

// The 25 names here are the ones edit_patch writes in edits_apply.cpp, and the lists of
// element_editable_fields draw on the same set. A new field has to be added in all three places,
// or it will be offered but refused, or accepted but never offered.
json field_pool() {
  const json number = {{"type", "number"}};
  const json string = {{"type", "string"}};
  const json boolean = {{"type", "boolean"}};
  json pool = json::object();
  for (const char* name : {"x", "y", "width", "height", "size", "line_spacing", "stroke_width"}) pool[name] = number;
  pool["text"] = {{"type", "string"}, {"description", kEditTextDescription}};
  pool["column_widths"] = {{"type", "array"}, {"items", number}};
  pool["font"] = string;
  pool["alt"] = string;
  for (const char* name : {"color", "fill", "stroke", "header_fill", "body_fill", "header_color"})
    pool[name] = color_schema_json();
  pool["bold"] = boolean;
  pool["italic"] = boolean;
  pool["align"] = string_enum({"left", "center", "right"});
  pool["vertical_align"] = string_enum({"top", "middle", "bottom"});
  pool["path"] = {{"type", "string"}, {"description", kEditPathDescription}};
  pool["fit"] = string_enum({"contain", "cover"});
  pool["shape"] = string_enum(
      {"rect", "round_rect", "ellipse", "line", "arrow", "right_arrow", "down_arrow", "left_arrow", "up_arrow"});
  pool["crop"] = crop_schema_json();
  return pool;
}

}  // namespace

nlohmann::json edit_presentation_parameters_schema() {
  // Appended elements take the new deck's own element schema, so both
  // roads to a new element accept the same values.
  const json spec = presentation_spec_schema_json();
  // Points into `spec`, so the element schema is copied out below before `spec` goes away.
  const json* found =
      common::json_member_path(spec, {"properties", "slides", "items", "properties", "elements", "items"});
  json element = found == nullptr ? json() : *found;
  const json group = {
      {"type", "object"},
      {"additionalProperties", false},
      {"required", json::array({"slide", "elements"})},
      {"properties",
       {{"slide", {{"type", "integer"}, {"minimum", 1}}},
        {"elements", {{"type", "array"}, {"minItems", 1}, {"maxItems", 100}, {"items", std::move(element)}}}}}};
  // json::array() is spelled out because bare braces would not give an empty array.
  return {{"type", "object"},
          {"additionalProperties", false},
          {"required", json::array()},
          {"properties",
           {{"edits", {{"type", "array"}, {"items", {{"type", "object"}, {"properties", field_pool()}}}}},
            {"append_elements", {{"type", "array"}, {"items", group}}}}}};
}

}  // namespace tarvo::documents
