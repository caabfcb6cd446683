#pragma once

// The query_files catalogue entry: structured search of the local file
// index. Every filter is optional and may be null, so the model can leave out
// what the user did not ask for; the defaults live in the executor and are
// only told in the texts.

#include <string_view>

#include "assistant/offer/tool_definition.hpp"

namespace tarvo::assistant {

inline constexpr std::string_view kQueryFilesDescription =
    R"txt(Search the user's local file index by ANY combination of structured criteria. Use this whenever the user asks for files matching specific traits — type, time, size, name pattern, etc. Prefer this over semantic_search for criterion-based queries; use semantic_search only for meaning-based queries. This tool searches indexed filename/metadata, NOT download events or image pixels. Use find_files_on_disk for live calendar or provenance-based time filters; modification/indexing times do not prove other event times. An index result is not an exhaustive live-disk search. Never claim it inspected visual content.

Common extension groups you can pass to `extensions`:
- spreadsheet: [xlsx, xls, csv, numbers, ods]
- presentation: [pptx, ppt, key, odp]
- doc: [docx, doc, odt, pages, rtf, md, txt]
- pdf: [pdf]
- image: [png, jpg, jpeg, heic, gif, webp, tiff]
- video: [mp4, mov, mkv, avi, webm]
- audio: [mp3, m4a, wav, flac, aac]
- code: [py, js, ts, rs, go, java, cpp, c, swift]

Indexed results are a fast path, never proof that all live files were found. Omitted path covers all authorized roots. Follow next_offset for all indexed matches, and use find_files_on_disk for current files, unindexed files or calendar/provenance time filters.
Returns up to `limit` files (default 20) with file_id, path, ext, size, mtime, indexed_at, and (if classified) doc_type and topic_cluster.)txt";

ToolDefinition query_files_tool_definition();

}  // namespace tarvo::assistant
