/*
 * Builds the JSON Schema fragments for a crop and a colour, taking their descriptions and the
 * colour pattern from the header's constants.
 */
#include "documents/presentation/model/value_schemas.hpp"

namespace tarvo::documents {

// Each edge is bounded alone; the limit on opposing sums is only worded in the description, so
// left 0.6 with right 0.6 satisfies this schema.
nlohmann::json crop_schema_json() {
  // Integer bounds: 0 and 1 serialise as written, never as 0.0 and 1.0.
  const nlohmann::json edge = {{"type", "number"}, {"minimum", 0}, {"exclusiveMaximum", 1}};
  return {{"type", "object"},
          {"additionalProperties", false},
          {"required", nlohmann::json::array({"left", "top", "right", "bottom"})},
          {"properties", {{"left", edge}, {"top", edge}, {"right", edge}, {"bottom", edge}}},
          {"description", kCropSchemaDescription}};
}

nlohmann::json color_schema_json() {
  return {{"type", "string"}, {"pattern", kColorSchemaPattern}, {"description", kColorSchemaDescription}};
}

}  // namespace tarvo::documents
