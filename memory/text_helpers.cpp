#include "memory/text_helpers.hpp"

#include "common/text/unicode.hpp"

#include <charconv>
#include <chrono>

namespace tarvo::memory {

namespace {

// Reads exactly `digits` decimal digits from the front of `text`.
bool read_number(std::string_view& text, std::size_t digits, int& value) {
  if (text.size() < digits) return false;
  for (std::size_t index = 0; index < digits; ++index) {
    if (text[index] < '0' || text[index] > '9') return false;
  }
  std::from_chars(text.data(), text.data() + digits, value);
  text.remove_prefix(digits);
  return true;
}

bool read_dash(std::string_view& text) {
  if (!text.starts_with('-')) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

std::vector<std::string> fts_query_terms(std::string_view text, std::size_t max_terms) {
  std::vector<std::string> terms;
  for (const std::string_view word : common::split_white_space(text)) {
    if (terms.size() >= max_terms) break;
    std::string kept;
    for (std::size_t index = 0; index < word.size();) {
      const std::size_t start = index;
      const char32_t c = common::next_scalar(word, index);
      if (c == U'-' || c == U'_' || common::is_alphanumeric(c)) kept.append(word.substr(start, index - start));
    }
    if (!kept.empty()) terms.push_back('"' + kept + '"');
  }
  return terms;
}

std::optional<std::int64_t> parse_valid_until(std::string_view date) {
  std::string_view rest = date;
  int year = 0;
  int month = 0;
  int day = 0;
  if (!read_number(rest, 4, year) || !read_dash(rest) || !read_number(rest, 2, month) || !read_dash(rest) ||
      !read_number(rest, 2, day) || !rest.empty()) {
    return std::nullopt;
  }
  const std::chrono::year_month_day calendar{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                             std::chrono::day{static_cast<unsigned>(day)}};
  if (!calendar.ok()) return std::nullopt;
  return std::chrono::sys_seconds(std::chrono::sys_days(calendar)).time_since_epoch().count();
}

bool valid_until_in_quote(std::string_view quote, std::string_view date) {
  return parse_valid_until(date).has_value() && quote.find(date) != std::string_view::npos;
}

}  // namespace tarvo::memory
