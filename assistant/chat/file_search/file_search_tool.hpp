#pragma once

// The catalogue entry of find_files_on_disk, the live search of the user's
// current files by name, extension, size, index labels and one chosen time
// meaning. Every argument is optional and may be null; the search reads null
// exactly like an absent member.

#include <string_view>

#include "assistant/offer/tool_definition.hpp"

namespace tarvo::assistant {

inline constexpr std::string_view kFindFilesOnDiskDescription =
    R"txt(Search current files by filename, extension, size, indexed labels and explicitly selected time metadata, independent of index freshness. Omitted path searches ALL authorized roots, never the entire HOME. Use query_files for an indexed metadata fast path; use this tool for exhaustive current-file searches, unindexed files or calendar-day conditions. time_field distinguishes modified, created, indexed and downloaded; timestamps are never substituted. Downloaded is just one metadata source, using local Chrome completion events when available. File names/metadata are not document contents or image pixels; use semantic_search and document reading tools for content. Read next_offset pages and report unknown evidence, walk errors and scope limits before claiming all results.)txt";

ToolDefinition file_search_tool_definition();

}  // namespace tarvo::assistant
