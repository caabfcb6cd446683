#pragma once

// Token equality of prefix patterns, exact or canonical caseless. Caseless
// is the Unicode Standard's canonical caseless match: both texts decomposed
// (NFD), fully case-folded (so "ß" meets "ss"), decomposed again, and the
// code points compared. "é" as one code point meets "e" with a combining
// acute accent. Texts are compared piece by piece (a letter with its marks),
// so a difference early in a token ends the work early.

#include <string_view>

namespace tarvo::execpolicy {

bool canonical_caseless_equal(std::string_view a, std::string_view b);

// Exact comparison when `canonical` is false: byte for byte, no allocation.
inline bool tokens_equal(std::string_view a, std::string_view b, bool canonical) {
  return canonical ? canonical_caseless_equal(a, b) : a == b;
}

}  // namespace tarvo::execpolicy
