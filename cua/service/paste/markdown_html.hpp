#pragma once

// Markdown rendered to HTML for a paste, with every extension the paste
// offers: cmark-gfm's tables, footnotes, strikethrough, task lists, smart
// punctuation and autolinks, and beside them heading attributes, metadata
// blocks (left out of the HTML), inline and display math, blockquote tags
// ("> [!NOTE]"), definition lists, superscript, subscript and wiki links.
// Raw HTML is kept; only the tags GitHub filters are escaped.

#include <string>
#include <string_view>

namespace tarvo::cua::service {

std::string markdown_to_html(std::string_view markdown);

}  // namespace tarvo::cua::service
