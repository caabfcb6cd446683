#pragma once

// The snippet of a search hit, made from the full-text index's own hit
// positions: the text is read from the start of the stored body only as far
// as the chosen window needs (and the sentence starts before the hits that
// could still win), and tokenised once, never the whole body twice over.
//
// The result is the same text, byte for byte, as FTS5's own
// snippet(table, 0, open, close, ellipsis, tokens) made of the hits among
// the body's first 8,192 tokens: the window of `tokens` tokens holding the
// most distinct phrases (a window that starts a sentence preferred), the
// phrases between `open` and `close`, `ellipsis` where the body is cut. A
// body whose hits all lie further in shows its opening window, so no snippet
// reads more than about the first 50 KB of a body.
//
// In SQL, on a full-text table whose first column is stored in another table:
//   tarvo_snippet(fts_table, 'content_table', 'content_column', open, close, ellipsis, tokens)
// The content table's row id is the full-text row id.

#include "store/connection.hpp"
#include "store/error.hpp"

#include <tl/expected.hpp>

namespace tarvo::search {

inline constexpr const char* kSnippetFunction = "tarvo_snippet";

// Registers tarvo_snippet on the connection; registering it again replaces
// the earlier one.
tl::expected<void, store::StoreError> register_snippet_function(store::Connection& connection);

}  // namespace tarvo::search
