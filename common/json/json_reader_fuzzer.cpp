// Feeds arbitrary bytes to the JSON reader as a whole document, through its
// pull steps, as a tree and as a model's text, and checks it against
// nlohmann's strict parser, which every other reader of JSON in the system
// stands on. The reader accepts exactly what nlohmann accepts, and reads the
// same values, but where its own rules say otherwise (a byte-order mark, a
// repeated key, the depth limit, "-0", a NUL byte: each stated where it is
// checked); stepping through with begin_object / next_member / read_* reads
// what the whole-document parse reads, and skipping any value stops where
// reading it does; every error names a place inside the text that the text
// before it decides; and the time grows with the text.

#include "common/fuzzing/json_values.hpp"
#include "common/fuzzing/processor_time.hpp"
#include "common/json/json_errors.hpp"
#include "common/json/json_reader.hpp"
#include "common/json/json_tree.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using tarvo::fuzzing::fail;
using tarvo::fuzzing::MinusZero;
using tarvo::fuzzing::processor_seconds_of;
using tarvo::fuzzing::same_json_value;

namespace {

// Beside the overload for a parse below.
using tarvo::fuzzing::shown;
using tarvo::common::DuplicateKeys;
using tarvo::common::JsonError;
using tarvo::common::JsonParseOptions;
using tarvo::common::JsonReader;
using tarvo::common::JsonToken;
using tarvo::common::JsonTree;
using tarvo::common::kJsonMaxDepth;
using tarvo::common::TextPosition;
using Json = nlohmann::json;
using Parsed = tl::expected<Json, JsonError>;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string shown(const Parsed& parsed) {
  return parsed ? "value " + shown(*parsed) : "error " + parsed.error().message();
}

// Events of a document in the order written, as nlohmann's SAX interface
// reports them and as a tree of the reader is walked.
struct Event {
  enum class Kind { kScalar, kKey, kBeginObject, kEndObject, kBeginArray, kEndArray };
  Kind kind;
  Json scalar = {};
  std::string key = {};
};

bool same_value(const Json& ours, const Json& theirs);

bool same_events(const std::vector<Event>& ours, const std::vector<Event>& theirs) {
  if (ours.size() != theirs.size()) return false;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    if (ours[i].kind != theirs[i].kind || ours[i].key != theirs[i].key) return false;
    if (!same_value(ours[i].scalar, theirs[i].scalar)) return false;
  }
  return true;
}

// What nlohmann's strict parser makes of the text: whether it accepts it,
// its events, how deep it nests, and the first event (in the order written)
// where the reader's own rules part from it: a key repeated in its object, or
// a bracket one level deeper than kJsonMaxDepth; and which string or opening
// bracket of the text, counted from 1, that event was.
class Reference : public nlohmann::json_sax<Json> {
 public:
  explicit Reference(std::string_view text) {
    accepted = Json::sax_parse(text.begin(), text.end(), this) && !failed_;
  }

  bool accepted = false;
  int error_id = 0;
  std::vector<Event> events;
  std::size_t max_depth = 0;
  std::optional<std::string> first_duplicate;  // when it comes before any bracket too deep
  bool too_deep_first = false;                 // when a bracket too deep comes first
  std::size_t problem_ordinal = 0;             // of the repeated key's string, or of the bracket

  bool null() override { return scalar(nullptr); }
  bool boolean(bool value) override { return scalar(value); }
  bool number_integer(number_integer_t value) override { return scalar(value); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(value); }
  bool number_float(number_float_t value, const string_t&) override { return scalar(value); }
  bool string(string_t& value) override {
    ++strings_;
    return scalar(value);
  }
  bool binary(binary_t&) override { return scalar(nullptr); }
  bool start_object(std::size_t) override {
    open(Event::Kind::kBeginObject);
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& value) override {
    events.push_back({.kind = Event::Kind::kKey, .key = value});
    ++strings_;
    if (!keys_.back().insert(value).second && !first_duplicate && !too_deep_first) {
      first_duplicate = value;
      problem_ordinal = strings_;
    }
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    return close(Event::Kind::kEndObject);
  }
  bool start_array(std::size_t) override {
    open(Event::Kind::kBeginArray);
    return true;
  }
  bool end_array() override { return close(Event::Kind::kEndArray); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    error_id = error.id;
    failed_ = true;
    return false;
  }

 private:
  bool scalar(Json value) {
    events.push_back({.kind = Event::Kind::kScalar, .scalar = std::move(value)});
    return true;
  }
  void open(Event::Kind kind) {
    events.push_back({.kind = kind});
    max_depth = std::max(max_depth, ++depth_);
    ++brackets_;
    if (depth_ > kJsonMaxDepth && !first_duplicate && !too_deep_first) {
      too_deep_first = true;
      problem_ordinal = brackets_;
    }
  }
  bool close(Event::Kind kind) {
    events.push_back({.kind = kind});
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  std::size_t strings_ = 0;
  std::size_t brackets_ = 0;
  bool failed_ = false;
  std::vector<std::set<std::string>> keys_;
};

// Equal values of the same kind, floats bit for bit. The one rule of the
// reader's that tells values apart: "-0" reads as the float -0.0 so that its
// sign survives, where nlohmann reads the integer 0 (which it reads only
// from "-0", as a non-negative integer is unsigned).
bool same_value(const Json& ours, const Json& theirs) { return same_json_value(ours, theirs, MinusZero::kFloat); }

// The byte offset a position stands for, or none when it names no place
// inside the text: its line must exist and its column must not run past it.
std::optional<std::size_t> offset_of(std::string_view text, const TextPosition& position) {
  if (position.line == 0) return std::nullopt;
  std::size_t line_start = 0;
  for (std::size_t line = 1; line < position.line; ++line) {
    const std::size_t newline = text.find('\n', line_start);
    if (newline == std::string_view::npos) return std::nullopt;
    line_start = newline + 1;
  }
  const std::size_t offset = line_start + position.column;
  if (offset > text.size() || text.substr(line_start, position.column).find('\n') != std::string_view::npos) {
    return std::nullopt;
  }
  return offset;
}

std::size_t error_offset(std::string_view text, const JsonError& error) {
  if (!error.position()) fail("an error from text has no position", text, error.message());
  const auto offset = offset_of(text, *error.position());
  if (!offset) fail("an error names a place outside the text", text, error.message());
  return *offset;
}

bool is_eof_error(const JsonError& error) { return error.text().starts_with("EOF while parsing"); }

// Failures of what a value means rather than of how it is written: a skipped
// value is not checked for them.
bool is_meaning_error(const JsonError& error) {
  static const std::string_view kTexts[] = {"invalid unicode code point", "lone leading surrogate in hex escape",
                                            "unexpected end of hex escape", "number out of range"};
  return std::find(std::begin(kTexts), std::end(kTexts), error.text()) != std::end(kTexts);
}

// Every error of the strict parse names a place inside the text; one at the
// end of the text says so ("EOF while parsing ..."), and any other is decided
// by the bytes up to that place and the one after it, so the text cut there
// fails the same way.
void check_error_place(std::string_view text, const JsonError& error, const JsonParseOptions& options) {
  const std::size_t offset = error_offset(text, error);
  if (is_eof_error(error)) {
    if (offset != text.size()) fail("an error about the end of the text is not at its end", text, error.message());
    return;
  }
  if (offset == 0) fail("an error names no byte", text, error.message());
  const std::string_view cut = text.substr(0, offset + 1);
  const auto again = tarvo::common::parse_json(cut, options);
  if (again || again.error() != error) {
    fail("the text cut after the error fails otherwise", text, error.message() + " / " + shown(again));
  }
}

// The text with every escaped lone surrogate of its strings written as
// "\ufffd", as a model's text is read; meaningful for a text that is JSON
// but for such surrogates.
std::string with_lone_surrogates_replaced(std::string_view text) {
  const auto unit_at = [&](std::size_t i) -> int {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    int unit = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
      const char c = text[k];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return -1;
      unit = unit * 16 + digit;
    }
    return unit;
  };
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    if (!in_string) {
      in_string = text[i] == '"';
      out += text[i++];
      continue;
    }
    if (text[i] == '"') {
      in_string = false;
      out += text[i++];
      continue;
    }
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    const int unit = unit_at(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int trail = unit_at(i + 6);
      if (trail >= 0xDC00 && trail <= 0xDFFF) {
        out.append(text.substr(i, 12));
        i += 12;
      } else {
        out += "\\ufffd";
        i += 6;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\ufffd";
      i += 6;
    } else {
      out.append(text.substr(i, 2));
      i += 2;
    }
  }
  return out;
}

// Where skipping a value stopped, or why it failed.
using Skipped = tl::expected<std::size_t, JsonError>;

Skipped skip_from(const JsonReader& reader) {
  JsonReader probe = reader;
  auto skipped = probe.skip_value();
  if (!skipped) return tl::unexpected(skipped.error());
  return probe.offset();
}

// A skip of a value whose reading failed with `error` fails the same way,
// unless the failure is about meaning; then the skip passes the place or
// fails later.
void check_skip_of_failed(std::string_view text, const Skipped& skipped, const JsonError& error) {
  if (!is_meaning_error(error)) {
    if (skipped || skipped.error() != error) {
      fail("skipping a value fails otherwise than reading it", text,
           error.message() + " / " + (skipped ? "skipped" : skipped.error().message()));
    }
    return;
  }
  if (!skipped && error_offset(text, skipped.error()) < error_offset(text, error)) {
    fail("skipping a value fails before where reading it failed", text,
         error.message() + " / " + skipped.error().message());
  }
}

// The document read through the pull steps, with an explicit stack, a
// repeated key keeping its last value. At every value the skip of a copy of
// the reader must stop where reading the value does, and a scalar refused as
// an object must say what it is, after it. Objects at odd depths are read
// through the finer steps (next_key_start, read_string, expect_colon).
Parsed walk(std::string_view text) {
  struct Open {
    Json value;
    std::string key = {};
    Skipped skipped;
  };
  JsonReader reader(text);
  std::vector<Open> stack;
  std::optional<Skipped> pending;  // the skip of the value at the cursor
  const auto failed = [&](const JsonError& error) -> Parsed {
    if (pending) check_skip_of_failed(text, *pending, error);
    for (const Open& open : stack) check_skip_of_failed(text, open.skipped, error);
    return tl::unexpected(error);
  };
  const auto ends_where_skipped = [&](const Skipped& skipped) {
    if (!skipped || *skipped != reader.offset()) {
      fail("skipping a value stops elsewhere than reading it", text,
           std::to_string(reader.offset()) + " / " + (skipped ? std::to_string(*skipped) : skipped.error().message()));
    }
  };
  Json result;
  bool need_value = true;
  while (true) {
    std::optional<Json> done;
    if (need_value) {
      pending = skip_from(reader);
      const JsonToken token = reader.peek();
      if (token == JsonToken::kObject || token == JsonToken::kArray) {
        const bool object = token == JsonToken::kObject;
        auto begun = object ? reader.begin_object() : reader.begin_array();
        if (!begun) return failed(begun.error());
        stack.push_back({.value = object ? Json::object() : Json::array(), .skipped = *pending});
        pending.reset();
        need_value = false;
        continue;
      }
      JsonReader refused = reader;
      auto value = token == JsonToken::kString ? reader.read_string().map([](std::string s) { return Json(s); })
                   : token == JsonToken::kNumber ? reader.read_number()
                                                 : reader.read_value();
      const auto as_object = refused.begin_object();
      if (!value) {
        if (as_object || as_object.error() != value.error()) {
          fail("a broken scalar refused as an object fails otherwise", text,
               value.error().message() + " / " + (as_object ? "begun" : as_object.error().message()));
        }
        return failed(value.error());
      }
      const JsonError expected(
          tarvo::common::invalid_type(tarvo::common::describe_unexpected(*value), "a map").text(),
          reader.position());
      if (as_object || as_object.error() != expected) {
        fail("a scalar refused as an object is described otherwise", text,
             expected.message() + " / " + (as_object ? "begun" : as_object.error().message()));
      }
      ends_where_skipped(*pending);
      pending.reset();
      done = std::move(*value);
    } else {
      Open& top = stack.back();
      bool more = false;
      if (top.value.is_object()) {
        if (stack.size() % 2 == 1) {
          auto key = reader.next_member();
          if (!key) return failed(key.error());
          more = key->has_value();
          if (more) top.key = std::move(**key);
        } else {
          auto start = reader.next_key_start();
          if (!start) return failed(start.error());
          more = *start;
          if (more) {
            auto key = reader.read_string();
            if (!key) return failed(key.error());
            if (auto colon = reader.expect_colon(); !colon) return failed(colon.error());
            top.key = std::move(*key);
          }
        }
      } else {
        auto element = reader.next_element();
        if (!element) return failed(element.error());
        more = *element;
      }
      if (more) {
        need_value = true;
        continue;
      }
      ends_where_skipped(top.skipped);
      done = std::move(top.value);
      stack.pop_back();
    }
    if (stack.empty()) {
      result = std::move(*done);
      break;
    }
    Open& parent = stack.back();
    if (parent.value.is_object()) parent.value[parent.key] = std::move(*done);
    else parent.value.push_back(std::move(*done));
    need_value = false;
  }
  if (auto finished = reader.finish(); !finished) return failed(finished.error());
  return result;
}

void tree_events(const JsonTree& tree, std::vector<Event>& events) {
  switch (tree.kind) {
    case JsonTree::Kind::kScalar:
      events.push_back({.kind = Event::Kind::kScalar, .scalar = tree.scalar});
      return;
    case JsonTree::Kind::kArray:
      events.push_back({.kind = Event::Kind::kBeginArray});
      for (const JsonTree& element : tree.elements) tree_events(element, events);
      events.push_back({.kind = Event::Kind::kEndArray});
      return;
    case JsonTree::Kind::kObject:
      events.push_back({.kind = Event::Kind::kBeginObject});
      for (const auto& [key, value] : tree.members) {
        events.push_back({.kind = Event::Kind::kKey, .key = key});
        tree_events(value, events);
      }
      events.push_back({.kind = Event::Kind::kEndObject});
      return;
  }
}

// The strings and opening brackets that begin in `text`, for a text that is
// JSON (so that a quote outside a string opens one).
struct Begun {
  std::size_t strings = 0;
  std::size_t brackets = 0;
};

Begun begun_in(std::string_view text) {
  Begun begun;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
      ++begun.strings;
    } else if (c == '[' || c == '{') {
      ++begun.brackets;
    }
  }
  return begun;
}

// What the reader's strict parse must give where nlohmann accepts the text,
// by the reader's own rules, first met first: a byte-order mark at the start
// fails as "expected value" at its first byte (nlohmann skips it); a key
// repeated in its object fails as "duplicate key `k`" right after that key
// (nlohmann keeps the last value); the first bracket one level deeper than
// kJsonMaxDepth fails as "recursion limit exceeded" at that bracket (nlohmann
// has no limit).
void check_refusal_by_own_rules(std::string_view text, const Reference& reference, const Parsed& strict,
                                const Json& theirs) {
  const auto refused_with = [&](std::string_view what) {
    if (strict || strict.error().text() != what) {
      fail("the strict parse differs from nlohmann's", text,
           "expected " + std::string(what) + ", got " + shown(strict));
    }
    return error_offset(text, strict.error());
  };
  const auto out_of_place = [&] {
    fail("an error of the reader's own rules is out of place", text, strict.error().message());
  };
  if (text.starts_with(kByteOrderMark)) {
    if (refused_with("expected value") != 1) out_of_place();
  } else if (reference.first_duplicate) {
    const std::size_t offset = refused_with("duplicate key `" + *reference.first_duplicate + "`");
    if (offset == 0 || text[offset - 1] != '"' ||
        begun_in(text.substr(0, offset)).strings != reference.problem_ordinal) {
      out_of_place();
    }
  } else if (reference.too_deep_first) {
    const std::size_t offset = refused_with("recursion limit exceeded");
    if (offset == 0 || (text[offset - 1] != '[' && text[offset - 1] != '{') ||
        begun_in(text.substr(0, offset)).brackets != reference.problem_ordinal) {
      out_of_place();
    }
  } else if (!strict || !same_value(*strict, theirs)) {
    fail("the strict parse differs from nlohmann's", text, "nlohmann: " + shown(theirs) + ", ours: " + shown(strict));
  }
}

// `readable` is what nlohmann reads within the depth limit, if anything.
void check_model_text(std::string_view text, const Json* readable) {
  const Json model = tarvo::common::parse_model_json_or_discarded(text);
  if (readable != nullptr) {
    if (model.is_discarded() || !same_value(model, *readable)) {
      fail("a model's text without lone surrogates reads otherwise", text, shown(model));
    }
    return;
  }
  const std::string replaced = with_lone_surrogates_replaced(text);
  const Reference reference(replaced);
  const bool replaced_readable = reference.accepted && replaced.find('\0') == std::string::npos &&
                                 reference.max_depth <= kJsonMaxDepth;
  if (model.is_discarded() == replaced_readable) {
    fail("a model's text is read exactly when it is JSON with its lone surrogates replaced", text,
         shown(model) + " / " + replaced);
  }
  if (replaced_readable && !same_value(model, Json::parse(replaced))) {
    fail("a model's text reads otherwise than with its lone surrogates replaced", text, shown(model));
  }
}

// `value` is the object `text` holds, the last of a repeated key kept: each
// member's text is that of the last member of its name.
void check_member_texts(std::string_view text, const Json& value) {
  for (const auto& [name, member] : value.items()) {
    const auto slice = tarvo::common::json_member_text(text, name);
    if (!slice) fail("a member of the object is not found", text, name);
    const auto again = tarvo::common::parse_json(*slice, {.duplicate_keys = DuplicateKeys::kKeepLast});
    if (!again || !same_value(*again, member)) fail("a member's text reads otherwise", text, std::string(*slice));
  }
  if (tarvo::common::json_member_text(text, "\xFF")) fail("a name no member has is found", text, "");
}

std::string repeated(std::string_view unit, std::size_t size) {
  std::string out;
  out.reserve(size + unit.size());
  while (out.size() < size) out += unit;
  return out;
}

void read_every_way(const std::string& text) {
  (void)tarvo::common::parse_json(text);
  (void)tarvo::common::parse_json_tree(text);
  (void)tarvo::common::parse_model_json_or_discarded(text);
  (void)tarvo::common::json_member_text(text, "absent");
}

// `large` is eight times `little` and costs about eight times as much; a
// quadratic cost would take sixty-four times.
void check_growth(std::string_view what, const std::string& little, const std::string& large) {
  const double little_time = processor_seconds_of([&] { read_every_way(little); }, 2);
  const double large_time = processor_seconds_of([&] { read_every_way(large); }, 2);
  if (large_time > 24 * little_time + 0.05) {
    fail("time grows faster than the text", what,
         std::to_string(little_time) + " s, then " + std::to_string(large_time) + " s");
  }
}

void check_growth(const char* what, const std::function<std::string(std::size_t)>& make, std::size_t little_size) {
  check_growth(what, make(little_size), make(8 * little_size));
}

std::function<std::string(std::size_t)> inside(std::string open, std::string unit, std::string close) {
  return [=](std::size_t size) { return open + repeated(unit, size) + close; };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  constexpr std::size_t kSize = 1 << 16;
  const std::string deep = std::string(kJsonMaxDepth, '[') + std::string(kJsonMaxDepth, ']');
  check_growth("mixed values", inside("[", R"(1.5e3,"s\u00e9\ud83d\ude00",{"k":[true,false,null]},-7,)", "0]"),
               kSize);
  check_growth("nestings at the limit", inside("[", deep + ",", "0]"), kSize);
  check_growth("nestings past the limit", inside("", "[", ""), kSize);
  check_growth("escapes", inside("\"", "\\n\\u0041\\/x", "\""), kSize);
  check_growth("lone surrogates", inside("[\"", "\\ud800\\udc00\\udbff", "\"]"), kSize);
  check_growth("raw multi-byte text", inside("\"", "\xE2\x82\xAC\xF0\x9F\x98\x80", "\""), kSize);
  check_growth("a long integer", inside("1", "0", ""), kSize);
  check_growth("a long fraction", inside("[0.", "0", "1]"), kSize);
  check_growth("white space and lines", inside("", " \r\n\t", "x"), kSize);
  const auto distinct_keys = [](std::size_t size) {
    std::string text = "{";
    for (std::size_t i = 0; text.size() < size; ++i) {
      text += "\"key" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    }
    return text + "\"end\":0}";
  };
  check_growth("many distinct keys", distinct_keys, kSize);
  check_growth("one key repeated", inside("{", "\"k\":[1],", "\"k\":0}"), kSize);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Reference reference(text);
  // nlohmann's lexer takes a NUL byte for the end of its input, so it may
  // accept a value followed by one; for the reader a NUL is a byte like any
  // other, never white space and never raw inside a string, so such a text is
  // not JSON.
  const bool theirs_accepted = reference.accepted && text.find('\0') == std::string_view::npos;
  const Json theirs = theirs_accepted ? Json::parse(text.begin(), text.end()) : Json();

  const Parsed strict = tarvo::common::parse_json(text);
  const Parsed strict_again = tarvo::common::parse_json(text);
  if (bool(strict) != bool(strict_again) ||
      (strict ? !same_value(*strict, *strict_again) : strict.error() != strict_again.error())) {
    fail("the parse is not deterministic", text, shown(strict) + " / " + shown(strict_again));
  }
  if (theirs_accepted) {
    check_refusal_by_own_rules(text, reference, strict, theirs);
  } else if (strict) {
    fail("the strict parse accepts what nlohmann refuses", text, shown(strict));
  }
  if (!strict) check_error_place(text, strict.error(), {});
  if (!strict && strict.error().text() == "number out of range" && reference.error_id != 406 &&
      !(theirs_accepted && (reference.first_duplicate || reference.too_deep_first))) {
    fail("a number out of range that nlohmann reads", text, strict.error().message());
  }

  // Repeated keys keep their last value, as nlohmann's do.
  const Parsed keep_last = tarvo::common::parse_json(text, {.duplicate_keys = DuplicateKeys::kKeepLast});
  if (!keep_last) check_error_place(text, keep_last.error(), {.duplicate_keys = DuplicateKeys::kKeepLast});
  const bool lenient_readable = theirs_accepted && reference.max_depth <= kJsonMaxDepth;
  if (keep_last && (!lenient_readable || text.starts_with(kByteOrderMark) || !same_value(*keep_last, theirs))) {
    fail("the parse keeping the last of a repeated key differs from nlohmann's", text, shown(keep_last));
  }
  if (!keep_last && lenient_readable && !text.starts_with(kByteOrderMark)) {
    fail("the parse keeping the last of a repeated key refuses what nlohmann reads", text, shown(keep_last));
  }
  // Up to a repeated key the two parses are one.
  if (!strict && !strict.error().text().starts_with("duplicate key") &&
      (keep_last || strict.error() != keep_last.error())) {
    fail("the two parses part elsewhere than at a repeated key", text, shown(strict) + " / " + shown(keep_last));
  }

  // The pull steps read what the whole-document parse reads.
  const Parsed walked = walk(text);
  if (bool(walked) != bool(keep_last) ||
      (walked ? !same_value(*walked, *keep_last) : walked.error() != keep_last.error())) {
    fail("the pull steps read otherwise than the whole-document parse", text, shown(walked) + " / " + shown(keep_last));
  }

  // The tree keeps every member in the order written.
  const auto tree = tarvo::common::parse_json_tree(text);
  if (bool(tree) != bool(keep_last) || (!tree && tree.error() != keep_last.error())) {
    fail("the tree is read otherwise than the document", text,
         (tree ? "tree" : tree.error().message()) + " / " + shown(keep_last));
  }
  if (tree) {
    std::vector<Event> events;
    tree_events(*tree, events);
    if (!same_events(events, reference.events)) fail("the tree's members differ from nlohmann's events", text, "");
  }

  // Text from outside: a byte-order mark skipped, the last of a repeated key
  // kept, never deeper than the limit.
  const Json outside = tarvo::common::parse_json_or_discarded(text);
  if (outside.is_discarded() == lenient_readable || (lenient_readable && !same_value(outside, theirs))) {
    fail("text from outside is read otherwise than nlohmann reads it within the depth limit", text, shown(outside));
  }
  check_model_text(text, lenient_readable ? &theirs : nullptr);
  // The same leniency with positions: a skipped byte-order mark still counts,
  // and a replaced surrogate looks ahead no further than its escape.
  const JsonParseOptions lenient{.refuse_byte_order_mark = false,
                                 .duplicate_keys = DuplicateKeys::kKeepLast,
                                 .replace_lone_surrogates = true};
  if (const Parsed read = tarvo::common::parse_json(text, lenient); !read) {
    check_error_place(text, read.error(), lenient);
  }

  if (keep_last && keep_last->is_object()) check_member_texts(text, *keep_last);

  // For one valid text in eight: the text repeated as the elements of an
  // array, eight times as often, costs about eight times as much.
  if (strict && reference.max_depth < kJsonMaxDepth && size > 0 && std::hash<std::string_view>()(text) % 8 == 0) {
    const auto elements = [&](std::size_t count) {
      std::string array = "[";
      for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) array += ',';
        array += text;
      }
      return array + "]";
    };
    const std::size_t count = std::max<std::size_t>(1, 4096 / size);
    check_growth(text, elements(count), elements(8 * count));
  }
  return 0;
}
