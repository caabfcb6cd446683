/*
 * Runs the JSON record, variant and scalar readers over tables of small inputs and compares one
 * line of output, a value or a complete error message, with the expected text. Helper functions
 * reduce a result to such a line, so success and failure go through the same comparison. One path
 * parses the text into a value first and expects messages without a position. The other hands a
 * JsonReader to the kit and expects the line and column where reading stopped. Names and fields
 * are identified by their index in the constant arrays, so the order of those arrays is part of
 * what the cases check.
 */
#include "common/json/json_record.hpp"

#include "common/json/json_reader.hpp"
#include "common/try.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

// Small records and enumerations of the kind the rest of the system defines,
// read with the kit to show that their failures come out in the standard
// texts.
namespace {

using namespace tarvo::common;

// read_variant returns the index of the matching name, so reordering this list changes results:
// "chart" gives 3 here. The error text also lists the names in this order.
constexpr std::array<std::string_view, 5> kElementKinds{"text", "image", "table", "chart", "shape"};
// Two names are joined by "or" in the message, while three or more come after "one of". This list
// and the one-name list below cover the shorter wordings.
constexpr std::array<std::string_view, 2> kReferenceKinds{"file", "web"};
constexpr std::array<std::string_view, 3> kAppRisks{"normal", "elevated", "forbidden"};
constexpr std::array<std::string_view, 3> kBreakKinds{"none", "line", "paragraph"};
constexpr std::array<std::string_view, 6> kRecencies{"week", "month", "quarter", "year", "ancient", "any"};
constexpr std::array<std::string_view, 4> kAnswerStyles{"one_line", "list", "count", "summary"};
// With a single name the message is just "expected `only`", with neither "or" nor "one of".
constexpr std::array<std::string_view, 1> kOnlyOne{"only"};

// The zeros don't survive a successful read, because both fields are required by the shape below.
struct ConversationCursor {
  std::int64_t updated_at = 0;
  std::int64_t id = 0;
};

// The position in this array is the number handed to the field reader, and it is also the order of
// the array form: [5, 7] sets updated_at to 5 and id to 7.
constexpr RecordField kCursorFields[] = {{"updated_at"}, {"id"}};
constexpr RecordShape kCursorShape{.name = "ConversationCursor", .fields = kCursorFields};

// The returned callable holds a reference, so the cursor must outlive it; callers here use it
// within the same statement. Field 0 goes to updated_at and any other index to id, so a third
// field in the shape would overwrite id. The return type is spelled out because "return {}" gives
// the lambda nothing to deduce from.
FieldReader cursor_fields(ConversationCursor& cursor) {
  return [&cursor](std::size_t field, const nlohmann::json& value) -> tl::expected<void, JsonError> {
    (field == 0 ? cursor.updated_at : cursor.id) = TRY(read_i64(value));
    return {};
  };
}

// No arguments object, no "cursor" key or a null cursor all mean the first
// page.
tl::expected<std::optional<ConversationCursor>, JsonError> read_conversation_cursor_arg(const nlohmann::json& args) {
  // Arguments of another type, such as [], count as absent here and are not an error. A "cursor"
  // of the wrong type is an error, raised further down.
  if (!args.is_object()) return std::nullopt;
  const auto found = args.find("cursor");
  // The end test has to come first, since dereferencing the end iterator is not allowed.
  if (found == args.end() || found->is_null()) return std::nullopt;
  ConversationCursor cursor;
  // A failure leaves through TRY with the error, so a cursor with just one field filled in is
  // dropped and doesn't reach the caller.
  TRY(read_record(*found, kCursorShape, cursor_fields(cursor)));
  return cursor;
}

// A risk is a string or an object with one member whose value is null.
tl::expected<std::size_t, JsonError> read_app_risk(const nlohmann::json& value) {
  if (value.is_string()) return read_variant(value, kAppRisks);
  // Strings have been handled by now, so the message can name both accepted forms. The number 2
  // gives "invalid type: integer `2`, expected string or map".
  if (!value.is_object()) return tl::unexpected(invalid_type(describe_unexpected(value), "string or map"));
  // Both {} and an object with two members stop here. The lines below rely on this, because
  // begin() of an empty object has no key or value to look at.
  if (value.size() != 1) return tl::unexpected(invalid_value("map", "map with a single key"));
  // The key is wrapped in a JSON string so that it passes through the same lookup, with the same
  // messages, as the plain string form. The name is checked before the member's value, so an
  // unknown name is reported even when the value is wrong too.
  const auto risk = TRY(read_variant(nlohmann::json(value.begin().key()), kAppRisks));
  if (!value.begin().value().is_null()) {
    return tl::unexpected(invalid_type(describe_unexpected(value.begin().value()), "unit"));
  }
  return risk;
}

// Collects members as a list in text order, keeping repeated keys that a parsed JSON object would
// merge into one. That is what lets read_record_members report a duplicate. If begin_object does
// not succeed the list stays empty; an error later on makes value() throw, so inputs must be
// well-formed objects.
JsonMembers buffered_members(std::string_view text) {
  JsonReader reader(text);
  JsonMembers members;
  if (!reader.begin_object()) return members;
  while (auto key = reader.next_member().value()) members.emplace_back(*key, reader.read_value().value());
  return members;
}

// --- the readers under test, each turning JSON text into one outcome line ---

nlohmann::json parsed(std::string_view text) { return parse_json(text).value(); }

// T must be printable by fmt. An enumeration prints its index and a boolean prints true or false.
// Doubles take the separate route in f64, through float_text, so that 40 reads "40.0".
template <class T>
std::string outcome(const tl::expected<T, JsonError>& result) {
  if (!result) return result.error().message();
  return fmt::format("ok {}", *result);
}

std::string cursor_arg(std::string_view args) {
  const auto cursor = read_conversation_cursor_arg(parsed(args));
  // The result has two layers: the outer one tells failure from success, the inner one tells a
  // missing cursor from a present one. The outer must be tested before it is dereferenced.
  if (!cursor) return cursor.error().message();
  if (!*cursor) return "no cursor";
  return fmt::format("cursor {} {}", (*cursor)->updated_at, (*cursor)->id);
}

// The cursor straight from text, where a repeated key is still visible.
std::string cursor_from_members(std::string_view object) {
  ConversationCursor cursor;
  const auto read = read_record_members(buffered_members(object), kCursorShape, cursor_fields(cursor));
  if (!read) return read.error().message();
  return fmt::format("cursor {} {}", cursor.updated_at, cursor.id);
}

// Members of a web reference, which may not carry anything else.
std::string web_reference(std::string_view object) {
  static constexpr RecordField kFields[] = {{"label"}, {"url"}};
  // With kReject an extra member fails as soon as it is met. So {"title": "c"} reports the unknown
  // field `title` and not the missing `label`.
  static constexpr RecordShape kShape{.name = "variant Reference::Web", .fields = kFields,
                               .unknown_fields = UnknownFields::kReject};
  std::string label, url;
  const auto read = read_record_members(buffered_members(object), kShape,
                                        [&](std::size_t field, const nlohmann::json& value)
                                            -> tl::expected<void, JsonError> {
                                          (field == 0 ? label : url) = TRY(read_string(value));
                                          return {};
                                        });
  if (!read) return read.error().message();
  return fmt::format("web {} {}", label, url);
}

// A number cell: value required, format optional, nothing else.
std::string number_cell(std::string_view object) {
  // An optional field may be missing from the object form, but that alone doesn't shorten the
  // array form: [2.5] still fails with "invalid length 1". The Point shape further down sets
  // may_end_array for that purpose.
  static constexpr RecordField kFields[] = {{"value"}, {.name = "format", .required = false}};
  static constexpr RecordShape kShape{.name = "Number", .fields = kFields, .unknown_fields = UnknownFields::kReject};
  double number = 0;
  // The dash stays in place when the format is absent, which makes the absence visible in the
  // output line.
  std::string format = "-";
  const auto read = read_record(parsed(object), kShape,
                                [&](std::size_t field, const nlohmann::json& value) -> tl::expected<void, JsonError> {
                                  if (field == 0) number = TRY(read_f64(value));
                                  else format = TRY(read_string(value));
                                  return {};
                                });
  if (!read) return read.error().message();
  return fmt::format("cell {} {}", float_text(number), format);
}

std::string element_kind(std::string_view v) { return outcome(read_variant(parsed(v), kElementKinds)); }
std::string reference_kind(std::string_view v) { return outcome(read_variant(parsed(v), kReferenceKinds)); }
std::string only_variant(std::string_view v) { return outcome(read_variant(parsed(v), kOnlyOne)); }
// The empty span reaches the separate wording "there are no variants", used when no name could
// match.
std::string no_variant(std::string_view v) { return outcome(read_variant(parsed(v), std::span<const std::string_view>())); }
std::string app_risk(std::string_view v) { return outcome(read_app_risk(parsed(v))); }
std::string i64(std::string_view v) { return outcome(read_i64(parsed(v))); }
std::string u64(std::string_view v) { return outcome(read_u64(parsed(v))); }
std::string u32(std::string_view v) { return outcome(read_u32(parsed(v))); }
// Bypasses outcome because whole numbers must keep their fraction: both 40 and 40.0 are doubles
// here and print as "40.0".
std::string f64(std::string_view v) {
  const auto read = read_f64(parsed(v));
  return read ? "ok " + float_text(*read) : read.error().message();
}
std::string boolean(std::string_view v) { return outcome(read_bool(parsed(v))); }
std::string str(std::string_view v) { return outcome(read_string(parsed(v))); }

// One row: a reader to call, its input and the whole line it must return. Captureless functions of
// one signature let a single table mix all the readers.
struct Case {
  std::string (*read)(std::string_view);
  std::string_view input;
  std::string_view expected;
};

// Numbers show where a type error turns into a range error. 18446744073709551615 still fits an
// unsigned 64-bit integer, so for i64 it is an "invalid value". One more no longer fits, arrives
// as floating point and is an "invalid type", printed as 18446744073709552000.0. 1e2 and -0 count
// as floating point as well, so i64 refuses both.
TEST(JsonRecord, ReadersReportTheStandardTexts) {
  // Several rows pin down which error wins when an input has two. [1, "x", 3] is both too long and
  // wrongly typed, and the bad element is reported because elements are read before the excess is
  // looked at.
  const Case cases[] = {
      // The conversation cursor argument.
      {cursor_arg, R"({})", "no cursor"},
      {cursor_arg, R"([])", "no cursor"},
      {cursor_arg, R"({"cursor": null})", "no cursor"},
      {cursor_arg, R"({"cursor": {"updated_at": 5, "id": 7, "extra": [true]}})", "cursor 5 7"},
      {cursor_arg, R"({"cursor": [5, 7]})", "cursor 5 7"},
      {cursor_arg, R"({"cursor": {"updated_at": -5, "id": -9223372036854775808}})", "cursor -5 -9223372036854775808"},
      {cursor_arg, R"({"cursor": {"id": 7}})", "missing field `updated_at`"},
      {cursor_arg, R"({"cursor": {}})", "missing field `updated_at`"},
      {cursor_arg, R"({"cursor": {"updated_at": 5}})", "missing field `id`"},
      {cursor_arg, R"({"cursor": {"updated_at": 1.5, "id": 7}})", "invalid type: floating point `1.5`, expected i64"},
      {cursor_arg, R"({"cursor": {"updated_at": 1e2, "id": 7}})", "invalid type: floating point `100.0`, expected i64"},
      {cursor_arg, R"({"cursor": {"updated_at": 18446744073709551615, "id": 7}})",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {cursor_arg, R"({"cursor": {"updated_at": 9223372036854775808, "id": 7}})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {cursor_arg, R"({"cursor": {"updated_at": 18446744073709551616, "id": 7}})",
       "invalid type: floating point `18446744073709552000.0`, expected i64"},
      {cursor_arg, R"({"cursor": {"updated_at": "5", "id": 7}})", R"(invalid type: string "5", expected i64)"},
      {cursor_arg, R"({"cursor": {"updated_at": "a\"b\\c\n\u0001é", "id": 7}})",
       R"(invalid type: string "a\"b\\c\n\u0001é", expected i64)"},
      {cursor_arg, R"({"cursor": {"updated_at": true, "id": 7}})", "invalid type: boolean `true`, expected i64"},
      {cursor_arg, R"({"cursor": {"updated_at": null, "id": 7}})", "invalid type: unit value, expected i64"},
      {cursor_arg, R"({"cursor": {"updated_at": [1], "id": 7}})", "invalid type: sequence, expected i64"},
      {cursor_arg, R"({"cursor": {"updated_at": {}, "id": 7}})", "invalid type: map, expected i64"},
      // Values fail as they are met, before absent fields are looked for.
      {cursor_arg, R"({"cursor": {"id": "x"}})", R"(invalid type: string "x", expected i64)"},
      {cursor_arg, R"({"cursor": "abc"})", R"(invalid type: string "abc", expected struct ConversationCursor)"},
      {cursor_arg, R"({"cursor": 3})", "invalid type: integer `3`, expected struct ConversationCursor"},
      {cursor_arg, R"({"cursor": false})", "invalid type: boolean `false`, expected struct ConversationCursor"},
      {cursor_arg, R"({"cursor": []})", "invalid length 0, expected struct ConversationCursor with 2 elements"},
      {cursor_arg, R"({"cursor": [1]})", "invalid length 1, expected struct ConversationCursor with 2 elements"},
      {cursor_arg, R"({"cursor": [1, 2, 3]})", "invalid length 3, expected fewer elements in array"},
      {cursor_arg, R"({"cursor": [1, "x", 3]})", R"(invalid type: string "x", expected i64)"},
      {cursor_from_members, R"({"id": 1, "updated_at": 2, "updated_at": 3})", "duplicate field `updated_at`"},
      {cursor_from_members, R"({"id": 1, "junk": 0, "updated_at": 2})", "cursor 2 1"},
      // Records that refuse unknown members; optional members may be absent.
      {web_reference, R"({"label": "a", "url": "b"})", "web a b"},
      {web_reference, R"({"label": "a"})", "missing field `url`"},
      {web_reference, R"({})", "missing field `label`"},
      {web_reference, R"({"label": "a", "url": "b", "title": "c"})", "unknown field `title`, expected `label` or `url`"},
      {web_reference, R"({"title": "c"})", "unknown field `title`, expected `label` or `url`"},
      {web_reference, R"({"label": "a", "label": "b"})", "duplicate field `label`"},
      {web_reference, R"({"label": 1, "url": "b"})", "invalid type: integer `1`, expected a string"},
      {number_cell, R"({"value": 40})", "cell 40.0 -"},
      {number_cell, R"({"value": 40.0, "format": "0.0"})", "cell 40.0 0.0"},
      {number_cell, R"({"value": 1, "currency": "EUR"})", "unknown field `currency`, expected `value` or `format`"},
      {number_cell, R"([2.5])", "invalid length 1, expected struct Number with 2 elements"},
      // Enumerations read from a value.
      {element_kind, R"("chart")", "ok 3"},
      {element_kind, R"(3)", "invalid type: integer `3`, expected variant identifier"},
      {element_kind, R"(null)", "invalid type: unit value, expected variant identifier"},
      {element_kind, R"(-2.0)", "invalid type: floating point `-2.0`, expected variant identifier"},
      {element_kind, R"("line")", "unknown variant `line`, expected one of `text`, `image`, `table`, `chart`, `shape`"},
      {reference_kind, R"("web")", "ok 1"},
      {reference_kind, R"("url")", "unknown variant `url`, expected `file` or `web`"},
      {reference_kind, R"("File")", "unknown variant `File`, expected `file` or `web`"},
      {only_variant, R"("other")", "unknown variant `other`, expected `only`"},
      {no_variant, R"("any")", "unknown variant `any`, there are no variants"},
      {app_risk, R"("forbidden")", "ok 2"},
      {app_risk, R"("Normal")", "unknown variant `Normal`, expected one of `normal`, `elevated`, `forbidden`"},
      {app_risk, R"(" normal")", "unknown variant ` normal`, expected one of `normal`, `elevated`, `forbidden`"},
      {app_risk, R"({"elevated": null})", "ok 1"},
      {app_risk, R"({"elevated": 1})", "invalid type: integer `1`, expected unit"},
      {app_risk, R"({})", "invalid value: map, expected map with a single key"},
      {app_risk, R"({"normal": null, "elevated": null})", "invalid value: map, expected map with a single key"},
      {app_risk, R"(2)", "invalid type: integer `2`, expected string or map"},
      // Scalar readers.
      {i64, R"(-0)", "invalid type: floating point `-0.0`, expected i64"},
      {u64, R"(18446744073709551615)", "ok 18446744073709551615"},
      {u64, R"(-1)", "invalid value: integer `-1`, expected u64"},
      {u32, R"(4294967295)", "ok 4294967295"},
      {u32, R"(4294967296)", "invalid value: integer `4294967296`, expected u32"},
      {u32, R"(-1)", "invalid value: integer `-1`, expected u32"},
      {u32, R"(1.5)", "invalid type: floating point `1.5`, expected u32"},
      {u32, R"("768")", R"(invalid type: string "768", expected u32)"},
      {f64, R"(40)", "ok 40.0"},
      {f64, R"(-3)", "ok -3.0"},
      {f64, R"(0.25)", "ok 0.25"},
      {f64, R"("x")", R"(invalid type: string "x", expected f64)"},
      {boolean, R"(false)", "ok false"},
      {boolean, R"(1)", "invalid type: integer `1`, expected a boolean"},
      {str, R"("s")", "ok s"},
      {str, R"([])", "invalid type: sequence, expected a string"},
  };
  // EXPECT_EQ lets the loop continue after a mismatch, so one run lists every differing row. The
  // input is added to the message because the rows have no names.
  for (const auto& c : cases) {
    EXPECT_EQ(c.read(c.input), c.expected) << "input: " << c.input;
  }
}

// The names differ from row to row, so they travel as a span over the constant arrays above, which
// live as long as the program.
struct TextCase {
  std::span<const std::string_view> names;
  std::string_view object;  // one member, whose value is read from the text
  std::string_view expected;
};

// Enumerations read from text, the reader standing at a member's value.
TEST(JsonRecord, VariantsFromTextReportThePosition) {
  const TextCase cases[] = {
      {kBreakKinds, R"({"break_after":  "paragraph"})", "ok 2"},
      {kBreakKinds, R"({"break_after": "Paragraph"})",
       "unknown variant `Paragraph`, expected one of `none`, `line`, `paragraph` at line 1 column 27"},
      {kRecencies, R"({"recency":)", "EOF while parsing a value at line 1 column 11"},
      {kRecencies, R"({"recency":  )", "EOF while parsing a value at line 1 column 13"},
      {kRecencies, R"({"recency": "week"})", "ok 0"},
      {kAnswerStyles, R"({"answer_style": "list"})", "ok 1"},
      {kAnswerStyles, R"({"answer_style": "lists"})",
       "unknown variant `lists`, expected one of `one_line`, `list`, `count`, `summary` at line 1 column 24"},
      {kAnswerStyles, R"({"answer_style": "\u006cist"})", "ok 1"},
      {kReferenceKinds, "{\n  \"kind\":\n    \"url\"\n}", "unknown variant `url`, expected `file` or `web` at line 3 column 9"},
      {kReferenceKinds, R"({"kind": 3})", "invalid type: integer `3`, expected variant identifier at line 1 column 10"},
      {kReferenceKinds, R"({"kind": -1.50})",
       "invalid type: floating point `-1.5`, expected variant identifier at line 1 column 14"},
      {kReferenceKinds, R"({"kind": null})", "invalid type: unit value, expected variant identifier at line 1 column 13"},
      {kReferenceKinds, R"({"kind": true})", "invalid type: boolean `true`, expected variant identifier at line 1 column 13"},
      {kReferenceKinds, R"({"kind": ["file"]})", "invalid type: sequence, expected variant identifier at line 1 column 9"},
      {kReferenceKinds, R"({"kind": {}})", "invalid type: map, expected variant identifier at line 1 column 9"},
      {kReferenceKinds, R"({"kind": "fi)", "EOF while parsing a string at line 1 column 12"},
      {kReferenceKinds, R"({"kind": tru)", "EOF while parsing a value at line 1 column 12"},
      {kReferenceKinds, R"({"kind": ?})", "expected value at line 1 column 10"},
      {kReferenceKinds, R"({"kind": 1e999})", "number out of range at line 1 column 14"},
      {kReferenceKinds, R"({"kind": "\q"})", "invalid escape at line 1 column 12"},
  };
  for (const auto& c : cases) {
    JsonReader reader(c.object);
    // These two steps bring the reader to the member's value, which read_variant expects. They are
    // ASSERTs because the rest of the loop makes no sense from another position; a failure ends
    // the whole test.
    ASSERT_TRUE(reader.begin_object());
    // This succeeds even for {"recency": with nothing behind the colon. The missing value is
    // noticed by read_variant, which is where the row expects the EOF message.
    ASSERT_TRUE(reader.next_member().value()) << c.object;
    const auto read = read_variant(reader, c.names);
    EXPECT_EQ(outcome(read), c.expected) << "input: " << c.object;
    // Checked after success only, as a failed read leaves no useful position. next_member has to
    // run before finish, because it takes the closing brace and finish then confirms that nothing
    // follows.
    if (read) {
      // The reader stands right after the string, ready for what follows.
      EXPECT_FALSE(reader.next_member().value()) << c.object;
      EXPECT_TRUE(reader.finish()) << c.object;
    }
  }
}

// A record read straight from text: every failure carries the position where
// reading stopped, and an optional last field may be left off the array form.
std::string point_from_text(std::string_view text, UnknownFields unknown,
                            ExtraElements extra = ExtraElements::kTrailingCharacters) {
  // May be left out in both forms: required = false covers the object and may_end_array the array.
  // [1, 2] is therefore complete, while [1] fails because y lacks the flag, and the message still
  // counts 3 elements.
  static constexpr RecordField kFields[] = {{"x"}, {"y"}, {.name = "label", .required = false, .may_end_array = true}};
  // Not constexpr like the other shapes, since the two policies come from the caller.
  const RecordShape shape{.name = "Point", .fields = kFields, .unknown_fields = unknown, .extra_elements = extra};
  JsonReader reader(text);
  std::int64_t x = 0, y = 0;
  std::string label = "-";
  // In the text form the callback gets the reader itself and must consume exactly the one value of
  // its field, otherwise the record would carry on from the wrong place.
  const auto read = read_record(reader, shape, [&](std::size_t field, JsonReader& at) -> tl::expected<void, JsonError> {
    if (field == 2) {
      label = TRY(at.read_string());
      return {};
    }
    // Shows the two-step way: take a whole value from the text, then convert it with the reader
    // for parsed values.
    const auto number = read_i64(TRY(at.read_value()));
    // read_i64 sees just the value and knows no position, so locate adds the current one. It is
    // called before anything more is read: for {"x": 1.5, "q": 0} that gives column 9, the end of
    // 1.5.
    if (!number) return tl::unexpected(at.locate(number.error()));
    (field == 0 ? x : y) = *number;
    return {};
  });
  if (!read) return read.error().message();
  // A complete record doesn't prove that the text ends there. In {"x": 1, "y": 2} x the record
  // reads well and this call reports the stray x at column 18.
  if (auto end = reader.finish(); !end) return end.error().message();
  return fmt::format("{} {} {}", x, y, label);
}

// Uses the default for extra elements, which stops at the first one: in [1, 2, "a", 4] the 4 is
// reported as trailing characters at column 13, without a count.
TEST(JsonRecord, RecordsFromTextReportThePosition) {
  struct PointCase {
    std::string_view text;
    UnknownFields unknown;
    std::string_view expected;
  };
  // The column tells when a fault becomes known. A duplicate or unknown key is reported at the end
  // of the key, before its value: column 12 for the second "x". A missing field can't be known
  // until the closing brace, so {"x": 1} gives column 8.
  const PointCase cases[] = {
      {R"({"y": 2, "x": 1})", UnknownFields::kReject, "1 2 -"},
      {R"({"x": 1, "z": {"deep": [1]}, "y": 2})", UnknownFields::kIgnore, "1 2 -"},
      {R"([1, 2])", UnknownFields::kReject, "1 2 -"},
      {R"([1, 2, "a"])", UnknownFields::kReject, "1 2 a"},
      {R"([1])", UnknownFields::kReject, "invalid length 1, expected struct Point with 3 elements at line 1 column 3"},
      {R"([1, 2, "a", 4])", UnknownFields::kReject, "trailing characters at line 1 column 13"},
      {R"([1, 2, "a",])", UnknownFields::kReject, "trailing comma at line 1 column 12"},
      {R"({"x": 1, "x": 2})", UnknownFields::kReject, "duplicate field `x` at line 1 column 12"},
      {R"({"x": 1, "z": 2})", UnknownFields::kReject, "unknown field `z`, expected one of `x`, `y`, `label` at line 1 column 12"},
      {R"({"x": 1})", UnknownFields::kReject, "missing field `y` at line 1 column 8"},
      {R"({"x": 1.5, "q": 0})", UnknownFields::kReject, "invalid type: floating point `1.5`, expected i64 at line 1 column 9"},
      {R"("p")", UnknownFields::kReject, R"(invalid type: string "p", expected struct Point at line 1 column 3)"},
      {R"({"x": 1, "y": 2} x)", UnknownFields::kReject, "trailing characters at line 1 column 18"},
  };
  for (const auto& c : cases) EXPECT_EQ(point_from_text(c.text, c.unknown), c.expected) << c.text;
}

// Records that stand for values already parsed count the whole array before
// refusing it, as the parsed-value form does.
TEST(JsonRecord, RecordsFromTextCanCountExtraElements) {
  // Hides the outer Case within this test; no reader is needed, as each row goes to
  // point_from_text.
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // In the longest row the nested [5, {}] counts as one element, making 5 in all, and the error
  // stands at the closing bracket, column 23. A syntax error met while counting takes precedence,
  // as the trailing comma shows.
  const Case cases[] = {
      {R"([1, 2])", "1 2 -"},
      {R"([1, 2, "a"])", "1 2 a"},
      {R"([1, 2, "a", 4, [5, {}]])", "invalid length 5, expected fewer elements in array at line 1 column 23"},
      {R"([1, 2, "a", 4,])", "trailing comma at line 1 column 15"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(point_from_text(c.text, UnknownFields::kReject, ExtraElements::kInvalidLength), c.expected) << c.text;
  }
}

// The text counterpart of read_app_risk: a variant is given as a string or as an object with one
// null member.
TEST(JsonRecord, UnitVariantsFromTextReportThePosition) {
  // The first entry is null because the loop below calls read_unit_variant itself and doesn't
  // touch it. With two members the error comes at column 15, just before the second key, so that
  // key is not read. A sequence is refused with nothing consumed, hence column 0.
  const Case cases[] = {
      {nullptr, R"("month")", "ok 1"},
      {nullptr, R"({"week": null})", "ok 0"},
      {nullptr, R"({"week": 1})", "invalid type: integer `1`, expected unit at line 1 column 10"},
      {nullptr, R"({})", "invalid value: map, expected map with a single key at line 1 column 2"},
      {nullptr, R"({"week": null, "month": null})", "invalid value: map, expected map with a single key at line 1 column 15"},
      {nullptr, R"({"Week": null})", "unknown variant `Week`, expected one of `week`, `month`, `quarter`, `year`, `ancient`, `any` at line 1 column 7"},
      {nullptr, R"(3)", "invalid type: integer `3`, expected string or map at line 1 column 1"},
      {nullptr, R"([])", "invalid type: sequence, expected string or map at line 1 column 0"},
  };
  for (const auto& c : cases) {
    // A fresh reader for each row starts at column 0, so positions don't carry over from the row
    // before.
    JsonReader reader(c.input);
    EXPECT_EQ(outcome(read_unit_variant(reader, kRecencies)), c.expected) << c.input;
  }
}

}  // namespace
