#pragma once

// The whole of a document as convert_file writes it into another format,
// read by the structured readers from its first byte to its last: a Word
// document by the Word walk, presentations, OpenDocument text, e-books and
// PDFs by their units, workbooks by their sheets. The index's text of a
// file is bounded for search and never stands in for the document here; a
// document a reader could not take whole is refused, not cut.

#include <tl/expected.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::documents {

enum class WholeForm {
  // Lines as the document shows them, paragraphs, slides and pages parted
  // by a blank line.
  kText,
  // The same as Markdown whose every character of the document's text is
  // escaped: headings as headings, a sheet's cells as a table.
  kMarkdown,
};

// Whether whole_document reads files with this (lower-case) extension.
bool reads_whole_document(std::string_view extension);

// The document's text in `form`, blank when its paragraphs, slides or cells
// are. Fails with the reader's reason, with the file's size and the bound
// when a reader stopped at its bound before the end, and with a text that
// says the file may be image-only when its reader found nothing to read.
tl::expected<std::string, std::string> whole_document(const std::filesystem::path& source, WholeForm form);

}  // namespace tarvo::documents
