#include "common/try.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

tl::expected<int, std::string> parse_digit(char c) {
  if (c < '0' || c > '9') return tl::unexpected(std::string("not a digit: ") + c);
  return c - '0';
}

tl::expected<void, std::string> check_even(int n) {
  if (n % 2 != 0) return tl::unexpected(std::string("odd"));
  return {};
}

tl::expected<int, std::string> double_even_digit(char c) {
  int n = TRY(parse_digit(c));
  TRY(check_even(n));
  return n * 2;
}

TEST(Try, PropagatesTheFirstFailureAndUnwrapsValues) {
  EXPECT_EQ(double_even_digit('4').value(), 8);
  EXPECT_EQ(double_even_digit('x').error(), "not a digit: x");
  EXPECT_EQ(double_even_digit('3').error(), "odd");
}

}  // namespace
