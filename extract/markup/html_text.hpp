#pragma once

// The text of HTML markup that is not well-formed XML (an e-book chapter
// written as HTML): what a reader of the page sees, without the head, the
// style sheets and the scripts, its character references decoded.

#include <string>
#include <string_view>

namespace tarvo::extract {

// Each tag gives one space; the content of "head", "style" and "script"
// elements (any case) gives nothing, a head left unclosed ending where the
// body starts. The XHTML named references ("&nbsp;",
// "&eacute;") and numeric ones ("&#233;", "&#xE9;") become their
// characters; any other "&" stays as written.
std::string html_text(std::string_view markup);

// The character of the reference `text` starts with ("&amp;", "&#233;",
// "&eacute;") appended to `out`; answers how many bytes it took, 0 (and
// nothing appended) where `text` starts with no reference one can decode.
std::size_t append_character_reference(std::string& out, std::string_view text);

}  // namespace tarvo::extract
