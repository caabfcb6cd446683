/*
 * Finds install lines with one multiline pattern, cuts the captured tail of each at white space
 * and trims every token down to a name. The names are returned as found: is_requirement_name is a
 * separate, stricter check that the extraction does not call, so a returned name may still hold
 * non-ASCII letters that the check rejects.
 */
#include "assistant/chat/executors/python_env/skill_packages.hpp"

#include "common/text/unicode.hpp"
#include "documents/text/routing_pattern.hpp"

namespace tarvo::assistant {
namespace {

constexpr std::string_view kInstallLine = R"((?m)^\s*(?:uv\s+)?(?:python3?\s+-m\s+)?pip\s+install\s+(.+)$)";
constexpr std::string_view kTokenEdges = "\"',`";

// The longest start of letters, numbers, "-", "." and "_".
std::string_view name_prefix(std::string_view token) {
  // next_scalar moves index past a character before it is judged, so end trails behind and marks
  // the last kept one: "requests[socks]>=2.0" gives "requests".
  size_t index = 0;
  size_t end = 0;
  while (index < token.size()) {
    const char32_t scalar = common::next_scalar(token, index);
    const bool kept = scalar == U'-' || scalar == U'.' || scalar == U'_' ||
                      (scalar != U'\uFFFD' && common::is_alphanumeric(scalar));
    if (!kept) break;
    end = index;
  }
  return token.substr(0, end);
}

std::string_view strip_edges(std::string_view token) {
  const size_t first = token.find_first_not_of(kTokenEdges);
  if (first == std::string_view::npos) return {};
  return token.substr(first, token.find_last_not_of(kTokenEdges) - first + 1);
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::vector<std::string> skill_pip_packages(std::string_view skill_body) {
  // Built for each call: one call reads one SKILL.md.
  const documents::RoutingPattern install_line(kInstallLine);
  std::vector<std::string> packages;
  size_t start = 0;
  while (start < skill_body.size()) {
    const auto match = install_line.find(skill_body, start);
    if (!match) break;
    // The groups are taken from the matched text alone, so their views point into skill_body and
    // not into a copy.
    const auto groups = install_line.groups(skill_body.substr(match->begin, match->end - match->begin));
    if (groups.size() > 1 && groups[1]) {
      for (const std::string_view token : common::split_white_space(*groups[1])) {
        if (token.starts_with('-')) continue;
        const std::string_view name = name_prefix(strip_edges(token));
        if (!name.empty()) packages.emplace_back(name);
      }
    }
    // An empty match moves on by one byte; without that the loop would find it again forever.
    start = match->end > match->begin ? match->end : match->begin + 1;
  }
  return packages;
}

bool is_requirement_name(std::string_view name) {
  // The empty test comes first because front() and back() need a character. The end checks turn
  // away "-r" and "name.", which the loop below would accept.
  if (name.empty() || !is_ascii_alnum(name.front()) || !is_ascii_alnum(name.back())) return false;
  for (const char c : name) {
    if (!is_ascii_alnum(c) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

}  // namespace tarvo::assistant
