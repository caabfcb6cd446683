#pragma once

// A Word document's body as Markdown or as plain text, for convert_file: the
// Title and heading styles as "#" headings, numbered and bulleted paragraphs
// as list items nested by their level (Word's numbering level, or the indent
// of an item whose marker is typed), bold and italic runs as emphasis,
// tables as pipe tables and every other paragraph as a paragraph. The plain
// text is the same walk without markup: a line per paragraph, table cells
// parted by tabs. Pictures, headers and footers are left out.

#include <tl/expected.hpp>

#include <filesystem>
#include <string>

namespace tarvo::documents {

tl::expected<std::string, std::string> docx_markdown(const std::filesystem::path& docx);
tl::expected<std::string, std::string> docx_plain_text(const std::filesystem::path& docx);

}  // namespace tarvo::documents
