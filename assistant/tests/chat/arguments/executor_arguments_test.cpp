/*
 * Checks the accessors that read one named member out of JSON tool arguments. The typed accessors
 * report a missing member and one of the wrong type alike, as an empty optional or a null pointer.
 * required_text_argument instead returns either the text or a failure message naming the argument.
 */
#include "assistant/chat/arguments/executor_arguments.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

TEST(ExecutorArguments, AMemberOfAnotherTypeIsAbsent) {
  // One JSON value with what each scalar accessor must make of it; an empty optional means the
  // member counts as absent.
  struct Case {
    const char* name;
    json value;
    std::optional<std::uint64_t> count;
    std::optional<std::int64_t> signed_value;
    bool is_string;
    std::optional<bool> flag;
  };
  // Nothing is converted: 3.0 is no count although it is whole, and "5" is no number. The extremes
  // show the ranges: UINT64_MAX fits only the unsigned reading, INT64_MIN only the signed one, and
  // INT64_MAX both.
  const Case cases[] = {
      {"zero", 0, 0, 0, false, std::nullopt},
      {"positive", 250, 250, 250, false, std::nullopt},
      {"negative", -5, std::nullopt, -5, false, std::nullopt},
      {"fractional", 2.5, std::nullopt, std::nullopt, false, std::nullopt},
      {"integral float", 3.0, std::nullopt, std::nullopt, false, std::nullopt},
      {"largest unsigned", UINT64_MAX, UINT64_MAX, std::nullopt, false, std::nullopt},
      {"largest signed", INT64_MAX, INT64_MAX, INT64_MAX, false, std::nullopt},
      {"smallest signed", INT64_MIN, std::nullopt, INT64_MIN, false, std::nullopt},
      {"digits in a string", "5", std::nullopt, std::nullopt, true, std::nullopt},
      {"boolean", true, std::nullopt, std::nullopt, false, true},
      {"null", nullptr, std::nullopt, std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json arguments{{"x", c.value}};
    EXPECT_EQ(count_argument(arguments, "x"), c.count);
    EXPECT_EQ(signed_argument(arguments, "x"), c.signed_value);
    EXPECT_EQ(string_argument(arguments, "x") != nullptr, c.is_string);
    EXPECT_EQ(bool_argument(arguments, "x"), c.flag);
    EXPECT_EQ(count_argument(arguments, "X"), std::nullopt) << "names are case-sensitive";
  }
  // Arguments that are no object hold no members at all.
  EXPECT_EQ(string_argument(json::array({"x"}), "x"), nullptr);
  EXPECT_EQ(count_argument(json(3), "x"), std::nullopt);
  // An object is not taken for an array, while the next line shows that an empty object still
  // counts as present. The pointers are only compared with null, as the temporary JSON dies with
  // the statement.
  EXPECT_EQ(array_argument(json{{"x", json::object()}}, "x"), nullptr);
  EXPECT_NE(object_argument(json{{"x", json::object()}}, "x"), nullptr);
}

// Trimming decides only whether a text is blank; an accepted text is returned with its white space
// intact.
TEST(ExecutorArguments, RequiredTextsAreTestedTrimmedAndUsedAsSent) {
  struct Case {
    const char* name;
    json arguments;
    BlankText blank;
    RequiredName style;
    std::string expected;  // the text read, or the failure
    bool ok;
  };
  // Allowing blanks does not excuse absence: the last case permits blank text and still fails,
  // because an array has no member to read.
  const Case cases[] = {
      {"kept untrimmed", json{{"command", "  ls -la\n"}}, BlankText::refused, RequiredName::backquoted, "  ls -la\n",
       true},
      {"missing", json::object(), BlankText::refused, RequiredName::backquoted, "`command` required", false},
      {"of another type", json{{"command", 7}}, BlankText::refused, RequiredName::backquoted, "`command` required",
       false},
      {"blank (Unicode white space too)", json{{"command", " \t\u3000\n"}}, BlankText::refused,
       RequiredName::backquoted, "`command` required", false},
      {"blank allowed", json{{"command", " "}}, BlankText::allowed, RequiredName::backquoted, " ", true},
      {"bare name", json{{"url", ""}}, BlankText::refused, RequiredName::bare, "url required", false},
      {"not an object", json::array(), BlankText::allowed, RequiredName::backquoted, "`command` required", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bare-style case stores its text under "url", the others use "command".
    const std::string name = c.style == RequiredName::bare ? "url" : "command";
    const auto read = required_text_argument(c.arguments, name, c.blank, c.style);
    // Has to stop the test on a mismatch, since the next line reads the text or the error
    // according to c.ok.
    ASSERT_EQ(read.has_value(), c.ok);
    EXPECT_EQ(c.ok ? read->get() : read.error(), c.expected);
  }
}

}  // namespace
}  // namespace tarvo::assistant
