/*
 * Tests the JSON reader from both sides: whole-document parsing through parse_json and its lenient
 * variants, and step-by-step walking with JsonReader. Errors are compared by exact text, line and
 * column, so the tables also fix when the reader notices a fault. In a walk, begin_object or
 * begin_array comes first, then next_member or next_element alternates with reading or skipping
 * one value, and finish checks that only white space is left. Nesting is limited to 128 levels on
 * each of these paths.
 */
#include "common/json/json_reader.hpp"
#include "common/json/json_tree.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

using tarvo::common::DuplicateKeys;
using tarvo::common::JsonParseOptions;
using tarvo::common::JsonReader;
using tarvo::common::JsonToken;
using tarvo::common::json_member_text;
using tarvo::common::parse_json;
using tarvo::common::parse_json_or_discarded;
using tarvo::common::TextPosition;

// Success comes back as "parsed: " plus the dumped value, so text accepted by mistake fails with a
// readable difference, and tests of lenient options can use the same helper. With the default
// options a byte order mark, trailing text and duplicate keys are refused.
std::string parse_error(std::string_view text, const JsonParseOptions& options = {}) {
  auto result = parse_json(text, options);
  if (result) return "parsed: " + result->dump();
  return result.error().message();
}

struct SyntaxCase {
  std::string_view input;
  std::string_view expected;
};

// The column is the count of bytes of the line consumed when the error was
// raised: at the offending byte for an unexpected one, after the last byte
// read otherwise.
TEST(JsonReader, RefusesBrokenTextWithThePosition) {
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"x", "expected value at line 1 column 1"},
      {"]", "expected value at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulL", "expected ident at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}}", "trailing characters at line 1 column 3"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"("a\)", "EOF while parsing a string at line 1 column 3"},
      {R"("a\x")", "invalid escape at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {R"("\u12G4")", "invalid escape at line 1 column 7"},
      {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},          // overlong '/'
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},      // encoded surrogate
      {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},  // above U+10FFFF
      {"\"\xe2\x82\"", "invalid unicode code point at line 1 column 4"},          // cut short
      {"-", "invalid number at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"+1", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1e400]", "number out of range at line 1 column 7"},
      {"{\n  \"a\": x\n}", "expected value at line 2 column 8"},
      {"{\r\n\t\"a\": 1,\r\n\t\"a\": 2\r\n}", "duplicate key `a` at line 3 column 4"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"\f1", "expected value at line 1 column 1"},  // form feed is not white space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_error(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(JsonReader, ErrorsFromTextCarryLineAndColumn) {
  auto result = parse_json("[\n 1,\n tru]");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "expected ident");
  EXPECT_EQ(result.error().position(), (TextPosition{.line = 3, .column = 5}));
}

struct NumberCase {
  std::string_view input;
  nlohmann::json::value_t kind;
  std::string_view dumped;
};

TEST(JsonReader, KeepsTheKindOfEachNumber) {
  using Kind = nlohmann::json::value_t;
  // The spelling picks the kind: a fraction or exponent makes a float even for a whole value such
  // as 1e2, and other numbers are unsigned, or signed after a minus. The limits 2^64 - 1 and -2^63
  // still fit as integers. A zero mantissa stays zero whatever its exponent, so
  // 0e999999999999999999999 is not out of range as 1e400 is.
  const NumberCase cases[] = {
      {"0", Kind::number_unsigned, "0"},
      {"18446744073709551615", Kind::number_unsigned, "18446744073709551615"},
      {"-1", Kind::number_integer, "-1"},
      {"-9223372036854775808", Kind::number_integer, "-9223372036854775808"},
      {"1.0", Kind::number_float, "1.0"},
      {"1e2", Kind::number_float, "100.0"},
      {"1E-2", Kind::number_float, "0.01"},
      {"0.1", Kind::number_float, "0.1"},
      {"1.7976931348623157e308", Kind::number_float, "1.7976931348623157e+308"},
      // Past the 64-bit ranges an integer becomes the nearest float.
      {"18446744073709551616", Kind::number_float, "1.8446744073709552e+19"},
      {"-9223372036854775809", Kind::number_float, "-9.223372036854776e+18"},
      {"123456789012345678901234567890", Kind::number_float, "1.2345678901234568e+29"},
      // "-0" keeps its sign, so it cannot be an integer.
      {"-0", Kind::number_float, "-0.0"},
      // Too small for a double reads as zero of the same sign.
      {"1e-400", Kind::number_float, "0.0"},
      {"-1e-400", Kind::number_float, "-0.0"},
      {"0e999999999999999999999", Kind::number_float, "0.0"},
      {"0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000001",
       Kind::number_float, "0.0"},
  };
  for (const auto& c : cases) {
    auto value = parse_json(c.input);
    ASSERT_TRUE(value) << c.input << ": " << value.error().message();
    // The kind is checked on its own because nlohmann's == compares numbers of different kinds by
    // value.
    EXPECT_EQ(value->type(), c.kind) << c.input;
    EXPECT_EQ(value->dump(), c.dumped) << c.input;
  }
  // -0.0 == 0.0 holds for doubles, so only the sign bit can prove that the minus was kept.
  EXPECT_TRUE(std::signbit(parse_json("-0")->get<double>()));
}

TEST(JsonReader, DecodesEscapesAndSurrogatePairs) {
  auto value = parse_json(R"("\ud83d\ude00 \u00e9\n\t\/\\\"\b\f\r\u0000!")");
  ASSERT_TRUE(value) << value.error().message();
  // The length 17 is given because the text holds a NUL, at byte 16, which would otherwise end the
  // literal early. The pair d83d, de00 combines to 0x10000 + (0x3d << 10) + 0x200 = U+1F600, four
  // bytes in UTF-8.
  EXPECT_EQ(value->get<std::string>(), std::string("\xF0\x9F\x98\x80 \xC3\xA9\n\t/\\\"\b\f\r\0!", 17));
  EXPECT_EQ(parse_json("\"\xE2\x82\xAC \xF0\x9F\x98\x80\"")->get<std::string>(), "\xE2\x82\xAC \xF0\x9F\x98\x80");
}

// Balanced arrays with nothing inside: depth 2 gives "[[]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonReader, LimitsNestingTo128Levels) {
  EXPECT_TRUE(parse_json(nested(128)));
  EXPECT_EQ(parse_error(nested(129)), "recursion limit exceeded at line 1 column 129");

  // Each opening is 5 bytes long, so the 129th brace is at 128 * 5 + 1 = 641. The text needs no
  // closing braces, as the limit is hit before its end.
  std::string objects;
  for (int i = 0; i < 129; ++i) objects += R"({"a":)";
  EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column 641");

  // Skipping counts the same levels: the object is one, so the 128th array
  // is one too many.
  const std::string deep = "{\"skip\": " + nested(129) + "}";
  // The nine bytes up to the first bracket and the level already used by the object put the
  // failing bracket, the 128th, at column 9 + 128 = 137.
  JsonReader reader(deep);
  ASSERT_TRUE(reader.begin_object());
  ASSERT_EQ(reader.next_member().value(), "skip");
  EXPECT_EQ(reader.skip_value().error().message(), "recursion limit exceeded at line 1 column 137");
}

// However far a hostile text nests, and however its brackets mix, every way
// in fails at the bracket one level too deep: the stack a reader uses is
// bounded by the limit, not by the text.
TEST(JsonReader, RefusesNestingFarPastTheLimitFromEveryEntryPoint) {
  constexpr std::size_t kLevels = 100'000;
  const auto repeated = [](std::string_view unit, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += unit;
    return out;
  };
  struct Case {
    std::string text;
    std::size_t column;  // of the 129th opening bracket
  };
  // The mixed units open several levels each. In the third case a unit is 6 bytes and two levels,
  // so 64 units make 128 levels and the next bracket is at 385. In the last, a unit is 13 bytes
  // and leaves three levels open, since its {} closes again: 42 units give 126 levels in 546
  // bytes, and the third opening of the next unit is at 546 + 9 = 555.
  const Case cases[] = {
      {repeated("[", kLevels) + repeated("]", kLevels), 129},
      {repeated(R"({"a":)", kLevels), 641},
      {repeated(R"([{"k":)", kLevels / 2), 385},
      {repeated(R"([1,{"k":[{}, )", kLevels / 2), 555},
  };
  const std::string limit = "recursion limit exceeded";
  for (const Case& c : cases) {
    // Only the start of the text names the case, since the whole input runs to hundreds of
    // thousands of bytes.
    SCOPED_TRACE(c.text.substr(0, 24));
    const TextPosition position{.line = 1, .column = c.column};
    auto parsed = parse_json(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), tarvo::common::JsonError(limit, position));
    auto tree = tarvo::common::parse_json_tree(c.text);
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error(), tarvo::common::JsonError(limit, position));
    JsonReader reader(c.text);
    auto skipped = reader.skip_value();
    ASSERT_FALSE(skipped);
    EXPECT_EQ(skipped.error(), tarvo::common::JsonError(limit, position));
    EXPECT_TRUE(parse_json_or_discarded(c.text).is_discarded());
    EXPECT_TRUE(tarvo::common::parse_model_json_or_discarded(c.text).is_discarded());
    // The wrapping object adds one more level. This function has no error to return, so excessive
    // depth looks the same as a missing member.
    EXPECT_EQ(json_member_text(R"({"a":)" + c.text + "}", "a"), std::nullopt);
  }
}

TEST(JsonReader, OptionsForByteOrderMarkTrailingTextAndDuplicateKeys) {
  // An accepted mark still counts as three bytes of the first line, so the text after it starts at
  // column 4. Only one mark is skipped; a second is an unexpected byte.
  const JsonParseOptions allow_bom{.refuse_byte_order_mark = false};
  EXPECT_EQ(parse_error("\xEF\xBB\xBF{\"a\":1}", allow_bom), R"(parsed: {"a":1})");
  EXPECT_EQ(parse_error("\xEF\xBB\xBFx", allow_bom), "expected value at line 1 column 4");
  EXPECT_EQ(parse_error("\xEF\xBB\xBF\xEF\xBB\xBF{}", allow_bom), "expected value at line 1 column 4");

  const JsonParseOptions allow_trailing{.refuse_trailing_text = false};
  EXPECT_EQ(parse_error("{} x", allow_trailing), "parsed: {}");
  EXPECT_EQ(parse_error("{} x"), "trailing characters at line 1 column 4");
  // White space after the value is not trailing text, even with the default options.
  EXPECT_EQ(parse_error(" {} \r\n\t "), "parsed: {}");

  // Duplicates are looked for in nested objects too; column 21 is the closing quote of the second
  // "c". With kKeepLast the later value replaces the earlier one at both levels, whatever its
  // type.
  EXPECT_EQ(parse_error(R"({"a":1,"b":{"c":1,"c":2}})"), "duplicate key `c` at line 1 column 21");
  const JsonParseOptions keep_last{.duplicate_keys = DuplicateKeys::kKeepLast};
  EXPECT_EQ(parse_error(R"({"a":1,"b":{"c":1,"c":2},"a":[3]})", keep_last), R"(parsed: {"a":[3],"b":{"c":2}})");
}

TEST(JsonReader, WalksMembersInOrderWithRepeatsAndSkipsAnyValue) {
  // Skipped values are checked for syntax only: bad UTF-8, lone surrogates
  // and numbers beyond a double do not make the document unreadable.
  const std::string text =
      "{\"b\": 1, \"z\": {\"x\": [1, {\"y\": null}, \"\xff\\ud800\", 1e999, true, false]}, \"b\": \"two\"}  ";
  JsonReader reader(text);
  // Peeking consumes nothing, so begin_object still finds the brace.
  ASSERT_EQ(reader.peek(), JsonToken::kObject);
  ASSERT_TRUE(reader.begin_object());
  std::vector<std::string> keys;
  std::vector<nlohmann::json> b_values;
  while (true) {
    // The result has two layers: the outer one is an error, the inner one is empty once the object
    // has closed. The value of a member has to be read or skipped before the next call, or the
    // reader would still stand in front of it.
    auto key = reader.next_member();
    ASSERT_TRUE(key) << key.error().message();
    if (!*key) break;
    keys.push_back(**key);
    if (**key == "b") {
      b_values.push_back(reader.read_value().value());
    } else {
      auto skipped = reader.skip_value();
      ASSERT_TRUE(skipped) << skipped.error().message();
    }
  }
  // The two spaces after the closing brace are accepted here.
  EXPECT_TRUE(reader.finish());
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "z", "b"}));
  EXPECT_EQ(b_values, (std::vector<nlohmann::json>{1, "two"}));
}

TEST(JsonReader, PeeksByTheFirstByte) {
  struct Case {
    std::string_view input;
    JsonToken token;
  };
  // The first byte after white space decides, and nothing behind it is checked: "f" counts as a
  // boolean and "-" as a number although neither is a complete value. Text with only white space
  // gives kEnd, and a byte order mark is invalid here.
  const Case cases[] = {
      {" \t\r\n", JsonToken::kEnd},   {" null", JsonToken::kNull},  {"true", JsonToken::kBool},
      {"f", JsonToken::kBool},        {"-", JsonToken::kNumber},     {"7", JsonToken::kNumber},
      {"\"", JsonToken::kString},     {"[", JsonToken::kArray},      {"{", JsonToken::kObject},
      {"}", JsonToken::kInvalid},     {"\xEF\xBB\xBF{}", JsonToken::kInvalid},
  };
  for (const auto& c : cases) {
    JsonReader reader(c.input);
    EXPECT_EQ(reader.peek(), c.token) << c.input;
  }
}

TEST(JsonReader, ReadsArraysElementByElement) {
  JsonReader reader(R"([ "a" , [] , {} ])");
  ASSERT_TRUE(reader.begin_array());
  // next_element answers true while an element is waiting and false at the closing bracket; each
  // true must be followed by one read.
  std::vector<nlohmann::json> elements;
  while (reader.next_element().value()) elements.push_back(reader.read_value().value());
  EXPECT_TRUE(reader.finish());
  EXPECT_EQ(nlohmann::json(elements).dump(), R"(["a",[],{}])");

  // The mismatching value is read first so that the message can quote it, which puts the position
  // at its last byte, column 6, not at its start.
  JsonReader not_an_array(R"("text")");
  EXPECT_EQ(not_an_array.begin_array().error().message(),
            R"(invalid type: string "text", expected a sequence at line 1 column 6)");
}

TEST(JsonMemberText, GivesTheValueAsWrittenOrNothing) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> member;  // of "args"
  };
  // The slice keeps the spacing and member order of the source. With repeated keys the last one
  // wins, and an explicit null is the text "null", not an absent member. Only the top level is
  // searched, and the whole document must be valid: a syntax error after the member still gives
  // nothing.
  const Case cases[] = {
      {R"({"cmd": "x", "args" : { "b": 1,"a" : [2] } })", R"({ "b": 1,"a" : [2] })"},
      {R"({"args": "first", "args": "last"})", R"("last")"},
      {R"({"args": null})", "null"},
      {R"({"nested": {"args": 1}})", std::nullopt},
      {R"(["args", 1])", std::nullopt},
      {R"({"args": [1, }])", std::nullopt},
      {R"({"args": 1} trailing)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(json_member_text(c.text, "args"), c.member) << c.text;
}

// Outside text is read as leniently as before, but a nesting too deep to be
// copied or written safely is no value at all.
TEST(ParseJsonOrDiscarded, ReadsLenientlyButNeverTooDeep) {
  struct Case {
    std::string text;
    std::optional<nlohmann::json> value;  // none: discarded
  };
  // Lenient means that a leading mark is skipped and the last duplicate wins; trailing text and
  // broken syntax are still refused. Depths 128 and 129 sit on either side of the limit.
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF{\"a\":1}", nlohmann::json{{"a", 1}}},
      {R"({"a":1,"a":2})", nlohmann::json{{"a", 2}}},
      {nested(128), nlohmann::json::parse(nested(128))},
      {nested(129), std::nullopt},
      {nested(20'000), std::nullopt},
      {R"({"a":1} x)", std::nullopt},
      {"{not json", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const nlohmann::json value = parse_json_or_discarded(c.text);
    if (c.value) {
      EXPECT_EQ(value, *c.value);
    } else {
      EXPECT_TRUE(value.is_discarded());
    }
  }
}

}  // namespace
