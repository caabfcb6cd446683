/*
 * Checks how JSON text is cut up and read without a full parse. json_member_spans must give each
 * member's decoded name with the raw text of its value, json_string_value must decode a text that
 * is one string, and json_value_of must agree with nlohmann's parser. The first test compares
 * against results written by hand, the second against the parser itself. A refused text gives an
 * empty optional.
 */
#include "common/json/json_spans.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarvo::common {
namespace {

TEST(JsonSpans, MembersAreFoundByTheirStringsAndBracketsAndAnythingElseIsRefused) {
  struct Case {
    const char* name;
    std::string text;
    // An empty optional means the text must be refused; an empty map means it is accepted and has
    // no members.
    std::optional<std::map<std::string, std::string>> expected;
  } const cases[] = {
      {"empty", " {\n} ", std::map<std::string, std::string>{}},
      {"nested brackets and quotes", R"( {"a": [1, {"b": "]}"}], "c\"d": "x\\", "e" : true,"f":-2.5e3} )",
       std::map<std::string, std::string>{
           {"a", R"([1, {"b": "]}"}])"}, {"c\"d", R"("x\\")"}, {"e", "true"}, {"f", "-2.5e3"}}},
      // The first value would go unread, its damage unseen.
      {"a name met twice", R"({"a": 1, "a": [2]})", std::nullopt},
      {"an escaped name", R"({"caf\u00e9": 1})", std::map<std::string, std::string>{{"caf\xc3\xa9", "1"}}},
      {"a value cut short", R"({"a": [1, 2})", std::nullopt},
      {"a string left open", R"({"a": "b})", std::nullopt},
      {"no colon", R"({"a" 1})", std::nullopt},
      {"a missing value", R"({"a": })", std::nullopt},
      {"no comma", R"({"a": 1 "b": 2})", std::nullopt},
      {"not an object", R"(["a"])", std::nullopt},
      {"text after it", R"({"a": 1} x)", std::nullopt},
      {"nothing", "", std::nullopt},
      {"a bad escape", R"({"a": "\q"})", std::nullopt},
      // Syntax alone bounds a value: what its strings mean is met when the
      // value is parsed (below).
      {"a lone surrogate", R"({"a": "\ud800", "b": 1})",
       std::map<std::string, std::string>{{"a", R"("\ud800")"}, {"b", "1"}}},
      {"a byte-order mark", "\xEF\xBB\xBF{\"a\": 1}", std::nullopt},
      {"a NUL after it", std::string("{\"a\": 1}\0", 9), std::nullopt},
      {"nested past the reader's limit", "{\"a\": " + std::string(128, '[') + std::string(128, ']') + "}",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto spans = json_member_spans(c.text);
    ASSERT_EQ(spans.has_value(), c.expected.has_value());
    if (!spans) continue;
    std::map<std::string, std::string> found;
    // Names arrive decoded but values stay raw: the name written c\"d is expected as c"d, while
    // its value keeps its quotes and both backslashes.
    for (const auto& [name, value] : *spans) found.emplace(name, std::string(value));
    EXPECT_EQ(found, *c.expected);
  }
  EXPECT_EQ(json_string_value(R"("S-1-5-21-1")"), "S-1-5-21-1");
  EXPECT_EQ(json_string_value(R"("q\"x\\\u00e9")"), "q\"x\\\xc3\xa9");
  EXPECT_EQ(json_string_value("5"), std::nullopt);
  EXPECT_EQ(json_string_value(R"("a" "b")"), std::nullopt);
  EXPECT_EQ(json_string_value(R"("bad \x")"), std::nullopt);
  // json_member_spans accepts this same text as a value above; here the string has to be decoded,
  // so the lone surrogate is refused.
  EXPECT_EQ(json_value_of(R"("\ud800")"), std::nullopt);
}

// What json_value_of reads is what the parser reads, and it refuses what
// the parser refuses.
TEST(JsonSpans, AValueReadByItsBoundsIsTheParsersValue) {
  const std::string deep = std::string(40, '[') + "1" + std::string(40, ']');
  // Past the depth the tree's reader takes, nlohmann reads it.
  const std::string deeper = std::string(200, '[') + "1" + std::string(200, ']');
  // The parser's habits count too: it skips a leading byte-order mark, which json_member_spans
  // refuses, and of two members named "a" it keeps the last, here 5.
  const std::string texts[] = {
      R"([{"deny": false, "flags": 3, "mask": 1245631, "sids": ["S-1-5-21-1", "S-1-22-2-7"]}])",
      R"( {"a": {"b": [1, -2.5, true, null, "x\"y\\", {}, "caf\u00e9"]}, "c": [], "a": 5} )",
      " \"plain\"\n",
      "0",
      deep,
      deeper,
      "[-0, 1.5]",
      "[1e400]",
      "\xEF\xBB\xBF[1]",
      "[1, 2,]",
      "[tru]",
      R"({"a": "bad \q"})",
      R"(["\ud800"])",
      "[\"\x01\"]",
      R"({"a": 1,})",
      "[1] [2]",
      deep.substr(1),
      deeper.substr(1),
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    // With exceptions turned off, bad text gives a discarded value, which the next check pairs
    // with an empty optional.
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    const auto read = json_value_of(text);
    ASSERT_EQ(read.has_value(), !parsed.is_discarded());
    if (read) {
      EXPECT_EQ(*read, parsed);
    }
  }
}

}  // namespace
}  // namespace tarvo::common
