#include "shell-runtime/setup/accounts/metric_tag.hpp"

#include <cstdlib>

namespace tarvo::shell_runtime {
namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool blank(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  }
  return true;
}

}  // namespace

std::string account_metric_tag(std::string_view text, const std::vector<std::string>& user_names) {
  if (user_names.empty()) return sanitize_metric_tag(text);
  std::string joined;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find_first_of("/\\", start);
    const auto piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    bool replaced = false;
    for (const auto& name : user_names) {
      if (same_ignoring_case(piece, name)) {
        replaced = true;
        break;
      }
    }
    joined += replaced ? std::string("<user>") : std::string(piece);
    if (end == std::string_view::npos) break;
    joined.push_back(text[end]);
    start = end + 1;
  }
  return sanitize_metric_tag(joined);
}

std::vector<std::string> current_user_names() {
  std::vector<std::string> names;
  for (const char* variable : {"USERNAME", "USER"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || blank(value)) continue;
    bool known = false;
    for (const auto& name : names) known = known || same_ignoring_case(name, value);
    if (!known) names.emplace_back(value);
  }
  return names;
}

}  // namespace tarvo::shell_runtime
