#include "extract/pdf/pdf_cmap.hpp"

#include "common/text/unicode.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace tarvo::extract {
namespace {

constexpr char16_t kReplacementUnit = 0xFFFD;
constexpr std::size_t kMaxCodeLength = 4;

enum class TokenKind { HexString, LiteralString, Name, ArrayOpen, ArrayClose, Word, End };

struct Token {
  TokenKind kind = TokenKind::End;
  std::string bytes;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0'; }

bool is_delimiter(char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The PostScript tokens a CMap program is made of. Dictionaries and
// procedures are passed over as punctuation; only what the mapping sections
// need comes out.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : text_(text) {}

  Token next() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (is_space(c)) {
        ++pos_;
      } else if (c == '%') {
        while (pos_ < text_.size() && text_[pos_] != '\n' && text_[pos_] != '\r') ++pos_;
      } else if (c == '<') {
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '<') {
          pos_ += 2;
        } else {
          return hex_string();
        }
      } else if (c == '>' || c == '{' || c == '}' || c == ')') {
        ++pos_;
      } else if (c == '[') {
        ++pos_;
        return {TokenKind::ArrayOpen, {}};
      } else if (c == ']') {
        ++pos_;
        return {TokenKind::ArrayClose, {}};
      } else if (c == '(') {
        return literal_string();
      } else if (c == '/') {
        ++pos_;
        return {TokenKind::Name, word()};
      } else {
        return {TokenKind::Word, word()};
      }
    }
    return {};
  }

 private:
  std::string word() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && !is_space(text_[pos_]) && !is_delimiter(text_[pos_])) ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }

  // Digits in pairs; white space between them is skipped and a last odd
  // digit counts as followed by 0.
  Token hex_string() {
    ++pos_;
    Token token{TokenKind::HexString, {}};
    int high = -1;
    while (pos_ < text_.size() && text_[pos_] != '>') {
      const int digit = hex_digit(text_[pos_++]);
      if (digit < 0) continue;
      if (high < 0) {
        high = digit;
      } else {
        token.bytes.push_back(static_cast<char>(high * 16 + digit));
        high = -1;
      }
    }
    if (high >= 0) token.bytes.push_back(static_cast<char>(high * 16));
    if (pos_ < text_.size()) ++pos_;
    return token;
  }

  Token literal_string() {
    ++pos_;
    Token token{TokenKind::LiteralString, {}};
    int depth = 1;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '\\' && pos_ < text_.size()) {
        token.bytes.push_back(escaped(text_[pos_++]));
        continue;
      }
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) break;
      token.bytes.push_back(c);
    }
    return token;
  }

  char escaped(char c) {
    switch (c) {
      case 'n':
        return '\n';
      case 'r':
        return '\r';
      case 't':
        return '\t';
      case 'b':
        return '\b';
      case 'f':
        return '\f';
      default:
        break;
    }
    if (c < '0' || c > '7') return c;
    int value = c - '0';
    for (int i = 0; i < 2 && pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '7'; ++i) {
      value = value * 8 + (text_[pos_++] - '0');
    }
    return static_cast<char>(value & 0xFF);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

std::uint32_t code_value(std::string_view bytes) {
  std::uint32_t value = 0;
  for (const char c : bytes) value = (value << 8) | static_cast<unsigned char>(c);
  return value;
}

bool is_string(const Token& token) {
  return token.kind == TokenKind::HexString || token.kind == TokenKind::LiteralString;
}

bool usable_code(const Token& token) {
  return is_string(token) && !token.bytes.empty() && token.bytes.size() <= kMaxCodeLength;
}

// Big-endian units; a last odd byte is a unit of its own.
std::u16string units_of(std::string_view bytes) {
  std::u16string units;
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                          static_cast<unsigned char>(bytes[i + 1])));
  }
  if (i < bytes.size()) units.push_back(static_cast<unsigned char>(bytes[i]));
  return units;
}

}  // namespace

class CMapReader {
 public:
  explicit CMapReader(std::string_view program) : tokens_(program) {}

  std::optional<ToUnicodeMap> read() {
    bool found = false;
    for (Token token = tokens_.next(); token.kind != TokenKind::End; token = tokens_.next()) {
      if (token.kind != TokenKind::Word) continue;
      if (token.bytes == "begincodespacerange") {
        found |= read_code_space();
      } else if (token.bytes == "beginbfchar") {
        found |= read_chars();
      } else if (token.bytes == "beginbfrange") {
        found |= read_ranges();
      }
    }
    if (!found) return std::nullopt;
    map_.index();
    return std::move(map_);
  }

 private:
  static bool is_end(const Token& token, std::string_view word) {
    return token.kind == TokenKind::End || (token.kind == TokenKind::Word && token.bytes == word);
  }

  bool read_code_space() {
    bool found = false;
    for (Token low = tokens_.next(); !is_end(low, "endcodespacerange"); low = tokens_.next()) {
      const Token high = tokens_.next();
      if (is_end(high, "endcodespacerange")) break;
      if (!usable_code(low) || !is_string(high) || high.bytes.size() != low.bytes.size()) continue;
      map_.code_space_.push_back({low.bytes.size(), code_value(low.bytes), code_value(high.bytes)});
      found = true;
    }
    return found;
  }

  bool read_chars() {
    bool found = false;
    for (Token source = tokens_.next(); !is_end(source, "endbfchar"); source = tokens_.next()) {
      const Token destination = tokens_.next();
      if (is_end(destination, "endbfchar")) break;
      if (!usable_code(source) || !is_string(destination)) continue;
      map_.mappings_[source.bytes.size() - 1].chars[code_value(source.bytes)] = units_of(destination.bytes);
      found = true;
    }
    return found;
  }

  bool read_ranges() {
    bool found = false;
    for (Token low = tokens_.next(); !is_end(low, "endbfrange"); low = tokens_.next()) {
      const Token high = tokens_.next();
      if (is_end(high, "endbfrange")) break;
      ToUnicodeMap::RangeMapping range;
      Token destination = tokens_.next();
      if (is_end(destination, "endbfrange")) break;
      if (destination.kind == TokenKind::ArrayOpen) {
        range.is_array = true;
        for (Token item = tokens_.next(); item.kind != TokenKind::ArrayClose && item.kind != TokenKind::End;
             item = tokens_.next()) {
          if (is_string(item)) range.each.push_back(units_of(item.bytes));
        }
      } else if (is_string(destination)) {
        range.start = units_of(destination.bytes);
      } else {
        continue;
      }
      if (!usable_code(low) || !is_string(high) || high.bytes.size() != low.bytes.size()) continue;
      range.low = code_value(low.bytes);
      range.high = code_value(high.bytes);
      if (range.low > range.high || (!range.is_array && range.start.empty())) continue;
      map_.mappings_[low.bytes.size() - 1].ranges.push_back(std::move(range));
      found = true;
    }
    return found;
  }

  Tokenizer tokens_;
  ToUnicodeMap map_;
};

namespace {

// Adds [low, high] to a union of disjoint intervals (low code to high code)
// and calls `gap` for each stretch of it the union did not hold yet. Each
// interval it meets is merged away, so n additions cost O(n log n).
template <typename Gap>
void cover(std::map<std::uint32_t, std::uint32_t>& covered, std::uint32_t low, std::uint32_t high, Gap gap) {
  auto at = covered.upper_bound(low);
  if (at != covered.begin() && std::prev(at)->second >= low) --at;
  std::uint64_t next = low;  // the first code not yet handed out or covered
  std::uint32_t merged_low = low;
  std::uint32_t merged_high = high;
  while (at != covered.end() && at->first <= high) {
    if (at->first > next) gap(static_cast<std::uint32_t>(next), at->first - 1);
    next = std::uint64_t{at->second} + 1;
    merged_low = std::min(merged_low, at->first);
    merged_high = std::max(merged_high, at->second);
    at = covered.erase(at);
  }
  if (next <= high) gap(static_cast<std::uint32_t>(next), high);
  covered.emplace(merged_low, merged_high);
}

}  // namespace

void ToUnicodeMap::index() {
  for (Mappings& mappings : mappings_) {
    // A later range overrides an earlier one that overlaps it: the ranges
    // are taken last first, each keeping only the codes still free.
    std::map<std::uint32_t, std::uint32_t> covered;
    for (std::size_t i = mappings.ranges.size(); i-- > 0;) {
      const RangeMapping& range = mappings.ranges[i];
      cover(covered, range.low, range.high,
            [&](std::uint32_t low, std::uint32_t high) { mappings.segments.emplace(low, Segment{high, i}); });
    }
  }
  for (const CodeSpaceRange& range : code_space_) {
    if (range.low > range.high) continue;
    cover(mappings_[range.length - 1].code_space, range.low, range.high, [](std::uint32_t, std::uint32_t) {});
  }
}

std::optional<ToUnicodeMap> ToUnicodeMap::parse(std::string_view program) { return CMapReader(program).read(); }

std::optional<std::u16string> ToUnicodeMap::lookup(std::uint32_t code, std::size_t length) const {
  if (length < 1 || length > kMaxCodeLength) return std::nullopt;
  const Mappings& mappings = mappings_[length - 1];
  if (auto found = mappings.chars.find(code); found != mappings.chars.end()) return found->second;
  auto segment = mappings.segments.upper_bound(code);
  if (segment == mappings.segments.begin()) return std::nullopt;
  --segment;
  if (code > segment->second.high) return std::nullopt;
  const RangeMapping& range = mappings.ranges[segment->second.range];
  const std::uint32_t offset = code - range.low;
  if (range.is_array) {
    if (offset >= range.each.size()) return std::u16string(1, kReplacementUnit);
    return range.each[offset];
  }
  std::u16string units = range.start;
  units.back() = static_cast<char16_t>(units.back() + offset);
  return units;
}

bool ToUnicodeMap::has_multi_byte_mappings() const {
  for (std::size_t length = 2; length <= kMaxCodeLength; ++length) {
    const Mappings& mappings = mappings_[length - 1];
    if (!mappings.chars.empty() || !mappings.ranges.empty()) return true;
  }
  return false;
}

std::optional<std::size_t> ToUnicodeMap::code_length_at(std::string_view bytes) const {
  for (std::size_t length = 1; length <= kMaxCodeLength && length <= bytes.size(); ++length) {
    const std::uint32_t code = code_value(bytes.substr(0, length));
    if (code_space_.empty()) {
      if (lookup(code, length)) return length;
      continue;
    }
    const auto& spaces = mappings_[length - 1].code_space;
    auto space = spaces.upper_bound(code);
    if (space != spaces.begin() && code <= std::prev(space)->second) return length;
  }
  return std::nullopt;
}

std::u16string ToUnicodeMap::decode(std::string_view bytes) const {
  std::u16string units;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::optional<std::size_t> length = code_length_at(bytes.substr(i));
    if (!length) {
      units.push_back(kReplacementUnit);
      ++i;
      continue;
    }
    const std::optional<std::u16string> text = lookup(code_value(bytes.substr(i, *length)), *length);
    if (text) {
      units += *text;
    } else {
      units.push_back(kReplacementUnit);
    }
    i += *length;
  }
  return units;
}

namespace {

std::optional<std::string> utf16_to_utf8(std::u16string_view units, bool lossy) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    char32_t scalar = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      scalar = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      if (!lossy) return std::nullopt;
      scalar = kReplacementUnit;
    }
    common::append_utf8(out, scalar);
  }
  return out;
}

}  // namespace

std::string utf16_to_utf8_lossy(std::u16string_view units) { return *utf16_to_utf8(units, true); }

std::optional<std::string> utf16_to_utf8_strict(std::u16string_view units) { return utf16_to_utf8(units, false); }

}  // namespace tarvo::extract
