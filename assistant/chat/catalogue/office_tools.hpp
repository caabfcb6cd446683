#pragma once

// The catalogue entries for finished office documents: the delivery gate that
// renders a written document for inspection, a new XLSX workbook from typed
// cells, and exact-text reading and editing of an existing PPTX or DOCX
// package without rebuilding it.

#include <string_view>

#include "assistant/offer/tool_definition.hpp"

namespace tarvo::assistant {

inline constexpr std::string_view kVerifyDocumentDescription =
    R"txt(Run the mandatory DOCX/PPTX/XLSX/PDF delivery gate. Performs a structural/text audit, renders the document to one PNG per page using an isolated LibreOffice profile, and returns every page path plus full-size attached_preview_pages images in the same model input (up to 8 pages/8 MiB per result). Inspect those images directly; do not reopen them just to inspect. You MUST call view_image for any remaining every inspection_pages PNG together and inspect at 100% zoom. The host reuses only identical pixels already seen in this run. If any page has clipping, overlap, broken/missing glyphs, bad tables, spacing defects, literal Markdown, or citation-token residue, overwrite the document, run verify_document again, and inspect all inspection_pages. A document is not deliverable merely because it was written or can be text-extracted. The path must be under an authorized root.)txt";

inline constexpr std::string_view kCreateSpreadsheetDescription =
    R"txt(Create an editable XLSX with typed cells, multiple sheets, formulas, numeric formats and native charts. Cells: {type:text,value:string}, {type:number,value:number,format?:Excel number format}, {type:formula,expression:=...,format?:string}, {type:boolean,value:bool}, or {type:blank}. Workbook {sheets:[{name,rows:[[cell]],column_widths?:[character widths],charts?:[{kind:line|column|bar|pie,title,categories_column,values_columns:[column],first_row,last_row,anchor_row,anchor_column}]}]}. Chart row/column coordinates are zero-based; first_row must be below header (>=1). Use strings for identifiers and formulas for derived values. Never invent formula caches. After writing call verify_document and inspect every rendered page with view_image. Existing files require overwrite=true.)txt";

inline constexpr std::string_view kEditOfficeTextDescription =
    R"txt(Edit exact text in an existing PPTX or DOCX template without reconstructing the document. Preserves all other package parts, images, themes, charts, relationships and formatting runs. Matches text across formatting runs within one paragraph. Inspect source first; set expected_occurrences explicitly and optionally narrow by package part, e.g. ppt/slides/slide2.xml or word/document.xml. Write to a new path or use overwrite=true for an intended revision. Does not insert new paragraphs, change image assets/geometry, edit spreadsheet formulas, or reflow text automatically. Longer replacements may overflow; verify_document and full rendered visual inspection remain mandatory. Signed documents are rejected.)txt";

inline constexpr std::string_view kInspectOfficeDescription =
    R"txt(Read-only inspection of an existing PPTX/DOCX template. Returns exact text across formatting runs, XML part names, source fingerprint and package inventory. Use this before edit_office_text instead of guessing slide IDs, placeholder text or match counts. Paginate with offset/limit; use exact part to narrow. Text is capped at 4000 characters per block; do not edit using truncated snippets. Counts are package inventory, not rendered layout or DOCX page numbers. Still use verify_document and view_image for actual visual quality.)txt";

ToolDefinition verify_document_tool_definition();
ToolDefinition create_spreadsheet_tool_definition();
ToolDefinition edit_office_text_tool_definition();
ToolDefinition inspect_office_tool_definition();

}  // namespace tarvo::assistant
