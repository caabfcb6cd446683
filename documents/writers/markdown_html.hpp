#pragma once

// Markdown as a standalone HTML page, read by the same parser the Word
// writer uses (pipe tables, `<br>` breaks, pseudo-tags kept as text); raw
// HTML markup in the source is left out as the Word document leaves it out.

#include <string>
#include <string_view>

namespace tarvo::documents {

// A UTF-8 page titled `title` (escaped here) whose body is the rendering.
std::string markdown_html_page(std::string_view markdown, std::string_view title);

}  // namespace tarvo::documents
