/*
 * Builds the entries for checking, creating, inspecting and editing office documents. Their texts
 * chain them: inspect_office supplies exact text and part names, edit_office_text takes these as
 * `from` and `part`, and verify_document renders the written result. Bounds on counts and list
 * lengths sit in the schemas, except for the workbook, whose schema comes from
 * spreadsheet_schema_build.
 */
#include "assistant/chat/catalogue/office_tools.hpp"

#include "assistant/chat/catalogue/catalogue_entry.hpp"
#include "assistant/chat/executors/office/workbook.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// Filled during static initialisation and read when an entry function runs, so those functions
// must not be called from a static initialiser that may run earlier.
const json kString = {{"type", "string"}};

}  // namespace

// The schema does not check the file type: `path` is a plain string, so "notes.txt" fits it.
ToolDefinition verify_document_tool_definition() {
  return catalogue_entry(
      "verify_document", kVerifyDocumentDescription,
      object_schema(json::array({"path"}),
                    {{"path", described_property("string",
                                                 "Path under an authorized root; relative names resolve only when "
                                                 "unambiguous across authorized roots.")}}));
}

ToolDefinition create_spreadsheet_tool_definition() {
  // The workbook schema is the workbook builder's own, so that the schema
  // and the records the executor reads from the argument cannot drift apart.
  return catalogue_entry("create_spreadsheet", kCreateSpreadsheetDescription,
                         object_schema(json::array({"path", "workbook"}), {{"path", kString},
                                                                           {"overwrite", {{"type", "boolean"}}},
                                                                           {"workbook", spreadsheet_schema_build()}}));
}

// A replacement states how often its text is expected, from 1 to 10000, so a count of 0 is
// refused. `from` may not be empty, but `to` may: an empty string there fits the schema.
ToolDefinition edit_office_text_tool_definition() {
  // A null part reaches the executor as "any supported text part": the
  // offered strict form makes every optional property nullable.
  const json replacement =
      object_schema(json::array({"from", "to", "expected_occurrences"}),
                    {{"from", {{"type", "string"}, {"minLength", 1}}},
                     {"to", kString},
                     {"expected_occurrences", {{"type", "integer"}, {"minimum", 1}, {"maximum", 10000}}},
                     {"part",
                      {{"type", "string"},
                       {"description",
                        "Exact Office XML part, or null to match across "
                        "supported text parts. Never guess a slide/paragraph "
                        "count."}}}});
  // Takes 1 to 100 replacements per call; 101 have to be split over two calls.
  return catalogue_entry(
      "edit_office_text", kEditOfficeTextDescription,
      object_schema(
          json::array({"source", "path", "replacements"}),
          {{"source", kString},
           {"path", kString},
           {"overwrite", {{"type", "boolean"}}},
           {"replacements", {{"type", "array"}, {"minItems", 1}, {"maxItems", 100}, {"items", replacement}}}}));
}

// The offset starts at 0 and the limit runs from 1 to 100, so a longer document is read in several
// calls.
ToolDefinition inspect_office_tool_definition() {
  return catalogue_entry(
      "inspect_office", kInspectOfficeDescription,
      object_schema(json::array({"path"}), {{"path", kString},
                                            {"part", kString},
                                            {"offset", {{"type", "integer"}, {"minimum", 0}}},
                                            {"limit", {{"type", "integer"}, {"minimum", 1}, {"maximum", 100}}}}));
}

}  // namespace tarvo::assistant
