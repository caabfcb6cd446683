#pragma once

// Token counts of text as the hosted models count them, under the published
// cl100k_base and o200k_base byte-pair encodings, for keeping what the
// program sends a model within a token budget. Text is encoded as ordinary
// text: a special-token marker such as "<|endoftext|>" counts as the
// characters it is made of.

#include <cstdint>
#include <string_view>

namespace tarvo::common {

// The larger of the two encodings' counts of `text`, so a text within a
// budget is within it for either family of models. Each encoding is built on
// first use, once per process, and then shared; calls on one encoding take
// turns. Bytes that are not valid UTF-8 count as U+FFFD, as they would be
// sent.
std::uint64_t count_model_tokens(std::string_view text);

}  // namespace tarvo::common
