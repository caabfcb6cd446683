#pragma once

// Counting the tokens of a stretch of a body at once, without cutting them:
// runs of ASCII a block of bytes at a time, each character past ASCII read
// as unicode61 reads it and taken by the tokenizer's own classes. A snippet
// deep in a long body counts every token before its window here.

#include "search/fts/token_classes.hpp"

namespace tarvo::search {

struct CountedTokens {
  int starts = 0;
  // A character's start where no token runs: the start of the token that
  // runs out of the stretch, or of the first one past those counted.
  int end = 0;
};

// The tokens that start in about `until - from` bytes of `text` from `from`
// (where no token runs into), at most `most` of them; `limit` bytes are
// read, at least a block past `until`. Nothing counted, `end` at `from`,
// where no token ends in the stretch, or a character may go on past
// `limit`.
CountedTokens count_token_starts(const unsigned char* text, int from, int until, int limit, int most,
                                 CharacterClasses& classes);

}  // namespace tarvo::search
