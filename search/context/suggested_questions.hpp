#pragma once

// Ready-made questions about the user's own documents, drawn from what the
// index already knows: the commonest topic clusters and document types of
// the classified documents and the commonest file extension, in English or
// Chinese. Counted over every indexed document, whatever its workspace.

#include "store/connection.hpp"
#include "store/error.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::search {

// At most max(limit, 1) questions, never none: the question about the files
// added this week is always offered. Chinese when the hint (or, without one,
// the most common document language) begins with "zh".
tl::expected<std::vector<std::string>, store::StoreError> document_question_suggestions(
    store::Connection& connection, std::uint64_t limit, std::optional<std::string_view> language_hint);

// How a question names a document type ("office_doc" -> "office documents");
// a type without a label reads with its underscores as spaces.
std::string doc_type_label(std::string_view doc_type, bool chinese);

}  // namespace tarvo::search
