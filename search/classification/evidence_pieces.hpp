#pragma once

// The evidence pieces of a document context: a body line, or a paragraph,
// cut into views of at most 420 characters each.

#include <string_view>
#include <vector>

namespace tarvo::search {

// `text` cut into consecutive pieces of at most 420 characters, each ending
// where possible at white space or a sentence mark in the second half of its
// window. A last piece made only of white space is dropped.
std::vector<std::string_view> split_evidence_pieces(std::string_view text);

}  // namespace tarvo::search
