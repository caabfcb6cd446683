#include "assistant/chat/file_search/file_search_tool.hpp"

#include <utility>

#include "assistant/chat/catalogue/catalogue_entry.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// {"type": [type, "null"]} with the property's further keywords.
json nullable(std::string_view type, json keywords = json::object()) {
  keywords["type"] = json::array({type, "null"});
  return keywords;
}

json file_search_properties() {
  json properties = json::object();
  properties["path"] = nullable("string", {{"description",
                                            "Optional authorized directory to restrict scope; null/omitted searches "
                                            "every registered root. Never invent or broaden a root."}});
  properties["name_contains"] = nullable("string", {{"description", "Case-insensitive filename substring."}});
  properties["name_regex"] = nullable(
      "string",
      {{"description",
        "Case-insensitive filename regex. Replaces name_contains; invalid regex falls back to a literal substring."}});
  properties["extensions"] = nullable(
      "array",
      {{"items", {{"type", "string"}}},
       {"description", "Any file extensions, without leading dots; combined with filename and other filters."}});
  properties["min_size_bytes"] = nullable("integer", {{"minimum", 0}});
  properties["max_size_bytes"] = nullable("integer", {{"minimum", 0}});
  properties["doc_type"] = nullable(
      "string",
      {{"description",
        "Optional indexed classifier label. Missing labels stay unknown, except legacy other includes unclassified."}});
  properties["topic_cluster"] =
      nullable("string", {{"description", "Optional exact indexed topic label. Missing labels stay unknown."}});
  properties["time_field"] = nullable("string", {{"enum", {"modified", "created", "indexed", "downloaded", nullptr}},
                                                 {"description",
                                                  "Choose the actual requested time meaning. Calendar/range filters "
                                                  "default to modified only when no time_field is specified."}});
  properties["day"] = nullable(
      "string",
      {{"description",
        "today, yesterday, or YYYY-MM-DD in the computer's local timezone; mutually exclusive with explicit bounds."}});
  properties["time_after"] =
      nullable("string", {{"description", "Inclusive RFC3339 timestamp with explicit timezone offset."}});
  properties["time_before"] =
      nullable("string", {{"description", "Exclusive RFC3339 timestamp with explicit timezone offset."}});
  properties["sort_by"] =
      nullable("string", {{"enum", {"recently_modified", "recently_indexed", "largest", "smallest", "name", nullptr}}});
  properties["max_depth"] = nullable("integer", {{"minimum", 1},
                                                 {"maximum", 64},
                                                 {"description",
                                                  "Default 8, preserving the old tool. Depth pruning is reported; "
                                                  "raise this if the requested scope is incomplete."}});
  properties["include_hidden"] = nullable(
      "boolean", {{"description",
                   "Default false. Hidden directory subtrees are pruned and declared outside this request's scope."}});
  properties["offset"] = nullable("integer", {{"minimum", 0}});
  properties["limit"] =
      nullable("integer", {{"minimum", 1},
                           {"maximum", 200},
                           {"description", "Default 50, preserving the old tool; return all next_offset pages."}});
  return properties;
}

}  // namespace

ToolDefinition file_search_tool_definition() {
  return catalogue_entry("find_files_on_disk", kFindFilesOnDiskDescription,
                         object_schema(json::array(), file_search_properties()));
}

}  // namespace tarvo::assistant
