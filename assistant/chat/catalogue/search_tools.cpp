/*
 * Builds the definitions for searching and reading the document index and for recalling memory.
 * The functions share no mutable state and can be called in any order, but the tools they describe
 * feed each other: a file_id found by a search is the required input of the outline, unit search
 * and unit read. Numeric ranges are set in the schemas, while defaults and usage advice stay in
 * the texts.
 */
#include "assistant/chat/catalogue/search_tools.hpp"

#include <cstdint>

#include "assistant/chat/catalogue/catalogue_entry.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// Unit numbers are unsigned 32-bit in the index.
constexpr std::uint64_t kLargestUnitNumber = 4294967295;

}  // namespace

ToolDefinition semantic_search_tool_definition() {
  return catalogue_entry(
      "semantic_search", kSemanticSearchDescription,
      object_schema(json::array({"query"}),
                    {{"query", {{"type", "string"}, {"description", "Natural-language search query."}}},
                     {"k", {{"type", "integer"}, {"description", "Max results (default 5)."}}}}));
}

ToolDefinition search_document_graph_tool_definition() {
  return catalogue_entry(
      "search_document_graph", kSearchDocumentGraphDescription,
      object_schema(json::array({"query"}), {{"query", {{"type", "string"}}}, {"k", {{"type", "integer"}}}}));
}

ToolDefinition document_outline_tool_definition() {
  // Only file_id is required, so a first call can leave out both paging values. A limit of 200
  // fits, 201 does not.
  return catalogue_entry(
      "document_outline", kDocumentOutlineDescription,
      object_schema(json::array({"file_id"}), {{"file_id", {{"type", "integer"}}},
                                               {"offset", {{"type", "integer"}, {"minimum", 0}}},
                                               {"limit", {{"type", "integer"}, {"minimum", 1}, {"maximum", 200}}}}));
}

ToolDefinition search_document_units_tool_definition() {
  // The query is required as well as file_id, because the search runs inside one document. The cap
  // is 20 here, against 200 for the outline.
  return catalogue_entry("search_document_units", kSearchDocumentUnitsDescription,
                         object_schema(json::array({"file_id", "query"}),
                                       {{"file_id", {{"type", "integer"}}},
                                        {"query", {{"type", "string"}}},
                                        {"limit", {{"type", "integer"}, {"minimum", 1}, {"maximum", 20}}}}));
}

ToolDefinition read_document_units_tool_definition() {
  // Units count from 1, so 0 is out of range. The same object is copied into start and end, which
  // keeps their bounds equal.
  const json unit_number = {{"type", "integer"}, {"minimum", 1}, {"maximum", kLargestUnitNumber}};
  // The schema bounds start and end separately and does not relate them: start 1 with end 500
  // meets both ranges, although the description speaks of 1-10 units.
  return catalogue_entry("read_document_units", kReadDocumentUnitsDescription,
                         object_schema(json::array({"file_id", "start", "end"}),
                                       {{"file_id", {{"type", "integer"}}},
                                        {"start", unit_number},
                                        {"end", unit_number},
                                        {"offset_chars", {{"type", "integer"}, {"minimum", 0}}}}));
}

ToolDefinition recall_memory_tool_definition() {
  // The enum for kind has no null entry, so a call without that filter leaves the field out.
  return catalogue_entry(
      "recall_memory", kRecallMemoryDescription,
      object_schema(
          json::array({"topic"}),
          {{"topic", {{"type", "string"}}},
           {"kind", {{"type", "string"}, {"enum", json::array({"query", "action", "decision", "reflection"})}}},
           {"k", {{"type", "integer"}}}}));
}

}  // namespace tarvo::assistant
