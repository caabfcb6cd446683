/*
 * Checks the text that write_json makes, compact and pretty, against literals and against
 * nlohmann's own dump(). The library is the reference for strings, integers and layout, with
 * invalid UTF-8 replaced rather than thrown on. Floats have expected texts of their own, and
 * random ones are read back through parse_json and compared bit by bit. write_json_string is held
 * to the same reference as whole string values.
 */
#include "common/json/json_writer.hpp"

#include "common/json/json_reader.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

using tarvo::common::JsonLayout;
using tarvo::common::parse_json;
using tarvo::common::write_json;
using tarvo::common::write_json_string;

TEST(JsonWriter, PrettyLayoutIsTwoSpacesWithoutFinalNewline) {
  // ordered_json keeps the order of assignment, which the expected text follows; plain json would
  // put embedding_dim first.
  nlohmann::ordered_json settings;
  settings["image_model"] = nullptr;
  settings["spotlight_hotkey"] = "Ctrl+Space";
  settings["embedding_dim"] = 768;
  EXPECT_EQ(write_json(settings, JsonLayout::kPretty),
            "{\n  \"image_model\": null,\n  \"spotlight_hotkey\": \"Ctrl+Space\",\n  \"embedding_dim\": 768\n}");
  EXPECT_EQ(write_json(settings), R"({"image_model":null,"spotlight_hotkey":"Ctrl+Space","embedding_dim":768})");

  // Empty containers and bare scalars get no line breaks even in the pretty layout.
  EXPECT_EQ(write_json(nlohmann::json::object(), JsonLayout::kPretty), "{}");
  EXPECT_EQ(write_json(nlohmann::json::array(), JsonLayout::kPretty), "[]");
  EXPECT_EQ(write_json(nlohmann::json(3), JsonLayout::kPretty), "3");
}

TEST(JsonWriter, PlainJsonListsMembersInAscendingByteOrder) {
  nlohmann::json value;
  value["b"] = 1;
  value["a"] = 2;
  // Its first byte, 0xC3, sorts after "b" (0x62) only when bytes compare as unsigned; as signed
  // chars it would come first.
  value["\xC3\xA9"] = 3;  // above every ASCII name
  value["B"] = 4;
  EXPECT_EQ(write_json(value), "{\"B\":4,\"a\":2,\"b\":1,\"\xC3\xA9\":3}");
}

// Apart from floats the library's own dump is kept as it is: escapes,
// integers, nesting and empty containers.
TEST(JsonWriter, MatchesTheLibraryLayoutForEverythingButFloats) {
  // The integers include the largest unsigned and the smallest signed 64-bit values. The one
  // float, 2.5, is printed alike by both writers, so it can stay in the comparison.
  const auto value = nlohmann::json::parse(R"({
    "text": "quote \" backslash \\ slash / tab \t nl \n ctl \u0001 del \u007f é 😀",
    "ints": [0, -1, 18446744073709551615, -9223372036854775808],
    "nested": {"empty_array": [], "empty_object": {}, "deep": [[{"x": [null, true, false]}]]},
    "float": 2.5
  })");
  EXPECT_EQ(write_json(value), value.dump());
  EXPECT_EQ(write_json(value, JsonLayout::kPretty), value.dump(2));
}

struct FloatCase {
  double value;
  std::string_view expected;
};

TEST(JsonWriter, FloatsAreShortestRoundTripAndNonFiniteIsNull) {
  const FloatCase cases[] = {
      {2.0, "2.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {100.0, "100.0"},
      {1e16, "1e+16"},
      {1e21, "1e+21"},
      {1.5e-7, "1.5e-07"},
      {5e-324, "5e-324"},
      // The library's own printing spends a 17th digit on this one.
      {4.1752050594835e+78, "4.1752050594835e+78"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    // Whole values keep ".0" so that they read back as floats, zero keeps its sign, and an
    // exponent has at least two digits, as in 1.5e-07.
    EXPECT_EQ(write_json(nlohmann::json(c.value)), c.expected);
  }
  EXPECT_EQ(write_json(nlohmann::json{{"x", NAN}}, JsonLayout::kPretty), "{\n  \"x\": null\n}");
}

TEST(JsonWriter, WrittenFloatsReadBackToTheSameBits) {
  // The fixed seed gives the same sequence on every run, so a failure can be repeated.
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = random();
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    // Random bits reach every range of exponents, but also infinities and NaNs, which are written
    // as null and cannot be read back.
    if (!std::isfinite(value)) continue;
    const std::string text = write_json(nlohmann::json(value));
    const auto back = parse_json(text);
    // A whole number written without a fraction or exponent would come back as an integer and fail
    // here.
    ASSERT_TRUE(back && back->is_number_float()) << text;
    const double read = back->get<double>();
    // Bits are compared because == would take -0.0 for 0.0.
    ASSERT_EQ(std::memcmp(&read, &value, sizeof value), 0) << text;
  }
}

// Every string, as a value and as a name, comes out as the library writes
// it: as it is when it needs no escape and is valid UTF-8, escaped or with
// U+FFFD for bad bytes otherwise.
TEST(JsonWriter, StringsAreWrittenAsTheLibraryWritesThem) {
  // Held as std::string so that the case with a NUL, built with its length of 10, is not cut after
  // four characters.
  const std::string cases[] = {
      "",
      "plain /w/notes/budget.txt",
      "...[budget] for next year\xE2\x80\xA6",
      "caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 \xEF\xBF\xBE",
      "del \x7F kept",
      "quote \" inside",
      "back\\slash",
      "tab\tnl\ncr\r",
      std::string("nul \0 byte", 10),
      "ctl \x01 \x1F",
      "lone continuation \x80",
      "cut short \xC3",
      "overlong \xC0\xAF",
      "surrogate \xED\xA0\x80",
      "past the last \xF4\x90\x80\x80",
      "\xFF",
      "\"quoted at both ends\"",
      "\"\\\n\x01",
      R"({"element_id":"0:1:5","role":"link","name":"Item \"5\""})",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    // By default dump() throws on invalid UTF-8 and would give no text to compare with.
    const auto replace = nlohmann::json::error_handler_t::replace;
    EXPECT_EQ(write_json(nlohmann::json(text)), nlohmann::json(text).dump(-1, ' ', false, replace));
    const nlohmann::json named{{text, text}};
    EXPECT_EQ(write_json(named), named.dump(-1, ' ', false, replace));
    const nlohmann::ordered_json ordered{{"a", text}, {text, 1}};
    EXPECT_EQ(write_json(ordered), ordered.dump(-1, ' ', false, replace));
    EXPECT_EQ(write_json_string(text), nlohmann::json(text).dump(-1, ' ', false, replace));
  }
}

TEST(JsonWriter, InvalidUtf8IsReplacedNotThrown) {
  // The literal is split because \xFF followed directly by b would be read as one longer hex
  // escape.
  EXPECT_EQ(write_json(nlohmann::json(std::string("a\xFF" "b"))), "\"a\xEF\xBF\xBD" "b\"");
  EXPECT_EQ(write_json(nlohmann::json{{std::string("k\xC3"), 1}}), "{\"k\xEF\xBF\xBD\":1}");
}

}  // namespace
