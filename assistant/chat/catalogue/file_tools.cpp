/*
 * Assembles closed parameter schemas for six file and image tools and pairs them with their
 * description texts through catalogue_entry. The schemas check types, required names and a few
 * bounds one value at a time; rules that relate two arguments are not expressed in them.
 */
#include "assistant/chat/catalogue/file_tools.hpp"

#include "assistant/chat/catalogue/catalogue_entry.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// Copied into the schemas below, so one object can serve several properties. As a namespace-scope
// json it is filled during static initialisation, and an entry that uses it must not be built from
// a static initialiser that may run earlier.
const json kString = {{"type", "string"}};
const json kBoolean = {{"type", "boolean"}};

// Used for page numbers and object ids: 1 passes, 0 is refused.
json at_least_one() { return {{"type", "integer"}, {"minimum", 1}}; }

}  // namespace

ToolDefinition read_file_tool_definition() {
  // Exactly one of path and file_id is a rule of the executor; the schema
  // leaves both optional.
  return catalogue_entry(
      "read_file", kReadFileDescription,
      object_schema(
          json::array(),
          {{"path", described_property("string", "Absolute or ~/... path. Must be under an authorized root.")},
           {"file_id", described_property("integer", "Index id (alternative to path).")},
           {"offset", described_property("integer", "1-based start line (text files only).")},
           {"limit", described_property("integer", "Number of lines to read from offset.")},
           {"max_chars", described_property("integer", "Cap on returned characters. Default 8000.")}}));
}

ToolDefinition view_image_tool_definition() {
  return catalogue_entry("view_image", kViewImageDescription,
                         object_schema(json::array({"path"}),
                                       {{"path", described_property("string", "Image path (absolute or ~/...).")}}));
}

ToolDefinition download_image_tool_definition() {
  json alternates = described_property("array",
                                       "Other observed public sources for the same subject, tried on "
                                       "acquisition failure in order.");
  // The cap counts the alternates without `url`, so one call names four sources at most. An empty
  // list passes as well.
  alternates["maxItems"] = 3;
  alternates["items"] = kString;
  return catalogue_entry(
      "download_image", kDownloadImageDescription,
      object_schema(json::array({"url", "path"}),
                    {{"url", kString}, {"alternate_urls", alternates}, {"path", kString}, {"overwrite", kBoolean}}));
}

ToolDefinition inspect_pdf_images_tool_definition() {
  // `page` is required whatever the mode, so a sheet request carries one too. The bounds are
  // checked separately: page 5 with end_page 2 fits the schema.
  return catalogue_entry(
      "inspect_pdf_images", kInspectPdfImagesDescription,
      object_schema(json::array({"source_path", "path", "mode", "page"}),
                    {{"source_path", kString},
                     {"path", kString},
                     {"mode", {{"type", "string"}, {"enum", json::array({"sheet", "photo", "page"})}}},
                     {"page", at_least_one()},
                     {"end_page", at_least_one()},
                     {"object_id", at_least_one()},
                     {"overwrite", kBoolean}}));
}

ToolDefinition discover_image_sources_tool_definition() {
  return catalogue_entry("discover_image_sources", kDiscoverImageSourcesDescription,
                         object_schema(json::array({"url"}), {{"url", kString}}));
}

ToolDefinition list_dir_tool_definition() {
  return catalogue_entry(
      "list_dir", kListDirDescription,
      object_schema(json::array({"path"}),
                    {{"path", described_property("string", "Directory path (absolute or ~/...).")},
                     {"limit", described_property("integer", "Max entries to return (default 200).")},
                     {"include_hidden", described_property("boolean", "Include dotfiles. Default false.")}}));
}

}  // namespace tarvo::assistant
