#pragma once

// The snippet of a search hit, made from the full-text index's own hit
// positions: the text is read from the start of the stored body only as far
// as the chosen window needs, its tokens before the window only counted, and
// only the window's tokens and the few just before the hits whose sentence
// start could still win are cut one by one.
//
// The result is the same text, byte for byte, as FTS5's own
// snippet(table, 0, open, close, ellipsis, tokens), whatever the body's
// length and wherever its hits lie: the window of `tokens` tokens holding
// the most distinct phrases (a window that starts a sentence preferred), the
// phrases between `open` and `close`, `ellipsis` where the body is cut. Every
// hit weighs in the choice; the text after the window is never read, and
// the text before it only counted.
//
// In SQL, on a full-text table whose first column is stored in another table:
//   tarvo_snippet(fts_table, 'content_table', 'content_column', open, close, ellipsis, tokens)
// The content table's row id is the full-text row id.
//
// A search that ranks and cuts first makes the same snippets for its kept
// rows without running the match a second time: its ranked statement also
// selects tarvo_window_hits(fts_table), what a snippet needs of each row's
// match, and BodySnippets makes each kept row's snippet from that value.

#include "store/connection.hpp"
#include "store/error.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::search {

inline constexpr const char* kSnippetFunction = "tarvo_snippet";
inline constexpr const char* kWindowHitsFunction = "tarvo_window_hits";

// Registers tarvo_snippet and tarvo_window_hits on the connection;
// registering them again replaces the earlier ones.
tl::expected<void, store::StoreError> register_snippet_function(store::Connection& connection);

// What marks a snippet: the texts before and after each hit, the text where
// the body is cut, and the window's size in tokens.
struct SnippetMarks {
  std::string open;
  std::string close;
  std::string ellipsis;
  int tokens = 0;
};

// The snippets of one search's kept rows, each body read from
// `table`.`column` (its row id the full-text row id) through one blob
// handle, and its characters taken as the index's tokenizer takes them,
// the tokenizer named with its arguments as the full-text table declares
// it. Used on the connection and in the read transaction of the ranked
// statement.
class BodySnippets {
 public:
  static tl::expected<BodySnippets, store::StoreError> open(store::Connection& connection, std::string table,
                                                             std::string column,
                                                             std::span<const char* const> tokenizer);
  BodySnippets(BodySnippets&&) noexcept;
  BodySnippets& operator=(BodySnippets&&) noexcept;
  ~BodySnippets();

  // The snippet of row `rowid` from its tarvo_window_hits value; empty for a
  // row whose body is not there.
  tl::expected<std::string, store::StoreError> snippet(std::int64_t rowid, std::string_view window_hits,
                                                       const SnippetMarks& marks);

 private:
  struct State;
  explicit BodySnippets(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tarvo::search
