/*
 * Builds the deck's JSON schema from the inside out as plain nlohmann::json values. Small helpers
 * make the closed objects, enums and arrays; element_field maps one field name to its schema, and
 * element_alternative gathers a kind's fields into a closed object. The entry point lists the
 * kinds in a table, turns each into one anyOf alternative, and wraps those in the slide object and
 * then the deck object. No state is kept between calls.
 */
#include "documents/presentation/model/presentation_spec_schema.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "documents/presentation/model/value_schemas.hpp"

namespace tarvo::documents {
namespace {

using nlohmann::json;

json closed_object(json required, json properties) {
  return {{"type", "object"},
          {"additionalProperties", false},
          {"required", std::move(required)},
          {"properties", std::move(properties)}};
}

json leaf(std::string_view type) { return {{"type", type}}; }

json one_of(std::initializer_list<std::string_view> names) {
  // Starting from an explicit array keeps an empty list as [] instead of null.
  json list = json::array();
  for (std::string_view name : names) list.push_back(name);
  return {{"type", "string"}, {"enum", std::move(list)}};
}

json list_of(json items) { return {{"type", "array"}, {"items", std::move(items)}}; }

json chart_schema() {
  const json series =
      closed_object(json::array({"name", "values"}),
                    {{"name", leaf("string")}, {"values", list_of(leaf("number"))}, {"color", color_schema_json()}});
  // Nothing here ties the number of values in a series to the number of categories.
  return closed_object(json::array({"kind", "categories", "series"}),
                       {{"kind", one_of({"column", "bar", "line", "pie"})},
                        {"title", leaf("string")},
                        {"categories", list_of(leaf("string"))},
                        {"series", list_of(series)},
                        {"value_format", leaf("string")},
                        {"color", color_schema_json()}});
}

// Every element field has one schema, whichever kinds carry it.
json element_field(std::string_view name) {
  // Names are tested in turn, and whatever matches nothing ends up as a colour. A new field that
  // is not a colour needs its own branch, and a misspelled name in the kinds table gets a colour
  // schema with no error.
  if (name == "x" || name == "y" || name == "width" || name == "height" || name == "size" || name == "line_spacing" ||
      name == "stroke_width")
    return leaf("number");
  if (name == "text") return {{"type", "string"}, {"description", kSpecTextDescription}};
  if (name == "font" || name == "path" || name == "alt") return leaf("string");
  if (name == "bold" || name == "italic") return leaf("boolean");
  if (name == "align") return one_of({"left", "center", "right"});
  if (name == "vertical_align") return one_of({"top", "middle", "bottom"});
  if (name == "fit") return one_of({"contain", "cover"});
  if (name == "crop") return crop_schema_json();
  if (name == "rows") return list_of(list_of(leaf("string")));
  if (name == "column_widths") return list_of(leaf("number"));
  if (name == "chart") return chart_schema();
  // shape_xml translates these same names through kPresets and draws a name it does not find as a
  // rectangle, so a shape added here needs an entry there too.
  if (name == "shape")
    return one_of(
        {"rect", "round_rect", "ellipse", "line", "arrow", "right_arrow", "down_arrow", "left_arrow", "up_arrow"});
  // color, header_fill, body_fill, header_color, fill, stroke
  return color_schema_json();
}

// One row of the kinds table. A name in required must also be in fields: the object is closed, so
// a required name without a property could not be satisfied.
struct ElementKind {
  std::string_view name;
  std::vector<std::string_view> fields;    // after x, y, width, height
  std::vector<std::string_view> required;  // after type, x, y, width, height
};

// The single-name enum on type ties a value to one alternative. An object of type "image" must
// have type, x, y, width, height, path and alt, may have fit and crop, and is refused if it has
// rows.
json element_alternative(const ElementKind& kind) {
  json properties = {{"type", one_of({kind.name})}};
  json required = json::array({"type", "x", "y", "width", "height"});
  for (std::string_view field : {"x", "y", "width", "height"}) properties[std::string(field)] = element_field(field);
  for (std::string_view field : kind.fields) properties[std::string(field)] = element_field(field);
  for (std::string_view field : kind.required) required.push_back(field);
  return closed_object(std::move(required), std::move(properties));
}

}  // namespace

nlohmann::json presentation_spec_schema_json() {
  // Row order here is the order of the anyOf alternatives, and it matches the variant order that
  // element_xml switches on.
  const ElementKind kinds[] = {
      {"text",
       {"text", "font", "size", "color", "bold", "italic", "align", "vertical_align", "line_spacing"},
       {"text"}},
      {"image", {"path", "alt", "fit", "crop"}, {"path", "alt"}},
      {"table", {"rows", "column_widths", "header_fill", "body_fill", "header_color", "size", "color"}, {"rows"}},
      {"chart", {"chart"}, {"chart"}},
      {"shape", {"shape", "fill", "stroke", "stroke_width"}, {"shape"}},
  };
  json alternatives = json::array();
  for (const ElementKind& kind : kinds) alternatives.push_back(element_alternative(kind));

  const json slide =
      closed_object(json::array({"elements"}), {{"notes", leaf("string")},
                                                {"sources", list_of(leaf("string"))},
                                                {"background", color_schema_json()},
                                                {"elements", list_of({{"anyOf", std::move(alternatives)}})}});
  return closed_object(json::array({"title", "slides"}), {{"title", leaf("string")},
                                                          {"width", leaf("number")},
                                                          {"height", leaf("number")},
                                                          {"font", leaf("string")},
                                                          {"background", color_schema_json()},
                                                          {"slides", list_of(slide)}});
}

}  // namespace tarvo::documents
