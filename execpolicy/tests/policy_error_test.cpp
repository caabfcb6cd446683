// Display and debug texts of the policy errors, and the list form that
// quotes texts so that a quote or a newline cannot break the message.

#include "execpolicy/policy_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::execpolicy {
namespace {

const ErrorLocation kLocation{"policy.star", TextRange{{2, 1}, {2, 30}}};

TEST(PolicyError, DisplayTexts) {
  // Two rows carry kLocation, yet their expected texts mention no path or line: a caller that
  // wants to show the place must add it. Empty lists print as [] and do not drop their part of the
  // sentence.
  const std::vector<std::pair<PolicyError, std::string>> cases = {
      {InvalidDecision{"maybe"}, "invalid decision: maybe"},
      {InvalidPattern{"pattern cannot be empty"}, "invalid pattern element: pattern cannot be empty"},
      {InvalidExample{"example cannot be an empty list"}, "invalid example: example cannot be an empty list"},
      {InvalidRule{"justification cannot be empty"}, "invalid rule: justification cannot be empty"},
      {ExampleDidNotMatch{{"a", "b"}, {"git x"}, kLocation},
       "expected every example to match at least one rule. rules: [\"a\", \"b\"]; unmatched examples: [\"git x\"]"},
      {ExampleDidNotMatch{{}, {}, std::nullopt},
       "expected every example to match at least one rule. rules: []; unmatched examples: []"},
      {ExampleDidMatch{"git push", "git push origin", kLocation},
       "expected example to not match rule `git push`: git push origin"},
      {StarlarkError{"name is not defined"}, "starlark error: name is not defined"},
  };
  for (const auto& [error, expected] : cases) EXPECT_EQ(error.message(), expected);
}

TEST(PolicyError, ListFormEscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(list_form({"say \"hi\"", "a\nb", "c\\d", "\t\x01"}),
            "[\"say \\\"hi\\\"\", \"a\\nb\", \"c\\\\d\", \"\\t\\u0001\"]");
  EXPECT_EQ(list_form({}), "[]");
}

TEST(PolicyError, KindFollowsTheDeclaredOrder) {
  EXPECT_EQ(PolicyError(InvalidDecision{"x"}).kind(), PolicyError::Kind::InvalidDecision);
  EXPECT_EQ(PolicyError(InvalidRule{"x"}).kind(), PolicyError::Kind::InvalidRule);
  // The names differ here: a StarlarkError reports the kind Starlark, without the suffix.
  EXPECT_EQ(PolicyError(StarlarkError{"x"}).kind(), PolicyError::Kind::Starlark);
}

TEST(PolicyError, DebugTextIsStructural) {
  EXPECT_EQ(PolicyError(InvalidDecision{"maybe"}).debug_text(), "InvalidDecision(\"maybe\")");
  // An optional prints as Some(...) or None and nested structures print in full, so the location
  // that the display text leaves out can be read here.
  EXPECT_EQ(PolicyError(ExampleDidMatch{"r", "e", kLocation}).debug_text(),
            "ExampleDidMatch { rule: \"r\", example: \"e\", location: Some(ErrorLocation { path: \"policy.star\", "
            "range: TextRange { start: TextPosition { line: 2, column: 1 }, end: TextPosition { line: 2, column: 30 "
            "} } }) }");
  EXPECT_EQ(PolicyError(ExampleDidNotMatch{{"a"}, {}, std::nullopt}).debug_text(),
            "ExampleDidNotMatch { rules: [\"a\"], examples: [], location: None }");
}

}  // namespace
}  // namespace tarvo::execpolicy
