#pragma once

// A Word document's body as Markdown or as plain text, for convert_file,
// keeping what the document shows: the Title and heading styles as "#"
// headings; list items, from the paragraph's numbering or its style's
// ("List Bullet", "List Number 2"), numbered as Word numbers them and
// nested by their indent; line breaks; bold and italic runs as emphasis;
// links with their address; runs and paragraphs set in a code style or a
// fixed-width face as code; Quote styles as quotes; tables as pipe tables
// whose merged cells span their columns, a table nested in a cell as that
// cell's text. Text is escaped so that a Markdown reader shows it as
// written ("# not a heading", "Dear <Customer Name>"). The plain text is the
// same reading without markup: a line per line of text, table cells parted
// by tabs, a link's address after its text. Pictures, text boxes, headers
// and footers are left out.

#include <tl/expected.hpp>

#include <filesystem>
#include <string>

namespace tarvo::documents {

tl::expected<std::string, std::string> docx_markdown(const std::filesystem::path& docx);
tl::expected<std::string, std::string> docx_plain_text(const std::filesystem::path& docx);

}  // namespace tarvo::documents
