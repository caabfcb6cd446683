/*
 * Builds the query_files definition, whose parameters can each be null. A small helper makes the
 * common shape of a nullable property; the properties that need a range, a value list or an
 * element type are built first as named values, extended, and then moved into the final schema.
 * The rest are written in place. Defaults appear only as wording in the descriptions, so the
 * schema itself fills nothing in.
 */
#include "assistant/chat/catalogue/query_files_tool.hpp"

#include <utility>

#include "assistant/chat/catalogue/catalogue_entry.hpp"

namespace tarvo::assistant {

using nlohmann::json;

namespace {

// {"type":[type,"null"],"description":description}
json nullable_property(std::string_view type, std::string_view description) {
  // The type becomes a two-entry list, which JSON Schema reads as either one. Both texts are
  // copied into JSON strings, so the result does not depend on the caller's buffers.
  return {{"type", json::array({type, "null"})}, {"description", description}};
}

}  // namespace

ToolDefinition query_files_tool_definition() {
  json offset = nullable_property("integer", "Start at next_offset from the prior page; default 0.");
  // JSON Schema applies minimum to numbers only, so null still passes: 0 and null fit, -1 does
  // not.
  offset["minimum"] = 0;
  json extensions = nullable_property(
      "array", "Lowercase extensions, no leading dot. Use null or omit unless the user requested file types.");
  // The list as a whole may be null, but its entries may not: ["pdf"] and null fit, ["pdf", null]
  // does not.
  extensions["items"] = {{"type", "string"}};
  json doc_type = nullable_property("string",
                                    "Classifier-assigned doc_type. Use null or omit unless the user explicitly asks "
                                    "for a classified document category. `other` also includes files not yet "
                                    "classified.");
  // The nullptr entry is needed although the type already allows null, because a value has to
  // satisfy type and enum together. Without it, a null doc_type would fail.
  doc_type["enum"] = json::array({"course_material", "office_doc", "stats", "project", "credentials", "banking",
                                  "legal", "research", "artwork", "game", "other", nullptr});
  json sort_by = nullable_property("string", "Use null or omit for the default: recently_modified.");
  // Carries null for the same reason as doc_type.
  sort_by["enum"] = json::array({"recently_modified", "recently_indexed", "largest", "smallest", "name", nullptr});
  json limit = nullable_property("integer", "Use null or omit for the default 20; max 200.");
  // An upper bound for numbers: 200 fits, 201 does not, and null is unaffected.
  limit["maximum"] = 200;
  // The empty array means no argument is required. The named properties are moved from below, so
  // any further change to them has to come before this call.
  return catalogue_entry(
      "query_files", kQueryFilesDescription,
      object_schema(
          json::array(),
          {{"path", nullable_property("string",
                                      "Optional authorized directory restriction. Null/omitted covers every "
                                      "authorized root.")},
           {"offset", std::move(offset)},
           {"extensions", std::move(extensions)},
           {"doc_type", std::move(doc_type)},
           {"topic_cluster",
            nullable_property("string", "Optional exact indexed topic label; null/omitted adds no filter.")},
           {"name_contains",
            nullable_property("string",
                              "Case-insensitive substring of filename. Use null or omit when not requested.")},
           {"name_regex", nullable_property("string",
                                            "Regex matched (case-insensitive) against filename. When present it "
                                            "replaces name_contains instead of being ANDed with it; falls back to "
                                            "substring if regex compile fails. Use null or omit when not needed.")},
           {"modified_within_days", nullable_property("integer",
                                                      "Only files whose mtime is within the last N days. Use null "
                                                      "or omit to search all time.")},
           {"min_size_bytes", nullable_property("integer",
                                                "Minimum size in bytes. Use null or omit when not requested; 0 is "
                                                "treated as unset.")},
           {"max_size_bytes", nullable_property("integer",
                                                "Maximum size in bytes. Use null or omit when not requested; 0 is "
                                                "treated as unset.")},
           {"sort_by", std::move(sort_by)},
           {"limit", std::move(limit)}}));
}

}  // namespace tarvo::assistant
