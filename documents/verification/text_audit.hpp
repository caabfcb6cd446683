#pragma once

// The text checks a written document must pass before delivery: no citation
// tokens of the chat pipeline, no private-use character that no font draws,
// no replacement characters, no
// internal turn identifiers, no Markdown left over, and some text at all.

#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents {

// The findings in the order of the checks; never fails.
std::vector<std::string> audit_document_text(std::string_view text);

}  // namespace tarvo::documents
