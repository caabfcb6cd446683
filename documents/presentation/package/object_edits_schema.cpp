/*
 * Builds the argument schema as one nested JSON value: the schema of a single edit is put together
 * first, takes its crop member from the shared crop schema, and is then moved into the array's
 * item slot in the outer object. No state is kept between calls.
 */
#include "documents/presentation/package/object_edits_schema.hpp"

#include "documents/presentation/model/value_schemas.hpp"

namespace tarvo::documents {

nlohmann::json edit_presentation_objects_schema() {
  using nlohmann::json;
  const json string = {{"type", "string"}};
  const json number = {{"type", "number"}};
  // x and y have no lower bound, so negative positions pass, while width and height start at 0. An
  // item with just the two required members also fits this schema.
  json edit = {{"type", "object"},
               {"additionalProperties", false},
               {"required", json::array({"part", "object_id"})},
               {"properties",
                {{"part", {{"type", "string"}, {"description", kObjectEditPartDescription}}},
                 {"object_id", {{"type", "string"}, {"description", kObjectEditObjectIdDescription}}},
                 {"x", number},
                 {"y", number},
                 {"width", {{"type", "number"}, {"minimum", 0}}},
                 {"height", {{"type", "number"}, {"minimum", 0}}},
                 {"rotation", {{"type", "number"}, {"minimum", -360}, {"maximum", 360}}},
                 {"alt", string}}}};
  edit["properties"]["crop"] = crop_schema_json();
  // The cap of 100 items equals kObjectEditsMax in object_edits.hpp; the two have to change
  // together.
  return {{"type", "object"},
          {"additionalProperties", false},
          {"required", json::array({"source", "path", "fingerprint", "edits"})},
          {"properties",
           {{"source", string},
            {"path", string},
            {"overwrite", {{"type", "boolean"}}},
            {"fingerprint", {{"type", "string"}, {"description", kObjectEditsFingerprintDescription}}},
            {"edits", {{"type", "array"}, {"minItems", 1}, {"maxItems", 100}, {"items", std::move(edit)}}}}}};
}

}  // namespace tarvo::documents
