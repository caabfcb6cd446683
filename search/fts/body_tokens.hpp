#pragma once

// A body's tokens by position, read only as far as asked. The tokens before
// the ones asked for are counted, never kept: the text up to them is counted
// a stretch at a time (search/fts/token_count.hpp), from the body's start,
// or from its end when they lie nearer to it (the index holds how many
// tokens the body has), and cut token by token only near the tokens asked
// for, each character taken by the tokenizer's own classes. Where the count
// stood every so many tokens is kept, so a token before the last one asked
// for is found again from just before it.

#include "search/fts/token_classes.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::search {

class BodyTokens {
 public:
  struct Token {
    int start = 0;
    int end = 0;
  };

  // Over a body read through `blob` (`size` bytes) into `buffer` (only its
  // room is used: the bytes it holds are written over, so a buffer kept from
  // body to body is not cleared at each read), or, with no blob, over
  // `buffer`, the entire body. `body_tokens` is the body's token count as
  // the index holds it, 0 where it is not known.
  BodyTokens(CharacterClasses& classes, sqlite3_blob* blob, int size, int body_tokens, std::string buffer);

  // The buffer back, with its room, for the next body.
  std::string release_buffer() && { return std::move(text_); }

  // The tokens at positions `first` to `last`, fewer when the body ends
  // before `last`, in `out`; an SQLite code when the body cannot be read or
  // the tokenizer's classes cannot be learnt.
  int span(int first, int last, std::vector<Token>& out);

  // FTS5's sentence start: the first token, and every token after white
  // space that follows a '.' or a ':'. The text before `token` is read as
  // far as needed; a failed read is kept for the next span or read_all.
  bool starts_sentence(int position, const Token& token);

  // Reads the body from the last token cut to its end.
  int read_all();

  // The body; only its bytes around the tokens cut, and those read_all
  // read, are there.
  std::string_view text() const {
    return std::string_view(text_.data(), std::min(text_.size(), static_cast<std::size_t>(size_)));
  }

 private:
  // Where the count stood: `position` tokens lie before byte `at`, where no
  // token runs.
  struct Mark {
    int position = 0;
    int at = 0;
  };
  // Tokens between two kept marks.
  static constexpr int kMarkEvery = 256;
  // The last tokens cut are kept: the spans before neighbouring hits
  // overlap, and going back to a mark would count them again.
  static constexpr int kRecent = 32;

  // Bytes of the body that were read: [start, end).
  struct Stretch {
    int start = 0;
    int end = 0;
  };
  // Counting from the end costs the tokens after the window and a stretch's
  // worth more; it is taken only where the tokens before it are this many
  // more.
  static constexpr int kEndCountMargin = 512;

  void seek(int position);
  void anchor_near_end(int position);
  void count_from_end(int position);
  int count_between(const unsigned char* bytes, int from, int end);
  int cut_until(int last);
  int read_more();
  int ensure(int from, int to);
  int read_end(int at) const;
  int read_start(int at) const;
  bool take_tokens(int last, bool everything);
  bool count_stretches(const unsigned char* bytes, int read, bool everything, int& at, int below);
  bool next_token(const unsigned char* bytes, int read, bool everything, int& at, Token& token);
  TokenClass class_at(const unsigned char* bytes, int at, int read, bool everything, int* next);
  void take(int start, int end);
  void add_mark(int position, int at);
  void note_mark(int count, int counted, int at);
  // The first position whose span is wanted, or `last` when none is.
  int wanted_first_within(int last) const { return found_ ? wanted_first_ : last; }

  CharacterClasses& classes_;
  sqlite3_blob* blob_;
  int size_;
  int body_tokens_;
  // The body's bytes in the stretches read, each at its own offset; the rest
  // is room only.
  std::string text_;
  std::vector<Stretch> read_stretches_;
  // The end of the stretch read that the next cut starts in.
  int read_ = 0;
  // The first failure to read the body outside a span.
  int rc_ = SQLITE_OK;
  // The position of the next token to cut, and where its cut starts: just
  // after the last token taken, where no token runs.
  int next_ = 0;
  int resume_ = 0;
  bool complete_ = false;
  // The spans asked for, from `wanted_first_` to `wanted_last_`.
  std::vector<Token>* found_ = nullptr;
  int wanted_first_ = 0;
  int wanted_last_ = 0;
  std::vector<Mark> marks_;
  // The tokens from `recent_from_` to the one before `next_`, each at its
  // position modulo kRecent.
  std::array<Token, kRecent> recent_{};
  int recent_from_ = 0;
};

}  // namespace tarvo::search
