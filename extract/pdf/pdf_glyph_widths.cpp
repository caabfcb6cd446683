// Glyph widths from PDF font dictionaries, bounded so that a hostile width
// array costs no more than its own length.

#include "extract/pdf/pdf_glyph_widths.hpp"

#include "extract/pdf/pdf_standard_widths.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tarvo::extract {

namespace {

// A width array longer than this is damaged; the widths stay unknown.
constexpr std::size_t kMaxWidthEntries = 1 << 16;
// The highest code two bytes can hold. It also keeps a first code plus an array index far below
// the 32-bit limit.
constexpr std::uint32_t kMaxCode = 0xFFFF;
// Stands in for an absent /DW: one full em, in thousandths of the font size.
constexpr float kDefaultCidWidth = 1000;

std::optional<float> number_of(QPDFObjectHandle object) {
  if (object.isInteger()) return static_cast<float>(object.getIntValue());
  if (object.isReal()) {
    const auto value = static_cast<float>(object.getNumericValue());
    // Narrowing to float can leave an infinity, which would spoil any position summed from it.
    if (std::isfinite(value)) return value;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> code_of(QPDFObjectHandle object) {
  if (!object.isInteger()) return std::nullopt;
  // The range is checked on the 64-bit value, so a negative or huge number is refused instead of
  // wrapping into a valid code.
  const long long value = object.getIntValue();
  if (value < 0 || value > kMaxCode) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// getName keeps the leading slash, so `name` must be given with it.
bool names(QPDFObjectHandle object, std::string_view name) { return object.isName() && object.getName() == name; }

}  // namespace

GlyphWidths GlyphWidths::of_font(QPDFObjectHandle font, const FontDecoder& decoder) {
  GlyphWidths widths;
  try {
    if (!font.isDictionary()) return widths;
    QPDFObjectHandle subtype = font.getKey("/Subtype");
    // Type 3 widths are measured in the font's own glyph space, set by its FontMatrix, not in
    // thousandths.
    if (names(subtype, "/Type3")) return widths;
    if (names(subtype, "/Type0")) {
      QPDFObjectHandle encoding = font.getKey("/Encoding");
      // /W is keyed by CID. Only under the Identity encodings is the two-byte code itself the CID,
      // so only there can a code be looked up directly.
      if (!names(encoding, "/Identity-H") && !names(encoding, "/Identity-V")) return widths;
      QPDFObjectHandle descendants = font.getKey("/DescendantFonts");
      if (!descendants.isArray() || descendants.getArrayNItems() < 1) return widths;
      widths.read_cid(descendants.getArrayItem(0));
    } else {
      widths.read_simple(font);
      // Widths stated in the font take precedence. read_simple returns before it changes anything
      // when it cannot use them, so this starts from a clean state.
      if (!widths.known_) widths.read_standard(font, decoder);
    }
  } catch (const std::exception&) {
    // A fresh object drops whatever was half read before the exception.
    return GlyphWidths();
  }
  // width() searches by binary search, and /W need not list its codes in order.
  std::sort(widths.ranges_.begin(), widths.ranges_.end(),
            [](const Range& left, const Range& right) { return left.first < right.first; });
  return widths;
}

void GlyphWidths::read_simple(QPDFObjectHandle font) {
  QPDFObjectHandle list = font.getKey("/Widths");
  const std::optional<std::uint32_t> first = code_of(font.getKey("/FirstChar"));
  if (!list.isArray() || !first || list.getArrayNItems() > 256) return;
  QPDFObjectHandle descriptor = font.getKey("/FontDescriptor");
  if (descriptor.isDictionary()) default_width_ = number_of(descriptor.getKey("/MissingWidth")).value_or(0);
  // Filling all 256 entries first gives codes outside the list, and entries that are no number,
  // the missing width.
  table_.assign(256, default_width_);
  const int count = list.getArrayNItems();
  for (int i = 0; i < count; ++i) {
    const std::optional<float> width = number_of(list.getArrayItem(i));
    // With /FirstChar 32, the list's first width goes to code 32 and its second to 33; codes past
    // 255 are dropped.
    const std::uint32_t code = *first + static_cast<std::uint32_t>(i);
    if (width && code <= 0xFF) table_[code] = *width;
  }
  code_bytes_ = 1;
  known_ = true;
}

void GlyphWidths::read_standard(QPDFObjectHandle font, const FontDecoder& decoder) {
  QPDFObjectHandle base_font = font.getKey("/BaseFont");
  if (!base_font.isName()) return;
  // The name without its "/".
  const std::string name = base_font.getName().substr(1);
  const auto standard = standard_font_widths(name, decoder);
  if (!standard) return;
  table_.assign(standard->begin(), standard->end());
  code_bytes_ = 1;
  known_ = true;
}

void GlyphWidths::read_cid(QPDFObjectHandle descendant) {
  if (!descendant.isDictionary()) return;
  default_width_ = number_of(descendant.getKey("/DW")).value_or(kDefaultCidWidth);
  QPDFObjectHandle list = descendant.getKey("/W");
  // Set ahead of the early returns below; those leave known_ false, and with it the widths
  // unknown.
  code_bytes_ = 2;
  // No /W is a complete answer: every code has the default width.
  if (list.isNull()) {
    known_ = true;
    return;
  }
  if (!list.isArray() || static_cast<std::size_t>(list.getArrayNItems()) > kMaxWidthEntries) return;
  // Either "first [w1 w2 ...]" or "first last w".
  const int count = list.getArrayNItems();
  // Counts widths across all inner arrays, since several items may refer to the same long array
  // and the outer length alone does not bound the total.
  std::size_t entries = 0;
  // Each form moves `i` itself, by two or three items. [1 [500 600] 10 20 700] gives code 1 width
  // 500, code 2 width 600, and codes 10 to 20 width 700.
  for (int i = 0; i + 1 < count;) {
    const std::optional<std::uint32_t> first = code_of(list.getArrayItem(i));
    // Once an item does not fit, it is unclear where the next group starts, so the rest is not
    // read and the widths stay unknown.
    if (!first) return;
    QPDFObjectHandle next = list.getArrayItem(i + 1);
    if (next.isArray()) {
      const int run = next.getArrayNItems();
      entries += static_cast<std::size_t>(run);
      if (entries > kMaxWidthEntries) return;
      for (int j = 0; j < run; ++j) {
        const std::optional<float> width = number_of(next.getArrayItem(j));
        const std::uint32_t code = *first + static_cast<std::uint32_t>(j);
        if (width && code <= kMaxCode) ranges_.push_back({.first = code, .last = code, .width = *width});
      }
      i += 2;
      continue;
    }
    if (i + 2 >= count) return;
    const std::optional<std::uint32_t> last = code_of(next);
    const std::optional<float> width = number_of(list.getArrayItem(i + 2));
    if (!last || !width || *last < *first) return;
    // A span counts as one entry however many codes it covers, because it is stored as one Range.
    if (++entries > kMaxWidthEntries) return;
    ranges_.push_back({.first = *first, .last = *last, .width = *width});
    i += 3;
  }
  known_ = true;
}

float GlyphWidths::width(std::uint32_t code) const {
  // A filled table marks a one-byte font; a two-byte font leaves it empty and uses the ranges.
  if (!table_.empty()) return code < table_.size() ? table_[code] : default_width_;
  // Finds the first range that starts after `code`; the one before it is the candidate. With
  // ranges 1, 2 and 10 to 20, code 15 falls in the last one, while code 5 gets the range of code
  // 2, lies past its end and takes the default.
  const auto after = std::upper_bound(ranges_.begin(), ranges_.end(), code,
                                      [](std::uint32_t value, const Range& range) { return value < range.first; });
  if (after == ranges_.begin()) return default_width_;
  const Range& range = *std::prev(after);
  return code <= range.last ? range.width : default_width_;
}

}  // namespace tarvo::extract
