#pragma once

// The expression language of a calculator block's outputs, such as
// sessions*30: numbers, parameter names, + - * / ^ with parentheses, a unary
// sign, and the functions abs, sin, cos, log, exp and sqrt. Arithmetic is
// IEEE double precision; a division by zero gives an infinity or NaN and is
// not an error. A spec's expressions are evaluated once with the parameters'
// default values only to prove that they are well formed.

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace tarvo::assistant {

inline constexpr std::string_view kCalcInvalidExpression = "Invalid calculator expression";
inline constexpr std::string_view kCalcTooComplex = "Calculator expression too complex";
inline constexpr std::string_view kCalcIncomplete = "Incomplete calculator expression";
inline constexpr std::string_view kCalcMissingParenthesis = "Missing calculator parenthesis";
// "{}" is the token.
inline constexpr std::string_view kCalcUnknownVariable = "Unknown calculator variable {}";
inline constexpr std::string_view kCalcUnsupportedFunction = "Unsupported calculator function";
inline constexpr std::string_view kCalcUnexpectedToken = "Unexpected calculator token";

inline constexpr size_t kCalcMaxTokens = 150;

using CalcVariables = std::map<std::string, double, std::less<>>;

// Each parameter's `id` mapped to its numeric `value`; a later id replaces an
// earlier one. Parameters without a string id and a numeric value are
// skipped (callers have checked them already).
CalcVariables calculator_parameter_values(const nlohmann::json& parameters);

// The tokens of an expression: numbers, names and the one-character symbols,
// white space (Unicode's) dropped; or the tokeniser's error text.
tl::expected<std::vector<std::string>, std::string> tokenize_calculator_expression(std::string_view expression);

struct CalcParser {
  std::vector<std::string> tokens;
  size_t position = 0;
  const CalcVariables& variables;
};

// Reads one expression whose operators bind at least as tightly as
// `min_precedence` (0 for a whole expression), advancing past what it read.
tl::expected<double, std::string> calc_expression(CalcParser& parser, int min_precedence);

// Consumes a ")" or fails with kCalcMissingParenthesis, consuming nothing.
tl::expected<void, std::string> calc_expect_close_paren(CalcParser& parser);

// Tokenises and evaluates a whole expression; every token must be used.
tl::expected<double, std::string> evaluate_calculator_expression(std::string_view expression,
                                                                 const CalcVariables& variables);

}  // namespace tarvo::assistant
