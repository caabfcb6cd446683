#pragma once

// Model text as an RTF document: every character kept (braces and
// backslashes escaped, line feeds as paragraphs, characters beyond ASCII as
// \u escapes), in one SimSun font at 12 points. Markdown is not read.

#include <string>
#include <string_view>

namespace tarvo::documents {

// Pure ASCII; ends with "\par\n}".
std::string rtf_from_text(std::string_view text);

}  // namespace tarvo::documents
