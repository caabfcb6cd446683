#pragma once

// The extensions of plain-text formats (source code, markup, configuration,
// data, shell files) that the document writer stores byte for byte instead of
// synthesizing a document.

#include <string_view>

namespace tarvo::documents {

// `extension` without its dot and already lower-cased; the empty extension
// (a name without one) is text too. Exact byte comparison.
bool is_plain_text_extension(std::string_view extension);

}  // namespace tarvo::documents
