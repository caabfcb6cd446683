/*
 * Decodes UTF-8 in place with ICU's macros to validate, trim, split, count and cut text, and goes
 * through UTF-16 for case mapping and NFKC, where ICU's string functions need it. The walkers step
 * over a malformed sequence as one unit, so scalar_count, next_scalar and scalar_prefix agree on
 * how many characters a damaged text has. Functions that return a string_view point into the
 * caller's text, which must outlive the result. No state is kept between calls.
 */
#include "common/text/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <vector>

namespace tarvo::common {

// The caller passes a valid scalar value, as surrogates and values above 0x10FFFF are not checked
// for. The lead byte tells the length and each later byte carries six bits: U+20AC gives 0xE2 0x82
// 0xAC.
void append_utf8(std::string& out, char32_t scalar) {
  if (scalar < 0x80) {
    out += static_cast<char>(scalar);
  } else if (scalar < 0x800) {
    out += static_cast<char>(0xC0 | (scalar >> 6));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  } else if (scalar < 0x10000) {
    out += static_cast<char>(0xE0 | (scalar >> 12));
    out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (scalar >> 18));
    out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  }
}

// Goes by the Unicode property rather than ASCII, so the no-break space U+00A0 counts too.
bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

namespace {

// U8_NEXT gives a negative value for an invalid sequence, which is no character.
bool is_white_space_code(UChar32 c) { return c >= 0 && is_white_space(static_cast<char32_t>(c)); }

// ICU takes lengths as int32_t; our strings are addressed with size_t.
struct Utf8View {
  const uint8_t* bytes;
  int32_t length;
};

// Borrows the bytes without copying them, so the view is good only as long as the text is.
Utf8View view_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size())};
}

// Malformed input becomes U+FFFD; a failed conversion gives an empty string.
std::u16string to_utf16(std::string_view text) {
  std::u16string out(text.size(), u'\0');  // never more UTF-16 units than UTF-8 bytes
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &length,
                       text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  // The buffer was sized for the worst case, so it is cut to the length ICU reports: "é" takes two
  // units and keeps one.
  out.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
  return out;
}

// An unpaired surrogate becomes U+FFFD, which also takes three bytes and so stays within the
// buffer.
std::string to_utf8(const std::u16string& text) {
  std::string out(text.size() * 3, '\0');  // one UTF-16 unit is at most three UTF-8 bytes
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length,
                     reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), 0xFFFD,
                     nullptr, &status);
  out.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
  return out;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  const Utf8View s = view_of(text);
  for (int32_t i = 0; i < s.length;) {
    UChar32 c;
    U8_NEXT(s.bytes, i, s.length, c);
    if (c < 0) return false;
  }
  return true;
}

size_t utf8_sequence_length(std::string_view text) {
  // No UTF-8 sequence is longer than four bytes, so the rest of the text need not be looked at.
  const Utf8View s = view_of(text.substr(0, 4));
  int32_t i = 0;
  UChar32 c = -1;
  // U8_NEXT reads a byte before it checks the length, so empty text must skip it; c then stays
  // negative and the result is 0, as for a malformed start.
  if (s.length > 0) U8_NEXT(s.bytes, i, s.length, c);
  return c < 0 ? 0 : static_cast<size_t>(i);
}

// The bytes E2 82 41 give one U+FFFD and then "A". The result can outgrow the reserved size, since
// a single bad byte becomes three.
std::string lossy_utf8(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  const Utf8View s = view_of(text);
  std::string out;
  out.reserve(text.size());
  // ICU's U8_NEXT steps over exactly one maximal subpart of a bad sequence.
  for (int32_t i = 0; i < s.length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s.bytes, i, s.length, c);
    if (c < 0) {
      out += kReplacement;
    } else {
      out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  return out;
}

std::string trim_white_space(std::string_view text) { return std::string(trim_white_space_view(text)); }

std::string_view trim_white_space_view(std::string_view text) {
  const Utf8View s = view_of(text);
  int32_t begin = 0;
  // Decodes into a copy of the position, so the character that ends the loop stays in the result.
  // A malformed sequence ends it too.
  while (begin < s.length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s.bytes, next, s.length, c);
    if (!is_white_space_code(c)) break;
    begin = next;
  }
  int32_t end = s.length;
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    // Stopping at begin keeps the backward step out of what was already trimmed; all-white text
    // leaves begin at the end and skips this loop.
    U8_PREV(s.bytes, begin, previous, c);
    if (!is_white_space_code(c)) break;
    end = previous;
  }
  return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

size_t scalar_count(std::string_view text) {
  const Utf8View s = view_of(text);
  size_t count = 0;
  for (int32_t i = 0; i < s.length; ++count) {
    UChar32 c;
    U8_NEXT(s.bytes, i, s.length, c);
    (void)c;
  }
  return count;
}

namespace {

using CaseMapping = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// Mapping can lengthen text: "ß" is one unit but "SS" in upper case is two. The first attempt then
// overflows and reports the length needed, and the second runs with a buffer of that size. Failure
// gives an empty string.
std::string map_case_full(std::string_view text, CaseMapping mapping) {
  const std::u16string source = to_utf16(text);
  std::u16string mapped(source.size(), u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Reset for each attempt, because ICU functions do nothing when the status passed in is
    // already a failure.
    UErrorCode status = U_ZERO_ERROR;
    // "" is ICU's root locale: no Turkish or Lithuanian special rules.
    const int32_t length = mapping(reinterpret_cast<UChar*>(mapped.data()), static_cast<int32_t>(mapped.size()),
                                   reinterpret_cast<const UChar*>(source.data()), static_cast<int32_t>(source.size()),
                                   "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      mapped.assign(static_cast<size_t>(length), u'\0');
      continue;
    }
    if (U_FAILURE(status)) return {};
    mapped.resize(static_cast<size_t>(length));
    return to_utf8(mapped);
  }
  return {};
}

}  // namespace

std::string to_lower_full(std::string_view text) { return map_case_full(text, u_strToLower); }

std::string to_upper_full(std::string_view text) { return map_case_full(text, u_strToUpper); }

// Sizes its buffer in two attempts like map_case_full, as the one-unit ligature U+FB01 becomes
// "fi". On failure it returns the text unnormalized rather than empty.
std::string to_nfkc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* normalizer = unorm2_getNFKCInstance(&status);
  if (U_FAILURE(status)) return std::string(text);
  const std::u16string source = to_utf16(text);
  std::u16string normal(source.size(), u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t length = unorm2_normalize(normalizer, reinterpret_cast<const UChar*>(source.data()),
                                            static_cast<int32_t>(source.size()), reinterpret_cast<UChar*>(normal.data()),
                                            static_cast<int32_t>(normal.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      normal.assign(static_cast<size_t>(length), u'\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    normal.resize(static_cast<size_t>(length));
    return to_utf8(normal);
  }
  return std::string(text);
}

// The index must be below the text's size on entry. It moves past the character, or past the
// malformed sequence that is returned as U+FFFD, so a loop over it always advances.
char32_t next_scalar(std::string_view text, size_t& index) {
  const Utf8View s = view_of(text);
  auto i = static_cast<int32_t>(index);
  UChar32 c;
  U8_NEXT(s.bytes, i, s.length, c);
  index = static_cast<size_t>(i);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

bool is_alphanumeric(char32_t c) {
  const auto code = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(code);
  // Takes in numbers that are not alphabetic, such as the digit "7" or the superscript "²".
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view scalar_prefix(std::string_view text, size_t count) {
  size_t index = 0;
  for (size_t taken = 0; taken < count && index < text.size(); ++taken) next_scalar(text, index);
  return text.substr(0, index);
}

// The ellipsis comes on top of the limit: "hello" with a limit of 3 gives "hel…", four characters.
std::string truncate_with_ellipsis(std::string_view text, size_t max_characters) {
  const std::string_view kept = scalar_prefix(text, max_characters);
  if (kept.size() == text.size()) return std::string(text);
  return std::string(kept) + "\u2026";
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  size_t index = 0;
  while (index < text.size()) {
    const size_t at = index;
    if (is_white_space(next_scalar(text, index))) {
      // The check drops the empty pieces between adjacent spaces: " a  b" gives "a" and "b".
      if (at > start) pieces.push_back(text.substr(start, at - start));
      start = index;
    }
  }
  if (text.size() > start) pieces.push_back(text.substr(start));
  return pieces;
}

// Counts the limit in bytes, unlike scalar_prefix. For "a€", four bytes, a limit of 3 lands on the
// last byte of "€" and steps back to 1, keeping "a".
size_t utf8_prefix_length(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text.size();
  size_t cut = limit;
  // Step back over continuation bytes (10xxxxxx) to a character start.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace tarvo::common
