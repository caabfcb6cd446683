#include "execpolicy/caseless_match.hpp"

#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

namespace tarvo::execpolicy {

namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Runs an ICU function of the (destination, capacity, &status) shape,
// growing the destination once when ICU asks for more room.
template <typename Call>
std::optional<std::u16string> icu_output(size_t guess, Call call) {
  std::u16string out(std::max<size_t>(guess, 1), u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = call(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(length), u'\0');
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<size_t>(length));
    return out;
  }
  return std::nullopt;
}

std::optional<std::u16string> nfd(const UNormalizer2* normalizer, const std::u16string& text) {
  return icu_output(text.size() * 2, [&](UChar* dest, int32_t capacity, UErrorCode* status) {
    return unorm2_normalize(normalizer, reinterpret_cast<const UChar*>(text.data()),
                            static_cast<int32_t>(text.size()), dest, capacity, status);
  });
}

// NFD(fold(NFD(text))) in UTF-16; equal UTF-16 is equal code points.
std::optional<std::u16string> canonical_caseless_form(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* normalizer = unorm2_getNFDInstance(&status);
  if (U_FAILURE(status)) return std::nullopt;
  const auto utf16 = icu_output(text.size(), [&](UChar* dest, int32_t capacity, UErrorCode* error) {
    int32_t length = 0;
    u_strFromUTF8(dest, capacity, &length, text.data(), static_cast<int32_t>(text.size()), error);
    return length;
  });
  if (!utf16) return std::nullopt;
  const auto decomposed = nfd(normalizer, *utf16);
  if (!decomposed) return std::nullopt;
  const auto folded = icu_output(decomposed->size() + 8, [&](UChar* dest, int32_t capacity, UErrorCode* error) {
    return u_strFoldCase(dest, capacity, reinterpret_cast<const UChar*>(decomposed->data()),
                         static_cast<int32_t>(decomposed->size()), U_FOLD_CASE_DEFAULT, error);
  });
  if (!folded) return std::nullopt;
  return nfd(normalizer, *folded);
}

// The caseless form of a text, one piece at a time: a piece runs from a
// code point with a canonical boundary before it up to the next such code
// point. Folding maps code points one by one, and the form of a code point
// with a boundary before it begins with a starter, so decomposition reorders
// marks only inside a piece: the pieces' forms laid end to end are the form
// of the whole text, and a comparison stops at the first piece that differs
// without transforming the rest.
class CaselessPieces {
 public:
  CaselessPieces(std::string_view text, const UNormalizer2* nfd) : text_(text), nfd_(nfd) {}

  // The unread units of the current piece, refilled from the next piece
  // when empty; empty at the end of the text (or when ICU fails).
  std::u16string_view pending() {
    while (offset_ == piece_.size() && next_ < text_.size()) {
      auto form = canonical_caseless_form(next_piece());
      if (!form) {
        failed_ = true;
        next_ = text_.size();
        piece_.clear();
      } else {
        piece_ = std::move(*form);
      }
      offset_ = 0;
    }
    return std::u16string_view(piece_).substr(offset_);
  }
  void consume(size_t units) { offset_ += units; }
  bool failed() const { return failed_; }

 private:
  std::string_view next_piece() {
    const size_t start = next_;
    common::next_scalar(text_, next_);
    while (next_ < text_.size()) {
      size_t after = next_;
      const char32_t c = common::next_scalar(text_, after);
      if (unorm2_hasBoundaryBefore(nfd_, static_cast<UChar32>(c))) break;
      next_ = after;
    }
    return text_.substr(start, next_ - start);
  }

  std::string_view text_;
  const UNormalizer2* nfd_;
  size_t next_ = 0;
  std::u16string piece_;
  size_t offset_ = 0;
  bool failed_ = false;
};

}  // namespace

bool canonical_caseless_equal(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Folding and decomposing plain ASCII is lowering it.
  if (is_ascii(a) && is_ascii(b)) return common::ascii_iequals(a, b);
  // Bytes that are not UTF-8 have no caseless form: such tokens match only
  // themselves, never a different ill-formed text that reads the same.
  if (!common::is_valid_utf8(a) || !common::is_valid_utf8(b)) return false;
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
  if (U_FAILURE(status)) return false;
  CaselessPieces first(a, nfd);
  CaselessPieces second(b, nfd);
  for (;;) {
    const std::u16string_view x = first.pending();
    const std::u16string_view y = second.pending();
    if (first.failed() || second.failed()) return false;
    if (x.empty() || y.empty()) return x.empty() && y.empty();
    const size_t common_length = std::min(x.size(), y.size());
    if (x.substr(0, common_length) != y.substr(0, common_length)) return false;
    first.consume(common_length);
    second.consume(common_length);
  }
}

}  // namespace tarvo::execpolicy
