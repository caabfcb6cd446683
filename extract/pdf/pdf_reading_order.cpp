// Lines of PDF text put in reading order by ICU's bidirectional algorithm.

#include "extract/pdf/pdf_reading_order.hpp"

#include <unicode/ubidi.h>
#include <unicode/unorm2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace tarvo::extract {
namespace {

// Every right-to-left letter (Hebrew, Arabic, Syriac, Thaana, N'Ko and on,
// their presentation forms) lies at U+0590 or above, whose UTF-8 form
// starts with a byte of 0xD6 or more.
constexpr unsigned char kFirstRightToLeftLead = 0xD6;

bool may_hold_right_to_left(std::string_view line) {
  for (const char c : line) {
    if (static_cast<unsigned char>(c) >= kFirstRightToLeftLead) return true;
  }
  return false;
}

// Whether the line holds a letter written from right to left.
bool holds_right_to_left(std::string_view line) {
  if (!may_hold_right_to_left(line)) return false;
  for (int32_t at = 0; at < static_cast<int32_t>(line.size());) {
    UChar32 c = 0;
    U8_NEXT(line.data(), at, static_cast<int32_t>(line.size()), c);
    if (c < 0) continue;
    const UCharDirection direction = u_charDirection(c);
    if (direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC) return true;
  }
  return false;
}

bool is_presentation_form(UChar c) { return (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF); }

// A font draws Arabic and Hebrew with presentation forms (a letter's
// joined shape, the lam-alef ligature), and a PDF may name the glyph by
// the form; read, the text holds the letters. Made once the line is in
// reading order, since a ligature's letters follow each other in it.
std::vector<UChar> without_presentation_forms(std::vector<UChar> units) {
  if (std::none_of(units.begin(), units.end(), is_presentation_form)) return units;
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* compatibility = unorm2_getNFKCInstance(&status);
  if (U_FAILURE(status)) return units;
  std::vector<UChar> out;
  out.reserve(units.size());
  for (const UChar c : units) {
    if (!is_presentation_form(c)) {
      out.push_back(c);
      continue;
    }
    UChar letters[8];
    status = U_ZERO_ERROR;
    const int32_t length = unorm2_getDecomposition(compatibility, c, letters, 8, &status);
    if (U_FAILURE(status) || length <= 0) {
      out.push_back(c);
    } else {
      out.insert(out.end(), letters, letters + length);
    }
  }
  return out;
}

struct BidiCloser {
  void operator()(UBiDi* bidi) const { ubidi_close(bidi); }
};

// Right-to-left when more of the line's letters are, as a reader of the
// page takes the line's direction from its main script.
UBiDiLevel paragraph_level(const std::vector<UChar>& units) {
  long balance = 0;
  for (std::size_t i = 0; i < units.size();) {
    UChar32 c = 0;
    U16_NEXT(units.data(), i, units.size(), c);
    const UCharDirection direction = u_charDirection(c);
    if (direction == U_LEFT_TO_RIGHT) --balance;
    if (direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC) ++balance;
  }
  return balance > 0 ? 1 : 0;
}

void append_reordered(std::string& out, std::string_view line) {
  if (!may_hold_right_to_left(line)) {
    out += line;
    return;
  }
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8WithSub(nullptr, 0, &length, line.data(), static_cast<int32_t>(line.size()), 0xFFFD, nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
    out += line;
    return;
  }
  status = U_ZERO_ERROR;
  std::vector<UChar> units(static_cast<std::size_t>(length));
  u_strFromUTF8WithSub(units.data(), length, nullptr, line.data(), static_cast<int32_t>(line.size()), 0xFFFD, nullptr,
                       &status);
  std::unique_ptr<UBiDi, BidiCloser> bidi(ubidi_openSized(length, 0, &status));
  if (U_FAILURE(status)) {
    out += line;
    return;
  }
  ubidi_setPara(bidi.get(), units.data(), length, paragraph_level(units), nullptr, &status);
  if (U_FAILURE(status) || ubidi_getDirection(bidi.get()) == UBIDI_LTR) {
    out += line;
    return;
  }
  // The reordering of the picture is the text read: a mark keeps to the
  // letter it sits on, and no bracket is mirrored, since the glyph drawn
  // already names the character meant.
  std::vector<UChar> reordered(units.size() + 1);
  const int32_t written = ubidi_writeReordered(bidi.get(), reordered.data(), static_cast<int32_t>(reordered.size()),
                                               UBIDI_KEEP_BASE_COMBINING, &status);
  if (U_FAILURE(status)) {
    out += line;
    return;
  }
  reordered.resize(static_cast<std::size_t>(written));
  reordered = without_presentation_forms(std::move(reordered));
  int32_t bytes = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &bytes, reordered.data(), static_cast<int32_t>(reordered.size()), &status);
  status = U_ZERO_ERROR;
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(bytes));
  u_strToUTF8(out.data() + start, bytes, nullptr, reordered.data(), static_cast<int32_t>(reordered.size()), &status);
  if (U_FAILURE(status)) {
    out.resize(start);
    out += line;
  }
}

bool white_space_at(std::string_view text, std::size_t at) {
  return at < text.size() && (text[at] == ' ' || text[at] == '\t');
}

}  // namespace

std::string reading_order(std::string_view visual) {
  std::string out;
  append_reordered(out, visual);
  return out;
}

void put_line_in_reading_order(std::string& text, std::size_t line_start, std::vector<PlacedString>& strings) {
  if (strings.empty() || line_start > text.size()) return;
  if (!holds_right_to_left(std::string_view(text).substr(line_start))) return;
  std::stable_sort(strings.begin(), strings.end(),
                   [](const PlacedString& a, const PlacedString& b) { return a.start < b.start; });
  // The spaces between strings are the page's gaps; those the content
  // order put in are left behind with it.
  std::string visual;
  const PlacedString* before = nullptr;
  for (const PlacedString& placed : strings) {
    if (placed.begin < line_start || placed.finish > text.size() || placed.begin > placed.finish) return;
    const std::string_view piece = std::string_view(text).substr(placed.begin, placed.finish - placed.begin);
    if (before != nullptr && placed.start - before->end > placed.word_gap && !visual.empty() &&
        !white_space_at(visual, visual.size() - 1) && !white_space_at(piece, 0)) {
      visual.push_back(' ');
    }
    visual += piece;
    before = &placed;
  }
  text.resize(line_start);
  append_reordered(text, visual);
}

}  // namespace tarvo::extract
