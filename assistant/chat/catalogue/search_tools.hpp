#pragma once

// The catalogue entries of the tools that search and read the local document
// index, and recall_memory. Their descriptions teach the model the ladder:
// find files by meaning or grouping, open a long document's outline, search
// inside it, then read units and cite their locators. Each handler forwards
// the call unchanged to the tool's executor (tool_executors).

#include <string_view>

#include "assistant/offer/tool_definition.hpp"

namespace tarvo::assistant {

inline constexpr std::string_view kSemanticSearchDescription =
    R"txt(Search the user's local file index by meaning. Returns up to k results with file_id, path, snippet, score. Use this when the user asks about specific files in their workspace.)txt";

inline constexpr std::string_view kSearchDocumentGraphDescription =
    R"txt(Search the lightweight local document graph. Returns matching files, folders, topics, keywords, and document types plus one-hop relationships and provenance. Use it for questions about how documents are grouped or related, and combine it with semantic_search when content meaning also matters.)txt";

inline constexpr std::string_view kDocumentOutlineDescription =
    R"txt(Get an indexed document's section tree and addressable units. Use the file_id returned by semantic_search or query_files for a long PDF, DOCX, PPTX, XLSX, EPUB, ODT, ODP, ODS, Markdown, or text file. The first call builds a native local index. PDF units are pages; presentations use slides; spreadsheets use sheets; Word documents use paragraphs, not renderer-dependent page numbers. Page through the outline with offset and limit.)txt";

inline constexpr std::string_view kSearchDocumentUnitsDescription =
    R"txt(Search within one indexed document's pages, slides, sheets, paragraphs, or chapters. Use when its outline does not reveal the answer; then read the returned units before answering.)txt";

inline constexpr std::string_view kReadDocumentUnitsDescription =
    R"txt(Read 1-10 consecutive addressable units from a document after inspecting its outline or unit search results. Returns exact locator labels to cite. Never cite an unread unit. For a very long single unit, pass offset_chars to continue reading it.)txt";

inline constexpr std::string_view kRecallMemoryDescription =
    R"txt(Search the user's episodic memory: past questions, decisions, file actions, reflections and evidence-backed knowledge shared across chats. Use when the user references something they did before ("like I did last week", "that thing about CIS4301").)txt";

ToolDefinition semantic_search_tool_definition();
ToolDefinition search_document_graph_tool_definition();
ToolDefinition document_outline_tool_definition();
ToolDefinition search_document_units_tool_definition();
ToolDefinition read_document_units_tool_definition();
ToolDefinition recall_memory_tool_definition();

}  // namespace tarvo::assistant
