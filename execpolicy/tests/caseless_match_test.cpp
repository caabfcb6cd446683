// Canonical caseless equality, compared piece by piece, against the form of
// the whole texts made at once, on texts built from letters whose folding,
// decomposition or mark order is known to be tricky.

#include "execpolicy/caseless_match.hpp"

#include "common/text/unicode.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tarvo::execpolicy {
namespace {

// NFD, full default case folding, NFD, of the whole text.
icu::UnicodeString whole_form(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString folded = nfd->normalize(icu::UnicodeString::fromUTF8(text), status);
  folded.foldCase(U_FOLD_CASE_DEFAULT);
  icu::UnicodeString out = nfd->normalize(folded, status);
  EXPECT_TRUE(U_SUCCESS(status));
  return out;
}

// Spellings of one text under canonical caseless matching.
const std::vector<std::vector<std::string>> kSpellings = {
    {"a", "A"},
    {"ss", "SS", "sS", "\u00DF", "\u1E9E"},
    {"k", "K", "\u212A"},
    {"\u00E9", "\u00C9", "e\u0301", "E\u0301"},
    {"\u1F80", "\u1F88", "\u1F00\u03B9", "\u1F00\u0345", "\u03B1\u0313\u0345", "\u0391\u0313\u0399"},
    {"\u03C3", "\u03A3", "\u03C2"},
    {"\uFB00", "ff", "FF", "fF"},
    {"\uAC00", "\u1100\u1161"},
    {"a\u0323\u0301", "a\u0301\u0323", "A\u0323\u0301", "\u00E1\u0323"},
    {"\u0130", "i\u0307", "I\u0307"},
    {"\U00010400", "\U00010428"},
    {"\u01C4", "\u01C5", "\u01C6", "D\u017D", "dz\u030C"},
    {"\u0345", "\u03B9", "\u0399", "\u1FBE"},
    {"\u0301"},
    {"\u0323"},
};

TEST(CanonicalCaselessEqual, AgreesWithTheFormOfTheWholeText) {
  std::mt19937 random(20240611);
  const auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  int equal_pairs = 0;
  int unequal_pairs = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string a;
    std::string b;
    const size_t length = 1 + below(4);
    const size_t changed = round % 3 == 0 ? below(length) : length;  // one position of another text
    for (size_t i = 0; i < length; ++i) {
      const auto& spellings = kSpellings[below(kSpellings.size())];
      a += spellings[below(spellings.size())];
      const auto& other = i == changed ? kSpellings[below(kSpellings.size())] : spellings;
      b += other[below(other.size())];
    }
    const bool expected = whole_form(a) == whole_form(b);
    (expected ? equal_pairs : unequal_pairs) += a != b;
    ASSERT_EQ(canonical_caseless_equal(a, b), expected) << a << " / " << b;
    ASSERT_EQ(canonical_caseless_equal(b, a), expected) << b << " / " << a;
    ASSERT_EQ(canonical_caseless_equal(a, a + b), false) << a << " / " << a + b;
  }
  // Both answers must be well represented for the comparison to mean much.
  EXPECT_GT(equal_pairs, 5000);
  EXPECT_GT(unequal_pairs, 2000);
}

}  // namespace
}  // namespace tarvo::execpolicy
