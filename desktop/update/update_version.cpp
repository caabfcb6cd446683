/*
 * Parses, orders and prints semantic versions. Parsing peels the build part and then the
 * pre-release part off the end, and checks what remains as three numbers; a failure in any part
 * rejects the whole text. Identifiers are kept as text, so printing gives back what was read and
 * ordering decides for each pair whether to compare as numbers or as characters.
 */
#include "desktop/update/update_version.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace tarvo::desktop {

namespace {

bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  // A lone "0" is a number, "00" and "01" are not.
  if (!is_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Text that is all digits can still overflow: 18446744073709551616 is one past the largest
  // 64-bit value and is refused here rather than wrapped.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t dot = text.find('.');
    // With no dot left, `dot` is npos and substr takes the rest. Empty pieces are kept, so "1..2"
    // gives "1", "" and "2" and an empty text gives one empty piece; the callers' checks then
    // refuse them.
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// `numeric_rule` is set for pre-release parts and clear for build parts, so "1.0.0+01" parses and
// "1.0.0-01" does not. Under the rule an all-digit identifier must also fit 64 bits.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view text, bool numeric_rule) {
  std::vector<std::string> identifiers;
  for (std::string_view part : split_dots(text)) {
    if (!is_identifier(part)) return std::nullopt;
    // Pre-release numbers compare as numbers, so "01" would be ambiguous.
    if (numeric_rule && is_digits(part) && !parse_number(part)) return std::nullopt;
    identifiers.emplace_back(part);
  }
  return identifiers;
}

std::string join_dots(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (!joined.empty()) joined += '.';
    joined += part;
  }
  return joined;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_numeric = is_digits(a);
  const bool b_numeric = is_digits(b);
  if (a_numeric && b_numeric) {
    // Without leading zeros the longer number is the larger one.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // A number comes before any identifier with a letter or dash, so "1.0.0-1" < "1.0.0-alpha".
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  // Mixed identifiers compare character by character, so "rc10" comes before "rc9"; "rc.9" and
  // "rc.10" order by number.
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // The build part has to go first because it may contain dashes: in "1.0.0+a-b" a search for "-"
  // would otherwise find a pre-release "b".
  const size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }
  // The first dash starts the pre-release and later ones belong to it, so "1.0.0-rc-1" has the
  // single identifier "rc-1".
  const size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = parse_identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    version.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }
  const auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  const auto major = parse_number(core[0]);
  const auto minor = parse_number(core[1]);
  const auto patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0) {
    return order;
  }
  if (a.pre_release.empty() && b.pre_release.empty()) return std::strong_ordering::equal;
  if (a.pre_release.empty()) return std::strong_ordering::greater;
  if (b.pre_release.empty()) return std::strong_ordering::less;
  const size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (size_t i = 0; i < common; ++i) {
    if (auto order = compare_identifier(a.pre_release[i], b.pre_release[i]); order != 0) return order;
  }
  // All shared identifiers are equal here, so the longer list is the later version: "1.0.0-rc" <
  // "1.0.0-rc.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

std::string to_string(const SemanticVersion& version) {
  std::string text =
      std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
  // Appended piece by piece: g++ 12 warns (-Wrestrict) about "-" + text.
  if (!version.pre_release.empty()) {
    text += '-';
    text += join_dots(version.pre_release);
  }
  if (!version.build.empty()) {
    text += '+';
    text += join_dots(version.build);
  }
  return text;
}

}  // namespace tarvo::desktop
