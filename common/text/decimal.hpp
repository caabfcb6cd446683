#pragma once

// Unsigned decimal numbers as settings and attribute values write them: one
// optional leading "+", then digits only. Anything else (white space, a
// minus sign, an empty text, an overflow of the type) is no number, and the
// caller decides what that means.

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>

namespace tarvo::common {

template <std::unsigned_integral T>
std::optional<T> parse_unsigned_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  T value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace tarvo::common
