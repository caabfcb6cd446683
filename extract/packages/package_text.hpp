#pragma once

// The plain text of a ZIP-based document package (office, OpenDocument,
// e-book and iWork files): the markup of its XML parts removed, each part on
// its own line, the main parts first, the package's own metadata (its
// properties, relationships, settings) left out; an e-book's chapters in
// the order its spine gives, wherever in the archive they lie.

#include "extract/extraction_error.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::extract {

// A part that decompresses to more than this adds nothing.
inline constexpr std::size_t kMaxPackagePartBytes = std::size_t{32} << 20;

// The parts whose names contain one of the main-part names, in the order of
// those names and each group in archive order, then every other ".xml" part
// in archive order; an e-book's package document and chapters count as main
// parts under their own endings (".opf", ".xhtml", ".html"). Gathering stops after the part that brings the text to
// 131,072 bytes or more. A part that cannot be decompressed, fails its
// checksum, is too large or is not UTF-8 adds nothing; an entry that cannot
// be opened at all (encrypted, unknown method, damaged header) fails the
// whole package.
tl::expected<std::string, ExtractionError> extract_package_text(const std::filesystem::path& path);

enum class WorkbookKind { OfficeOpenXml, OpenDocument };

// A workbook's plain text: each sheet's name, then its cells' values one a
// line as the sheet reader writes them (dates as dates, numbers in their
// shortest form, booleans as TRUE or FALSE; empty cells not at all), then
// the text of its other parts (properties, comments) as above. A workbook
// the sheet reader refuses gives extract_package_text's text.
tl::expected<std::string, ExtractionError> extract_workbook_text(const std::filesystem::path& path,
                                                                 WorkbookKind kind);

// Everything from each "<" to the next ">" removed, the text joined as a
// reader sees it: the runs of a paragraph run on, a paragraph, heading,
// break, row or list item ends its line, and a tab, a cell or an
// OpenDocument space gives a space; the character references of the text
// ("&amp;", "&#38;") decoded, so "R&amp;D" is the word a reader sees, and
// any other "&" left as written.
std::string strip_markup(std::string_view text);

}  // namespace tarvo::extract
