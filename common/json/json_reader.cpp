/*
 * Reads JSON text in one forward pass over a byte index and returns malformed input as a
 * JsonError. peek() skips whitespace and classifies the next value by its first byte; the scan
 * methods check a token's syntax and move the index past it, and the read methods also build the
 * value. Open arrays and objects sit on a stack of frames: enter() pushes one within the depth
 * limit, and next_member() pops it at the closing bracket. A caller that walks a container itself
 * begins it, then alternates between asking for the next member or element and reading or skipping
 * its value.
 */
#include "common/json/json_reader.hpp"

#include "common/try.hpp"
#include "common/text/unicode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <limits>

namespace tarvo::common {
namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectEnd = "expected `,` or `}`";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_whitespace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

TextPosition position_of(std::string_view text, std::size_t index) {
  const std::string_view before = text.substr(0, std::min(index, text.size()));
  const std::size_t last_newline = before.rfind('\n');
  const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  return TextPosition{
      .line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')),
      .column = before.size() - line_start,
  };
}

// A number token that does not fit a double is either beyond its largest or
// below its smallest magnitude; the decimal exponent of its first significant
// digit says which.
bool beyond_largest_double(std::string_view token) {
  std::size_t i = token.front() == '-' ? 1 : 0;
  long long significant_integer_digits = 0;
  long long leading_fraction_zeros = 0;
  bool significant = false;
  for (; i < token.size() && is_digit(token[i]); ++i) {
    if (significant || token[i] != '0') {
      significant = true;
      ++significant_integer_digits;
    }
  }
  if (i < token.size() && token[i] == '.') {
    for (++i; i < token.size() && is_digit(token[i]); ++i) {
      if (significant) continue;
      if (token[i] == '0') ++leading_fraction_zeros;
      else significant = true;
    }
  }
  long long exponent = 0;
  bool negative_exponent = false;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative_exponent = token[i++] == '-';
    for (; i < token.size() && is_digit(token[i]); ++i) {
      // The cap keeps a very long exponent from overflowing the sum while leaving it far outside
      // the range of a double.
      exponent = std::min(exponent * 10 + (token[i] - '0'), 1'000'000'000LL);
    }
  }
  if (negative_exponent) exponent = -exponent;
  const long long magnitude = significant_integer_digits > 0 ? exponent + significant_integer_digits
                                                             : exponent - leading_fraction_zeros;
  return magnitude > 0;
}

}  // namespace

void JsonReader::skip_whitespace() {
  while (!at_end() && is_whitespace(current())) ++index_;
}

// The index moves past the mark but the text stays whole, so columns on the first line still count
// its three bytes.
bool JsonReader::skip_byte_order_mark() {
  if (text_.substr(index_, kByteOrderMark.size()) != kByteOrderMark) return false;
  index_ += kByteOrderMark.size();
  return true;
}

// Looks at one byte and consumes nothing but whitespace, so current() is still the token's first
// byte afterwards. The answer is a guess at the kind, not a check: "nul" is kNull here and fails
// later in read_literal().
JsonToken JsonReader::peek() {
  skip_whitespace();
  if (at_end()) return JsonToken::kEnd;
  switch (current()) {
    case 'n':
      return JsonToken::kNull;
    case 't':
    case 'f':
      return JsonToken::kBool;
    case '"':
      return JsonToken::kString;
    case '[':
      return JsonToken::kArray;
    case '{':
      return JsonToken::kObject;
    default:
      return current() == '-' || is_digit(current()) ? JsonToken::kNumber : JsonToken::kInvalid;
  }
}

TextPosition JsonReader::position() const { return position_of(text_, index_); }

// Keeps the text of an error and replaces any position it had with the reader's present one, for
// errors made without knowledge of the text.
JsonError JsonReader::locate(const JsonError& error) const { return JsonError(error.text(), position()); }

// For errors noticed after the offending byte was consumed: the column already includes it.
JsonError JsonReader::error(std::string_view text) const { return JsonError(std::string(text), position()); }

// For errors noticed while the offending byte is still unread: one more byte is counted, so the
// column names that byte, as error() does for a consumed one. At the end of the text both give the
// same position.
JsonError JsonReader::peek_error(std::string_view text) const {
  return JsonError(std::string(text), position_of(text_, index_ + 1));
}

// Reads a scalar whole so that the message can show it, which puts the position behind the value:
// for "42" where a string is wanted, integer `42` at column 2. Arrays and objects are named
// without being read, so the position stays before their bracket. A scalar that is itself
// malformed returns its own error instead of the type mismatch.
JsonError JsonReader::invalid_type(std::string_view expected) {
  std::string found;
  switch (peek()) {
    case JsonToken::kEnd:
      return peek_error(kEofValue);
    case JsonToken::kInvalid:
      return peek_error(kExpectedValue);
    case JsonToken::kArray:
      found = "sequence";
      break;
    case JsonToken::kObject:
      found = "map";
      break;
    default: {
      auto value = read_value();
      if (!value) return value.error();
      found = describe_unexpected(*value);
      break;
    }
  }
  return locate(common::invalid_type(found, expected));
}

JsonError JsonReader::expected_value() {
  skip_whitespace();
  return peek_error(at_end() ? kEofValue : kExpectedValue);
}

tl::expected<std::string, JsonError> JsonReader::read_string() {
  if (peek() != JsonToken::kString) return tl::unexpected(invalid_type("a string"));
  std::string decoded;
  TRY(scan_string(&decoded));
  return decoded;
}

tl::expected<nlohmann::json, JsonError> JsonReader::read_number() {
  if (peek() != JsonToken::kNumber) return tl::unexpected(invalid_type("a JSON number"));
  // Taken after peek() has skipped the whitespace, so that the token handed to convert_number()
  // begins with its sign or first digit.
  const std::size_t start = index_;
  const bool is_float = TRY(scan_number());
  return convert_number(start, is_float);
}

tl::expected<void, JsonError> JsonReader::begin_object() {
  if (peek() != JsonToken::kObject) return tl::unexpected(invalid_type("a map"));
  return enter(true);
}

// Gives the decoded name with the colon consumed, or an empty optional once the closing brace was
// read. The caller must read or skip the value before asking again, because the next call expects
// a comma or the brace.
tl::expected<std::optional<std::string>, JsonError> JsonReader::next_member() {
  std::string key;
  if (!TRY(next_key(&key))) return std::optional<std::string>();
  TRY(expect_colon());
  return std::optional<std::string>(std::move(key));
}

tl::expected<void, JsonError> JsonReader::begin_array() {
  if (peek() != JsonToken::kArray) return tl::unexpected(invalid_type("a sequence"));
  return enter(false);
}

// The step shared by arrays and objects. True means the index stands on the first byte of the next
// member or element, with any comma before it consumed; false means the closing bracket was
// consumed and the frame popped, so the enclosing container is current again.
tl::expected<bool, JsonError> JsonReader::next_member(char close, std::string_view eof,
                                                     std::string_view expected_end) {
  Frame& frame = frames_.back();
  skip_whitespace();
  if (at_end()) return tl::unexpected(peek_error(eof));
  if (current() == close) {
    ++index_;
    frames_.pop_back();
    return false;
  }
  // Before the first entry no comma is looked for, so in "[,1]" the comma is left to fail as a
  // value. After a later comma a closing bracket is refused here, as in "[1,]", because the next
  // round would otherwise accept it as a normal end.
  if (!frame.first) {
    if (current() != ',') return tl::unexpected(peek_error(expected_end));
    ++index_;
    skip_whitespace();
    if (at_end()) return tl::unexpected(peek_error(kEofValue));
    if (current() == close) return tl::unexpected(peek_error(kTrailingComma));
  }
  frame.first = false;
  return true;
}

tl::expected<bool, JsonError> JsonReader::next_element() {
  assert(!frames_.empty() && !frames_.back().object);
  return next_member(']', kEofList, kExpectedListEnd);
}

// Checks syntax and nesting without building anything. Numbers are not converted and strings are
// not decoded, so "1e999" passes here while read_value() refuses it as out of range. The recursion
// is bounded by the depth check in enter().
tl::expected<void, JsonError> JsonReader::skip_value() {
  switch (peek()) {
    case JsonToken::kEnd:
      return tl::unexpected(peek_error(kEofValue));
    case JsonToken::kInvalid:
      return tl::unexpected(peek_error(kExpectedValue));
    case JsonToken::kNull:
      return read_literal("null");
    case JsonToken::kBool:
      return read_literal(current() == 't' ? "true" : "false");
    case JsonToken::kNumber:
      TRY(scan_number());
      return {};
    case JsonToken::kString:
      return scan_string(nullptr);
    case JsonToken::kArray:
      TRY(enter(false));
      while (TRY(next_element())) TRY(skip_value());
      return {};
    case JsonToken::kObject:
      TRY(enter(true));
      while (TRY(next_key(nullptr))) {
        TRY(expect_colon());
        TRY(skip_value());
      }
      return {};
  }
  return {};
}

tl::expected<nlohmann::json, JsonError> JsonReader::read_value(DuplicateKeys duplicates) {
  switch (peek()) {
    case JsonToken::kEnd:
      return tl::unexpected(peek_error(kEofValue));
    case JsonToken::kInvalid:
      return tl::unexpected(peek_error(kExpectedValue));
    case JsonToken::kNull:
      TRY(read_literal("null"));
      return nlohmann::json(nullptr);
    case JsonToken::kBool: {
      const bool value = current() == 't';
      TRY(read_literal(value ? "true" : "false"));
      return nlohmann::json(value);
    }
    case JsonToken::kNumber:
      return read_number();
    case JsonToken::kString: {
      std::string decoded;
      TRY(scan_string(&decoded));
      return nlohmann::json(std::move(decoded));
    }
    case JsonToken::kArray:
      return read_array(duplicates);
    case JsonToken::kObject:
      return read_object(duplicates);
  }
  return tl::unexpected(peek_error(kExpectedValue));
}

tl::expected<void, JsonError> JsonReader::finish() {
  skip_whitespace();
  if (!at_end()) return tl::unexpected(peek_error(kTrailingCharacters));
  return {};
}

tl::expected<void, JsonError> JsonReader::enter(bool object) {
  // The error points at the bracket that would go one level too deep.
  if (frames_.size() >= max_depth_) return tl::unexpected(peek_error(kRecursionLimit));
  ++index_;
  frames_.push_back(Frame{.object = object});
  return {};
}

tl::expected<bool, JsonError> JsonReader::next_key_start() {
  assert(!frames_.empty() && frames_.back().object);
  if (!TRY(next_member('}', kEofObject, kExpectedObjectEnd))) return false;
  // next_member() has returned true, so there is a byte to look at. This also catches a comma
  // straight after the opening brace.
  if (current() != '"') return tl::unexpected(peek_error(kKeyMustBeString));
  return true;
}

tl::expected<bool, JsonError> JsonReader::next_key(std::string* key) {
  if (!TRY(next_key_start())) return false;
  TRY(scan_string(key));
  return true;
}

// For a caller that has taken all the elements it wants: consumes the closing bracket, or fails if
// another element follows. The comma is gone by then, so for "[1,2]" after reading 1 the error
// points at the 2, column 4.
tl::expected<void, JsonError> JsonReader::end_array() {
  if (!TRY(next_element())) return {};
  return tl::unexpected(peek_error(kTrailingCharacters));
}

tl::expected<void, JsonError> JsonReader::expect_colon() {
  skip_whitespace();
  if (at_end()) return tl::unexpected(peek_error(kEofObject));
  if (current() != ':') return tl::unexpected(peek_error(kExpectedColon));
  ++index_;
  return {};
}

// Bytes are consumed before they are compared, so "nulx" fails at column 4, the x. What follows
// the literal is not looked at: "truex" reads as true, and the x is left to the next step.
tl::expected<void, JsonError> JsonReader::read_literal(std::string_view literal) {
  ++index_;  // the first letter, already seen by peek()
  for (char expected : literal.substr(1)) {
    if (at_end()) return tl::unexpected(error(kEofValue));
    const char found = text_[index_++];
    if (found != expected) return tl::unexpected(error(kExpectedIdent));
  }
  return {};
}

// Appends to `decoded`, so a caller that reuses a string must clear it first; null means check the
// syntax and keep nothing. Stretches without a quote, backslash or control character are copied in
// one go.
tl::expected<void, JsonError> JsonReader::scan_string(std::string* decoded) {
  ++index_;  // the opening quote
  while (true) {
    std::size_t run_end = index_;
    while (run_end < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[run_end]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++run_end;
    }
    if (decoded != nullptr) decoded->append(text_.substr(index_, run_end - index_));
    index_ = run_end;
    if (at_end()) return tl::unexpected(error(kEofString));
    const unsigned char c = current();
    ++index_;
    if (c == '"') break;
    if (c != '\\') return tl::unexpected(error(kControlCharacter));
    TRY(read_escape(decoded));
  }
  // Escapes only ever add whole characters, so checking the decoded text
  // checks the raw bytes it was copied from.
  if (decoded != nullptr && !is_valid_utf8(*decoded)) return tl::unexpected(error(kInvalidCodePoint));
  return {};
}

tl::expected<void, JsonError> JsonReader::read_escape(std::string* decoded) {
  if (at_end()) return tl::unexpected(error(kEofString));
  const char c = text_[index_++];
  char plain = 0;
  switch (c) {
    case '"':
    case '\\':
    case '/':
      plain = c;
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u':
      return read_unicode_escape(decoded);
    default:
      return tl::unexpected(error(kInvalidEscape));
  }
  if (decoded != nullptr) *decoded += plain;
  return {};
}

tl::expected<void, JsonError> JsonReader::read_unicode_escape(std::string* decoded) {
  // Three cases follow: a trail surrogate with no lead before it, a code unit that is a character
  // by itself, and a lead that needs a trail.
  const unsigned unit = TRY(read_hex4());
  // A skipped string is only checked for its syntax, as the value it would
  // become is never looked at.
  if (decoded == nullptr) return {};
  constexpr unsigned kReplacement = 0xFFFD;
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    if (!replace_lone_surrogates_) return tl::unexpected(error(kLoneSurrogate));
    common::append_utf8(*decoded, kReplacement);
    return {};
  }
  if (unit < 0xD800 || unit > 0xDBFF) {
    common::append_utf8(*decoded, unit);
    return {};
  }
  if (replace_lone_surrogates_) {
    // A lead without its trail stands alone; whatever follows it is read
    // again as itself.
    const std::size_t after_lead = index_;
    // Six bytes are the backslash, the u and four hex digits, so read_hex4() cannot run into the
    // end of the text here.
    if (text_.size() - index_ >= 6 && text_[index_] == '\\' && text_[index_ + 1] == 'u') {
      index_ += 2;
      const auto trail = read_hex4();
      if (trail && *trail >= 0xDC00 && *trail <= 0xDFFF) {
        common::append_utf8(*decoded, 0x10000 + ((unit - 0xD800) << 10) + (*trail - 0xDC00));
        return {};
      }
    }
    index_ = after_lead;
    common::append_utf8(*decoded, kReplacement);
    return {};
  }
  for (char expected : {'\\', 'u'}) {
    if (at_end()) return tl::unexpected(error(kEofString));
    if (text_[index_++] != expected) return tl::unexpected(error(kEndOfHexEscape));
  }
  const unsigned trail = TRY(read_hex4());
  if (trail < 0xDC00 || trail > 0xDFFF) return tl::unexpected(error(kLoneSurrogate));
  // Ten bits come from each half: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  common::append_utf8(*decoded, 0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00));
  return {};
}

tl::expected<unsigned, JsonError> JsonReader::read_hex4() {
  // With fewer than four bytes left the index goes to the end, so that the error is placed at the
  // end of the text.
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return tl::unexpected(error(kEofString));
  }
  unsigned value = 0;
  bool valid = true;
  // All four bytes are consumed before the verdict, so the error position is behind the fourth
  // whichever digit was bad. A bad digit counts as 0 to keep -1 out of the shift.
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_digit(current());
    ++index_;
    valid = valid && digit >= 0;
    value = (value << 4) | static_cast<unsigned>(std::max(digit, 0));
  }
  if (!valid) return tl::unexpected(error(kInvalidEscape));
  return value;
}

// Moves past one number token and tells whether it has a fraction or an exponent, which makes
// "1e2" a float although its value is whole. The index must be on the minus sign or first digit.
// Whatever follows the token is left for the caller to judge.
tl::expected<bool, JsonError> JsonReader::scan_number() {
  if (current() == '-') ++index_;
  if (at_end()) return tl::unexpected(error(kInvalidNumber));
  const unsigned char first = text_[index_++];
  if (first == '0') {
    // A leading zero must stand alone: "01" fails at its second digit.
    if (!at_end() && is_digit(current())) return tl::unexpected(peek_error(kInvalidNumber));
  } else if (is_digit(first)) {
    while (!at_end() && is_digit(current())) ++index_;
  } else {
    return tl::unexpected(error(kInvalidNumber));
  }

  bool is_float = false;
  if (!at_end() && current() == '.') {
    ++index_;
    if (at_end()) return tl::unexpected(peek_error(kEofValue));
    if (!is_digit(current())) return tl::unexpected(peek_error(kInvalidNumber));
    while (!at_end() && is_digit(current())) ++index_;
    is_float = true;
  }
  if (!at_end() && (current() == 'e' || current() == 'E')) {
    ++index_;
    if (!at_end() && (current() == '+' || current() == '-')) ++index_;
    if (at_end()) return tl::unexpected(error(kEofValue));
    if (!is_digit(text_[index_++])) return tl::unexpected(error(kInvalidNumber));
    while (!at_end() && is_digit(current())) ++index_;
    is_float = true;
  }
  return is_float;
}

tl::expected<nlohmann::json, JsonError> JsonReader::convert_number(std::size_t start, bool is_float) {
  const std::string_view token = text_.substr(start, index_ - start);
  const bool negative = token.front() == '-';
  if (!is_float) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (char c : token.substr(negative ? 1 : 0)) {
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // Tests before multiplying, since unsigned arithmetic would wrap unnoticed. With
      // 1844674407370955161 read so far, a next digit 5 just reaches the maximum, while 6
      // overflows and sends the token to the float conversion.
      if (magnitude > (kMax - digit) / 10) {
        overflow = true;
        break;
      }
      magnitude = magnitude * 10 + digit;
    }
    constexpr std::uint64_t kMostNegative = std::uint64_t{1} << 63;
    if (!overflow && !negative) return nlohmann::json(magnitude);
    // "-0" stays a float so that its sign survives; integers past the 64-bit
    // ranges become floats too. Both keep the texts of the messages the same
    // as other readers of the same family give for these inputs.
    if (!overflow && magnitude != 0 && magnitude <= kMostNegative) {
      // The magnitude 2^63 has no positive signed counterpart to negate, so "-9223372036854775808"
      // takes the minimum directly. One further down, "-9223372036854775809", becomes a float.
      const auto value = magnitude == kMostNegative ? std::numeric_limits<std::int64_t>::min()
                                                    : -static_cast<std::int64_t>(magnitude);
      return nlohmann::json(value);
    }
  }
  double value = 0;
  const auto result = std::from_chars(token.data(), token.data() + token.size(), value);
  // from_chars reports too large and too small alike and leaves `value` unset by the token, so the
  // token's magnitude decides: "1e400" is an error, "-1e-400" becomes -0.0.
  if (result.ec == std::errc::result_out_of_range) {
    if (beyond_largest_double(token)) return tl::unexpected(error(kNumberOutOfRange));
    value = negative ? -0.0 : 0.0;
  }
  return nlohmann::json(value);
}

tl::expected<nlohmann::json, JsonError> JsonReader::read_array(DuplicateKeys duplicates) {
  TRY(enter(false));
  auto array = nlohmann::json::array();
  while (TRY(next_element())) array.push_back(TRY(read_value(duplicates)));
  return array;
}

tl::expected<nlohmann::json, JsonError> JsonReader::read_object(DuplicateKeys duplicates) {
  TRY(enter(true));
  auto object = nlohmann::json::object();
  std::string key;
  while (TRY(next_key(&key))) {
    // Checked before the value is read, so the error stands right behind the repeated name: column
    // 10 in {"a":1,"a":2}. Otherwise the assignment below overwrites the earlier value and the
    // last one stays.
    if (duplicates == DuplicateKeys::kReject && object.contains(key)) {
      return tl::unexpected(error(fmt::format("duplicate key `{}`", key)));
    }
    TRY(expect_colon());
    object[std::move(key)] = TRY(read_value(duplicates));
    // A moved-from string has unspecified content, and scan_string() would append the next name to
    // it.
    key.clear();
  }
  return object;
}

// The byte-order mark must be skipped before the first read, because peek() would class it as
// invalid. When it is refused, no separate check is needed for the same reason.
tl::expected<nlohmann::json, JsonError> parse_json(std::string_view text, const JsonParseOptions& options) {
  JsonReader reader(text, options.max_depth);
  if (options.replace_lone_surrogates) reader.replace_lone_surrogates();
  if (!options.refuse_byte_order_mark) reader.skip_byte_order_mark();
  auto value = TRY(reader.read_value(options.duplicate_keys));
  if (options.refuse_trailing_text) TRY(reader.finish());
  return value;
}

namespace {

// Drops the error and answers a discarded value, which a caller can tell from a parsed null with
// is_discarded().
nlohmann::json parsed_or_discarded(std::string_view text, bool replace_lone_surrogates) {
  auto value = parse_json(text, {.refuse_byte_order_mark = false,
                                 .duplicate_keys = DuplicateKeys::kKeepLast,
                                 .replace_lone_surrogates = replace_lone_surrogates});
  if (!value) return nlohmann::json(nlohmann::json::value_t::discarded);
  return std::move(*value);
}

}  // namespace

nlohmann::json parse_json_or_discarded(std::string_view text) { return parsed_or_discarded(text, false); }

nlohmann::json parse_model_json_or_discarded(std::string_view text) { return parsed_or_discarded(text, true); }

// The result is a view into `text`, raw as written: a string keeps its quotes and escapes. Of
// repeated names the last wins, and the walk goes on to the end after a match, so an error further
// along still gives nullopt.
std::optional<std::string_view> json_member_text(std::string_view text, std::string_view name) {
  std::optional<std::string_view> found;
  const bool read = walk_json_members(text, [&](std::string&& key, std::string_view value) {
    if (key == name) found = value;
    return true;
  });
  if (!read) return std::nullopt;
  return found;
}

// Calls `visit` with each decoded name and the raw text of its value, trimmed of whitespace: {"a":
// [1, 2] } gives a and [1, 2]. Visits happen during reading, so members may have been delivered
// before a later error makes the result false. A visitor that returns false ends the walk, and the
// result is then false too.
bool walk_json_members(std::string_view text,
                       const std::function<bool(std::string&& name, std::string_view value)>& visit) {
  JsonReader reader(text);
  if (reader.peek() != JsonToken::kObject || !reader.begin_object()) return false;
  while (true) {
    auto key = reader.next_member();
    if (!key) return false;
    if (!*key) break;
    // The start is taken after the whitespace, which skip_value() would otherwise pass over inside
    // the slice.
    reader.skip_whitespace();
    const std::size_t start = reader.offset();
    if (!reader.skip_value()) return false;
    if (!visit(std::move(**key), text.substr(start, reader.offset() - start))) return false;
  }
  return reader.finish().has_value();
}

}  // namespace tarvo::common
