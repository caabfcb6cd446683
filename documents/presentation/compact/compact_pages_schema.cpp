/*
 * Builds the schema from the inside out: the section object goes into the page, and the page into
 * the root. Its limits and names repeat what expand_compact_presentation enforces, so a layout,
 * theme or count changed here must be changed there too.
 */
#include "documents/presentation/compact/compact_pages_schema.hpp"

namespace tarvo::documents {

nlohmann::json compact_presentation_schema() {
  using nlohmann::json;
  // In this library's brace syntax a list made up of pairs that each begin with a string becomes
  // an object, so the doubled braces are needed here.
  const json string = {{"type", "string"}};
  const json section = {{"type", "object"},
                        {"additionalProperties", false},
                        {"required", json::array({"label", "detail"})},
                        {"properties", {{"label", string}, {"detail", string}}}};
  // Stricter than the expansion, which turns missing notes or sources into null instead of
  // refusing the page.
  const json page = {{"type", "object"},
                     {"additionalProperties", false},
                     {"required", json::array({"heading", "body", "notes", "sources"})},
                     {"properties",
                      {{"heading", string},
                       {"body", {{"type", "string"}, {"description", kCompactBodyDescription}}},
                       {"layout",
                        {{"type", "string"},
                         {"enum", json::array({"cover", "photo", "comparison", "process", "statement"})},
                         {"description", kCompactLayoutDescription}}},
                       {"sections",
                        {{"type", "array"},
                         {"minItems", 2},
                         {"maxItems", 3},
                         {"items", section},
                         {"description", kCompactSectionsDescription}}},
                       {"image", string},
                       {"alt", string},
                       {"notes", string},
                       {"sources", {{"type", "array"}, {"items", string}}}}}};
  // `page` is copied in whole, so the returned value does not depend on the locals above.
  return {{"type", "object"},
          {"additionalProperties", false},
          {"required", json::array({"title", "pages"})},
          {"properties",
           {{"title", string},
            {"theme", {{"type", "string"}, {"enum", json::array({"paper", "editorial_dark"})}}},
            {"pages", {{"type", "array"}, {"minItems", 1}, {"maxItems", 32}, {"items", page}}}}}};
}

}  // namespace tarvo::documents
