#pragma once

// A Word document's body as Markdown, for convert_file: the Title and
// heading styles as "#" headings, numbered and bulleted paragraphs as list
// items, tables as pipe tables and every other paragraph as a paragraph.
// Character formatting, pictures, headers and footers are left out.

#include <tl/expected.hpp>

#include <filesystem>
#include <string>

namespace tarvo::assistant {

tl::expected<std::string, std::string> docx_markdown(const std::filesystem::path& docx);

}  // namespace tarvo::assistant
