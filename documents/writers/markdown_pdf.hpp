#pragma once

// Markdown laid out as PDF by the program itself (cairo and Pango, with
// fontconfig's fonts): headings, paragraphs with bold, italic, code and
// links, nested lists, quotes, code blocks, line breaks, rules and pipe
// tables. Pictures are the layout LibreOffice gives, so a document holding
// one is left to it.

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::documents {

struct BuiltinPdf {
  std::string bytes;
  std::string text;  // what the pages show, a line per line drawn, for the text audit
};

// None when the document holds a picture; an error when cairo fails or when
// some of the text would not be on the pages. The PDF's title is the first
// heading's text, else `fallback_title` (the file's name); links are link
// annotations with their address.
tl::expected<std::optional<BuiltinPdf>, std::string> markdown_builtin_pdf(std::string_view markdown,
                                                                         std::string_view fallback_title);

}  // namespace tarvo::documents
