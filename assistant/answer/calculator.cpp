/*
 * Evaluates a short arithmetic formula in two passes: the text is first cut into at most
 * kCalcMaxTokens tokens, then a precedence-climbing parser computes the value while it reads,
 * without building a tree. calc_expression and read_operand call each other and share the position
 * in CalcParser, which only moves forward. The first failure ends the evaluation and travels up
 * unchanged as an error text. Names are looked up in a map the caller supplies, which
 * calculator_parameter_values can build from JSON parameters.
 */
#include "assistant/answer/calculator.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "common/text/unicode.hpp"

namespace tarvo::assistant {

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the run of decimal digits (any script's, general category Nd)
// that starts at `at`.
size_t decimal_digits_at(std::string_view text, size_t at) {
  size_t end = at;
  while (end < text.size()) {
    size_t next = end;
    // A malformed UTF-8 sequence ends the run, so broken bytes never count as digits.
    if (common::utf8_sequence_length(text.substr(end)) == 0) break;
    if (!u_isdigit(static_cast<UChar32>(common::next_scalar(text, next)))) break;
    end = next;
  }
  return end - at;
}

// Length of the token that starts exactly at `at`, or 0 when none does. The
// alternatives, in the order they are tried: digits with an optional
// fraction and exponent; a fraction alone; a name; a one-character symbol.
size_t token_length_at(std::string_view text, size_t at) {
  if (const size_t digits = decimal_digits_at(text, at); digits > 0) {
    size_t end = at + digits;
    // The digits after the point may be missing: "2." is one token of length 2.
    if (end < text.size() && text[end] == '.') end += 1 + decimal_digits_at(text, end + 1);
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
      // The exponent is tried at a separate index and joined only when digits follow. "2e+3" is
      // one token, while "2e" gives "2" and leaves "e" to be read as a name.
      size_t exponent = end + 1;
      if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
      if (const size_t exponent_digits = decimal_digits_at(text, exponent); exponent_digits > 0) {
        end = exponent + exponent_digits;
      }
    }
    return end - at;
  }
  // A point without digits after it falls through to the switch, which gives 0.
  if (text[at] == '.') {
    const size_t digits = decimal_digits_at(text, at + 1);
    if (digits > 0) return 1 + digits;
  }
  if (is_ascii_letter(text[at]) || text[at] == '_') {
    size_t end = at + 1;
    while (end < text.size() && (is_ascii_letter(text[end]) || is_ascii_digit(text[end]) || text[end] == '_')) ++end;
    return end - at;
  }
  switch (text[at]) {
    case '+':
    case '*':
    case '/':
    case '^':
    case '(':
    case ')':
    case '-':
      return 1;
    default:
      return 0;
  }
}

// The value of a token that reads whole as a decimal number (inf, infinity
// and nan in any letter case included). A number too large for a double
// reads as an infinity, one too small as zero.
std::optional<double> read_number(const std::string& token) {
  double value = 0;
  const char* first = token.data();
  const char* last = first + token.size();
  const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
  // A name such as "x" stops here, which lets read_operand try it as a function or a variable.
  if (end != last) return std::nullopt;
  if (error == std::errc()) return value;
  if (error != std::errc::result_out_of_range) return std::nullopt;
  // Out of range: the decimal magnitude says which way.
  const size_t e = token.find_first_of("eE");
  const std::string_view mantissa = std::string_view(token).substr(0, e);
  long long exponent = 0;
  if (e != std::string::npos) {
    std::string_view digits = std::string_view(token).substr(e + 1);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    // The cap is applied at each digit, so a very long exponent cannot overflow the integer.
    for (const char c : digits) exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000);
    if (negative) exponent = -exponent;
  }
  const size_t point = std::min(mantissa.find('.'), mantissa.size());
  const size_t first_significant = mantissa.find_first_of("123456789");
  if (first_significant == std::string_view::npos) return 0.0;
  // Roughly the power of ten of the first significant digit. "1e400" has its point at 1 and that
  // digit at 0, so 400 + 1 = 401 gives infinity; "0.001e-400" gives -400 - 3 = -403 and so zero.
  const long long magnitude =
      exponent + (first_significant < point ? static_cast<long long>(point - first_significant)
                                            : -static_cast<long long>(first_significant - point));
  return magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

// Length of the text up to its last character that is not white space. A malformed byte counts as
// a character to keep, so the tokeniser still meets it and rejects the expression.
size_t end_without_trailing_white_space(std::string_view text) {
  size_t end = 0;
  size_t at = 0;
  while (at < text.size()) {
    const bool valid = common::utf8_sequence_length(text.substr(at)) != 0;
    const char32_t c = common::next_scalar(text, at);
    if (!valid || !common::is_white_space(c)) end = at;
  }
  return end;
}

// None means an unknown name. An argument outside a function's domain is not an error: sqrt(-1)
// gives NaN. log is the natural logarithm.
std::optional<double> apply_function(std::string_view name, double argument) {
  if (name == "abs") return std::fabs(argument);
  if (name == "sin") return std::sin(argument);
  if (name == "cos") return std::cos(argument);
  if (name == "log") return std::log(argument);
  if (name == "exp") return std::exp(argument);
  if (name == "sqrt") return std::sqrt(argument);
  return std::nullopt;
}

// Level 3 is left free for the unary signs, which read_operand places between "*" and "^". Tokens
// that are no binary operator give -1, which ends the loop in calc_expression.
int binary_precedence(std::string_view token) {
  if (token == "+" || token == "-") return 1;
  if (token == "*" || token == "/") return 2;
  if (token == "^") return 4;
  return -1;
}

// Reads a parenthesised expression, a signed operand, a number, a function call or a variable,
// tried in that order. The caller must have checked that a token is left, since the first line
// reads one unconditionally.
tl::expected<double, std::string> read_operand(CalcParser& parser) {
  const std::string& token = parser.tokens[parser.position++];
  if (token == "(") {
    auto inner = calc_expression(parser, 0);
    if (!inner) return inner;
    if (auto closed = calc_expect_close_paren(parser); !closed) return tl::unexpected(std::move(closed.error()));
    return inner;
  }
  if (token == "-") {
    // With a minimum of 3 the sign covers a following "^" but no "*": -2^2 is -(2^2) = -4, and
    // -2*3 is (-2)*3.
    auto operand = calc_expression(parser, 3);
    if (!operand) return operand;
    return -*operand;
  }
  if (token == "+") return calc_expression(parser, 3);
  // Numbers are tried before names, so a parameter called "inf" or "nan" is never looked up.
  if (const auto number = read_number(token)) return *number;
  // Any other token followed by "(" is taken as a function call, even when a parameter has that
  // name. The argument is evaluated first, so an error inside it is reported ahead of an
  // unsupported function.
  if (parser.position < parser.tokens.size() && parser.tokens[parser.position] == "(") {
    ++parser.position;
    auto argument = calc_expression(parser, 0);
    if (!argument) return argument;
    if (auto closed = calc_expect_close_paren(parser); !closed) return tl::unexpected(std::move(closed.error()));
    if (const auto value = apply_function(token, *argument)) return *value;
    return tl::unexpected(std::string(kCalcUnsupportedFunction));
  }
  if (const auto variable = parser.variables.find(token); variable != parser.variables.end()) return variable->second;
  return tl::unexpected(fmt::format(fmt::runtime(kCalcUnknownVariable), token));
}

}  // namespace

// Integer values are converted to double. Anything but an array gives an empty map.
CalcVariables calculator_parameter_values(const nlohmann::json& parameters) {
  CalcVariables values;
  if (!parameters.is_array()) return values;
  for (const auto& parameter : parameters) {
    if (!parameter.is_object()) continue;
    const auto id = parameter.find("id");
    const auto value = parameter.find("value");
    if (id == parameter.end() || !id->is_string() || value == parameter.end() || !value->is_number()) continue;
    values.insert_or_assign(id->get<std::string>(), value->get<double>());
  }
  return values;
}

tl::expected<std::vector<std::string>, std::string> tokenize_calculator_expression(std::string_view expression) {
  // Only trailing white space is cut here; leading and inner white space is
  // skipped in front of each token.
  const std::string_view text = expression.substr(0, end_without_trailing_white_space(expression));
  std::vector<std::string> tokens;
  size_t position = 0;
  while (position < text.size()) {
    size_t start = position;
    while (start < text.size()) {
      if (common::utf8_sequence_length(text.substr(start)) == 0) break;
      size_t next = start;
      if (!common::is_white_space(common::next_scalar(text, next))) break;
      start = next;
    }
    const size_t length = start < text.size() ? token_length_at(text, start) : 0;
    if (length == 0) return tl::unexpected(std::string(kCalcInvalidExpression));
    // The limit also bounds the parser's recursion, because each nested call follows a consumed
    // token. 150 tokens pass; the 151st fails.
    if (tokens.size() >= kCalcMaxTokens) return tl::unexpected(std::string(kCalcTooComplex));
    tokens.emplace_back(text.substr(start, length));
    position = start + length;
  }
  return tokens;
}

// Reads one operand, then folds in operators from left to right while they bind tightly enough. A
// weaker operator is left unconsumed for the calling level.
tl::expected<double, std::string> calc_expression(CalcParser& parser, int min_precedence) {
  if (parser.position >= parser.tokens.size()) return tl::unexpected(std::string(kCalcIncomplete));
  auto value = read_operand(parser);
  if (!value) return value;
  while (parser.position < parser.tokens.size()) {
    const std::string& op = parser.tokens[parser.position];
    const int precedence = binary_precedence(op);
    if (precedence < 0 || precedence < min_precedence) break;
    ++parser.position;
    // The right side of "^" accepts the same level, so 2^3^2 is 2^(3^2) = 512. The others demand
    // one level more, so 8-3-2 is (8-3)-2 = 3.
    auto right = calc_expression(parser, op == "^" ? precedence : precedence + 1);
    if (!right) return right;
    if (op == "+")
      *value += *right;
    else if (op == "-")
      *value -= *right;
    else if (op == "*")
      *value *= *right;
    else if (op == "/")
      *value /= *right;
    else
      *value = std::pow(*value, *right);
  }
  return value;
}

tl::expected<void, std::string> calc_expect_close_paren(CalcParser& parser) {
  if (parser.position < parser.tokens.size() && parser.tokens[parser.position] == ")") {
    ++parser.position;
    return {};
  }
  return tl::unexpected(std::string(kCalcMissingParenthesis));
}

tl::expected<double, std::string> evaluate_calculator_expression(std::string_view expression,
                                                                 const CalcVariables& variables) {
  auto tokens = tokenize_calculator_expression(expression);
  if (!tokens) return tl::unexpected(std::move(tokens.error()));
  CalcParser parser{.tokens = std::move(*tokens), .position = 0, .variables = variables};
  auto value = calc_expression(parser, 0);
  if (!value) return value;
  // The parser stops quietly at a token that is no operator, so leftovers are caught here: "2 3"
  // stops after "2".
  if (parser.position < parser.tokens.size()) return tl::unexpected(std::string(kCalcUnexpectedToken));
  return value;
}

}  // namespace tarvo::assistant
