#pragma once

// A strict pull reader over JSON text, and the whole-document parser built on
// it. The reader is what readers of single members and of files with their
// own rules stand on: they step through objects member by member (in the
// order written, repeated keys included), skip what they do not know and
// read what they do, and every failure names the line and column.
//
//   JsonReader reader(bytes);
//   if (reader.peek() != JsonToken::kObject) return fallback;
//   TRY(reader.begin_object());
//   while (auto key = TRY(reader.next_member())) {
//     if (*key == "name") name = TRY(reader.read_string());
//     else TRY(reader.skip_value());
//   }
//   TRY(reader.finish());

#include "common/json/json_errors.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::common {

// Objects and arrays nest at most this deep; one more fails with
// "recursion limit exceeded".
inline constexpr std::size_t kJsonMaxDepth = 128;

// What the next value starts with, judged by its first byte only.
enum class JsonToken {
  kEnd,      // nothing but white space is left
  kNull,     // n
  kBool,     // t or f
  kNumber,   // - or a digit
  kString,   // "
  kArray,    // [
  kObject,   // {
  kInvalid,  // anything else, also a closing bracket, a comma or a BOM
};

enum class DuplicateKeys {
  kReject,    // "duplicate key `k`"
  kKeepLast,  // the later value replaces the earlier one
};

class JsonReader {
 public:
  // `text` must outlive the reader. Nothing is skipped at the start: a UTF-8
  // byte-order mark is not white space and fails as "expected value".
  // Arrays and objects nest at most `max_depth` levels.
  explicit JsonReader(std::string_view text, std::size_t max_depth = kJsonMaxDepth)
      : text_(text), max_depth_(max_depth) {}

  // Skips space, tab, line feed and carriage return, and nothing else.
  void skip_whitespace();

  // Steps over a UTF-8 byte-order mark at the cursor, for the few inputs that
  // tolerate one; says whether there was one.
  bool skip_byte_order_mark();

  // Skips white space and says what comes next.
  JsonToken peek();

  std::size_t offset() const { return index_; }
  TextPosition position() const;

  // Gives `error` (raised while interpreting what was just read, e.g. an
  // unknown variant) the reader's position.
  JsonError locate(const JsonError& error) const;

  // The value at the cursor is not what the caller can take: consumes a
  // scalar (so the position lies after it; a container is left unread) and
  // returns "invalid type: {what it is}, expected {expected}", or the syntax
  // error met while reading it.
  JsonError invalid_type(std::string_view expected);

  // The value at the cursor cannot start what the caller reads (and is left
  // unread): "expected value" at its first byte, or "EOF while parsing a
  // value" at the end of the text.
  JsonError expected_value();

  // A string with its escapes decoded. The result is valid UTF-8: invalid
  // bytes and lone surrogates fail, unless surrogates are replaced.
  tl::expected<std::string, JsonError> read_string();

  // From now on an escaped lone surrogate ("\ud83d" without its trail, as
  // JavaScript writes half a character) reads as U+FFFD instead of failing.
  void replace_lone_surrogates() { replace_lone_surrogates_ = true; }

  // A number in its kind: number_unsigned for a non-negative integer,
  // number_integer for a negative one, number_float for anything with a
  // fraction or exponent. Like the reader whose messages this kit keeps, it
  // reads an integer beyond the 64-bit ranges, and "-0", as a float; a
  // number too large for a double fails with "number out of range", one too
  // small reads as 0.0 of the same sign.
  tl::expected<nlohmann::json, JsonError> read_number();

  // Objects: begin_object(), then next_member() until it yields no key. Each
  // key is followed by its colon; the caller reads or skips the value before
  // asking for the next member.
  tl::expected<void, JsonError> begin_object();
  tl::expected<std::optional<std::string>, JsonError> next_member();

  // Arrays: begin_array(), then next_element() until it says false; after
  // each true the caller reads or skips one element.
  tl::expected<void, JsonError> begin_array();
  tl::expected<bool, JsonError> next_element();

  // Finer steps over an object's members, for readers whose errors about a
  // key (unknown, repeated) point right after it, or that read the key as a
  // value of their own: next_key_start() moves past a separating comma to
  // the next key and stops at its opening quote (false, and the object left,
  // at the closing brace); the caller reads the key as a string, then
  // expect_colon() steps to the value.
  tl::expected<bool, JsonError> next_key_start();
  tl::expected<void, JsonError> expect_colon();

  // Closes the innermost array when only its closing bracket is left; a
  // further element fails with "trailing characters" at its first byte, as
  // for a fixed-length record given too many values.
  tl::expected<void, JsonError> end_array();

  // Steps over one value of any type, checking its syntax. Strings are not
  // checked for valid UTF-8 and numbers are not converted, so a skipped value
  // is refused only for broken syntax.
  tl::expected<void, JsonError> skip_value();

  // One whole value.
  tl::expected<nlohmann::json, JsonError> read_value(DuplicateKeys duplicates = DuplicateKeys::kReject);

  // Only white space may follow: else "trailing characters".
  tl::expected<void, JsonError> finish();

 private:
  struct Frame {
    bool object = false;
    bool first = true;
  };

  bool at_end() const { return index_ >= text_.size(); }
  unsigned char current() const { return static_cast<unsigned char>(text_[index_]); }
  // An error at the reader's position, and one at the byte it looks at.
  JsonError error(std::string_view text) const;
  JsonError peek_error(std::string_view text) const;

  tl::expected<void, JsonError> enter(bool object);
  // Moves to the next member of the innermost array or object: false (and
  // the container left) at its closing bracket, else past the separating
  // comma to where the member starts.
  tl::expected<bool, JsonError> next_member(char close, std::string_view eof, std::string_view expected_end);
  // Reads the next key into `key` (or only checks it when null); false at
  // the end of the object.
  tl::expected<bool, JsonError> next_key(std::string* key);
  tl::expected<void, JsonError> read_literal(std::string_view literal);
  tl::expected<void, JsonError> scan_string(std::string* decoded);
  tl::expected<void, JsonError> read_escape(std::string* decoded);
  tl::expected<void, JsonError> read_unicode_escape(std::string* decoded);
  tl::expected<unsigned, JsonError> read_hex4();
  tl::expected<bool, JsonError> scan_number();
  tl::expected<nlohmann::json, JsonError> convert_number(std::size_t start, bool is_float);
  tl::expected<nlohmann::json, JsonError> read_object(DuplicateKeys duplicates);
  tl::expected<nlohmann::json, JsonError> read_array(DuplicateKeys duplicates);

  std::string_view text_;
  std::size_t max_depth_;
  std::size_t index_ = 0;
  bool replace_lone_surrogates_ = false;
  std::vector<Frame> frames_;
};

struct JsonParseOptions {
  bool refuse_byte_order_mark = true;
  bool refuse_trailing_text = true;
  DuplicateKeys duplicate_keys = DuplicateKeys::kReject;
  std::size_t max_depth = kJsonMaxDepth;
  // Escaped lone surrogates read as U+FFFD (JsonReader::replace_lone_surrogates).
  bool replace_lone_surrogates = false;
};

// A whole document. With `refuse_byte_order_mark` off a leading UTF-8 BOM is
// skipped (positions still count its bytes); with `refuse_trailing_text` off
// whatever follows the first value is ignored.
tl::expected<nlohmann::json, JsonError> parse_json(std::string_view text, const JsonParseOptions& options = {});

// Text from outside (a server's body, a model's event or tool arguments, a
// record a peer wrote) read as leniently as such text has always been read
// (a leading byte-order mark skipped, a repeated key keeping its last value)
// but never deeper than kJsonMaxDepth, so a hostile nesting cannot exhaust
// the stack of whoever copies or writes the value later. A discarded value
// (`is_discarded()`) when the text is not JSON or nests too deep.
nlohmann::json parse_json_or_discarded(std::string_view text);

// The same for text a model wrote (its streamed events, a response object,
// the JSON inside an answer or a call's arguments): half a surrogate pair,
// as a model cut off mid-character writes it, reads as U+FFFD, so one lone
// "\ud83d" costs a character and never the whole text.
nlohmann::json parse_model_json_or_discarded(std::string_view text);

// The value of member `name` of the object that `text` holds, as written
// (the last one when the name repeats, as a parse keeping the last value
// sees it), for readers that must meet a record's members in the order
// written. None when the text is not an object, lacks the member or is
// broken before its end.
std::optional<std::string_view> json_member_text(std::string_view text, std::string_view name);

// Walks the members of the object that `text` holds in the order written,
// handing `visit` each name and the text of its value (white space around
// it left out); each value is checked for syntax only. False when the text
// is not an object, is broken before its end or `visit` answers false.
bool walk_json_members(std::string_view text,
                       const std::function<bool(std::string&& name, std::string_view value)>& visit);

}  // namespace tarvo::common
