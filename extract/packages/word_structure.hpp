#pragma once

// Word-processing documents (DOCX, ODT) as paragraph units with sections
// from their headings: a DOCX heading by its paragraph style (outline levels
// and names from the style part), else by direct formatting (short, bold,
// large); an ODT heading by its "h" element and outline level. Breaks and
// tabs in a paragraph keep the words around them apart; a DOCX's headers,
// footers and comments, and an ODT's headers and footers, follow the body
// as units of their own kind.

#include "extract/extraction_error.hpp"
#include "extract/structured/structured_document.hpp"

#include <pugixml.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::extract {

tl::expected<StructuredDocument, ExtractionError> extract_docx_units(const std::filesystem::path& path);
tl::expected<StructuredDocument, ExtractionError> extract_odt_units(const std::filesystem::path& path);

// "Heading 1", "heading2", "Heading_3" give 1, 2, 3; levels outside 1..9 and
// every other name give nothing.
std::optional<std::uint32_t> heading_level_from_style_name(std::string_view name);

struct OdtParagraph {
  // The text nodes whose nearest enclosing paragraph is this one, with the
  // format's break, tab and space elements as the characters they stand for.
  std::string text;
  // Set for an "h" element.
  std::optional<std::uint32_t> heading_level;
};

// The "p" and "h" paragraphs below `top` in document order, a comment's
// paragraphs among them, its author and date not: the OpenDocument reading
// the text and spreadsheet readers share.
std::vector<OdtParagraph> read_odt_paragraphs(const pugi::xml_node& top);

}  // namespace tarvo::extract
