/*
 * Checks how calculator expressions are read and computed, from token splitting through parsing to
 * the number or the fault text that comes out. The evaluation tests run tables of expressions
 * against a map of variables, so a new case is one more row. Two tests go below that level: one
 * looks at the token list, the other steps a CalcParser by hand. The last two cover reading
 * variables from JSON parameters and the lengths of the fault texts.
 */
#include "assistant/answer/calculator.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// fmt::runtime hands the text over as run-time data, so a placeholder that does not fit shows up
// as a thrown fmt::format_error and not as a compile error.
std::string unknown_variable(std::string_view token) { return fmt::format(fmt::runtime(kCalcUnknownVariable), token); }

// n tokens that make a valid expression: a chain of unary minus signs in
// front of "1+1+...+1".
std::string expression_of_tokens(size_t n) {
  // The sum takes 2 * ones - 1 tokens and the rest become minus signs: n = 150 gives 75 ones (149
  // tokens) and one sign, n = 151 gives 76 ones and no sign. n must be at least 1, since n - 1 is
  // unsigned.
  const size_t ones = (n - 1) / 2 + 1;
  std::string text(n - (2 * ones - 1), '-');
  for (size_t i = 0; i < ones; ++i) text += i == 0 ? "1" : "+1";
  return text;
}

TEST(CalculatorExpression, EvaluatesWithPrecedenceAndAssociativity) {
  // The variable e must not break up 2e-3, which has to stay one number.
  const CalcVariables variables{{"sessions", 3}, {"inf", 7}, {"e", 2}};
  struct Case {
    const char* expression;
    double value;
  };
  // Powers group from the right (2^9 = 512) and bind tighter than a sign in front, so -2^2 is
  // -(2^2). Subtraction and division group from the left: 8/2/2 is 4/2.
  const std::vector<Case> cases{
      {"2^3^2", 512},
      {"-2^2", -4},
      {"-2*3", -6},
      {"2^-1", 0.5},
      {"2*-3", -6},
      {"2--3", 5},
      {"1-2-3", -4},
      {"8/2/2", 2},
      {"+4-(1+1)*3", -2},
      {"sessions*30", 90},
      {"sqrt(4)+abs(-1)", 3},
      {"exp(0)+log(1)+cos(0)+sin(0)", 2},
      {"1. + .5 + 2e-3", 1.502},
      {"  1 + 2   ", 3},
      // Unicode white space: an ideographic space between tokens, a
      // no-break space at the end.
      {"1\u3000+ 2\u00a0", 3},
  };
  for (const auto& c : cases) {
    const auto value = evaluate_calculator_expression(c.expression, variables);
    ASSERT_TRUE(value) << c.expression << ": " << value.error();
    EXPECT_DOUBLE_EQ(*value, c.value) << c.expression;
  }
}

TEST(CalculatorExpression, InfinitiesAndNaNAreNumbersNotErrors) {
  // Literals win over variables of the same spelling: inf has to come out infinite although the
  // map gives it 7.
  const CalcVariables variables{{"inf", 7}, {"NaN", 1}};
  for (const char* expression : {"1/0", "inf", "Infinity", "INF*2", "1e999"}) {
    const auto value = evaluate_calculator_expression(expression, variables);
    ASSERT_TRUE(value) << expression;
    EXPECT_TRUE(std::isinf(*value) && *value > 0) << expression;
  }
  for (const char* expression : {"NaN", "nan+1", "0/0"}) {
    const auto value = evaluate_calculator_expression(expression, variables);
    ASSERT_TRUE(value) << expression;
    EXPECT_TRUE(std::isnan(*value)) << expression;
  }
  // Too small a number rounds to zero, just as the too large 1e999 becomes infinity above.
  const auto tiny = evaluate_calculator_expression("1e-999", variables);
  ASSERT_TRUE(tiny);
  EXPECT_EQ(*tiny, 0.0);
}

TEST(CalculatorExpression, FailuresNameTheFirstFault) {
  const CalcVariables variables{{"sessions", 3}, {"e", 2}};
  struct Case {
    std::string expression;
    std::string error;
  };
  // Characters outside the token set are refused before parsing, so max(1,2) fails on its comma
  // and not on the name max. A token that stands where an operand is due is reported as an unknown
  // variable, even the parenthesis in 2*). Names are case-sensitive.
  const std::vector<Case> cases{
      {"2x", std::string(kCalcUnexpectedToken)},
      {"2 3", std::string(kCalcUnexpectedToken)},
      {"(1))", std::string(kCalcUnexpectedToken)},
      // 1e is the number 1 followed by the name e.
      {"1e", std::string(kCalcUnexpectedToken)},
      {"2*)", unknown_variable(")")},
      {"Sessions*30", unknown_variable("Sessions")},
      {"sqrt 2", unknown_variable("sqrt")},
      // A digit of another script forms a token that reads as no number.
      {"\u0663", unknown_variable("\u0663")},
      {"sin(1", std::string(kCalcMissingParenthesis)},
      {"(1+2", std::string(kCalcMissingParenthesis)},
      // The argument is read before the name is looked at.
      {"max(1", std::string(kCalcMissingParenthesis)},
      {"max(1)", std::string(kCalcUnsupportedFunction)},
      {"Sqrt(4)", std::string(kCalcUnsupportedFunction)},
      {"1+", std::string(kCalcIncomplete)},
      {" \t ", std::string(kCalcIncomplete)},
      {"", std::string(kCalcIncomplete)},
      {"1+1$", std::string(kCalcInvalidExpression)},
      {"5%", std::string(kCalcInvalidExpression)},
      {"max(1,2)", std::string(kCalcInvalidExpression)},
      {expression_of_tokens(151), std::string(kCalcTooComplex)},
  };
  for (const auto& c : cases) {
    const auto value = evaluate_calculator_expression(c.expression, variables);
    ASSERT_FALSE(value) << c.expression;
    EXPECT_EQ(value.error(), c.error) << c.expression;
  }
  // The limit of 150 tokens is inclusive. This expression is -1 followed by +1 74 times, which
  // makes 73.
  const auto longest = evaluate_calculator_expression(expression_of_tokens(150), variables);
  ASSERT_TRUE(longest) << longest.error();
  EXPECT_EQ(*longest, 73);
}

TEST(CalculatorExpression, TokensAreNumbersNamesAndSymbols) {
  // 1e has no digits after the e, so it splits in two, while 2e-3 stays whole.
  const auto tokens = tokenize_calculator_expression(" 1. .5\t2e-3 1e x_1*(\u0663)");
  ASSERT_TRUE(tokens);
  EXPECT_EQ(*tokens, (std::vector<std::string>{"1.", ".5", "2e-3", "1", "e", "x_1", "*", "(", "\u0663", ")"}));
}

TEST(CalculatorExpression, CloseParenthesisIsConsumedOnlyWhenPresent) {
  const CalcVariables variables;
  CalcParser parser{.tokens = {")", "1"}, .position = 0, .variables = variables};
  EXPECT_TRUE(calc_expect_close_paren(parser));
  EXPECT_EQ(parser.position, 1u);
  const auto missing = calc_expect_close_paren(parser);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kCalcMissingParenthesis);
  // A miss leaves the position on the token it found.
  EXPECT_EQ(parser.position, 1u);
}

TEST(CalculatorExpression, ParameterValuesMapIdsToNumbers) {
  const json parameters = json::parse(
      R"([{"id":"a","value":3},{"id":"b","value":-2},{"id":"c","value":0.25},{"id":"a","value":18446744073709551615},
          {"id":"d","value":7,"min":0,"max":10,"step":1}])");
  const CalcVariables values = calculator_parameter_values(parameters);
  // The id a occurs twice and the later value wins. 18446744073709551615 is 2^64 - 1, which
  // becomes 2^64 as a double on both sides of the comparison.
  EXPECT_EQ(values, (CalcVariables{{"a", 18446744073709551615.0}, {"b", -2}, {"c", 0.25}, {"d", 7.0}}));
  // What is no parameter of a number is passed over rather than trusted.
  const json untrusted = json::parse(
      R"([7, "a", {"id":5,"value":1}, {"id":"e","value":"1"}, {"id":"f"}, {"value":2}, {"id":"g","value":2}])");
  // Nothing is converted: the text "1" is no number and the number 5 is no id, so g alone remains.
  EXPECT_EQ(calculator_parameter_values(untrusted), (CalcVariables{{"g", 2}}));
}

TEST(CalculatorExpression, TextsKeepTheirLength) {
  EXPECT_EQ(kCalcInvalidExpression.size(), 29u);
  EXPECT_EQ(kCalcTooComplex.size(), 33u);
  EXPECT_EQ(kCalcIncomplete.size(), 32u);
  EXPECT_EQ(kCalcMissingParenthesis.size(), 30u);
  EXPECT_EQ(kCalcUnknownVariable.size(), 30u);
  EXPECT_EQ(kCalcUnsupportedFunction.size(), 31u);
  EXPECT_EQ(kCalcUnexpectedToken.size(), 27u);
}

}  // namespace
}  // namespace tarvo::assistant
