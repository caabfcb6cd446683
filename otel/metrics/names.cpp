/*
 * Checks metric names and tags against fixed ASCII sets, merges default and per-measurement tags
 * into one sorted list, and rewrites free text into a valid tag value. The character predicates
 * are the single definition of what is allowed: the validators use them through a table built at
 * compile time, while the sanitizer calls them directly. Validation reports the first fault as a
 * MetricsError, whereas sanitizing cannot fail.
 */
#include "otel/metrics/names.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace tarvo::otel {
namespace {

constexpr std::size_t kTagLimit = 256;

constexpr bool alphanumeric(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
constexpr bool name_char(unsigned char c) { return alphanumeric(c) || c == '.' || c == '_' || c == '-'; }
constexpr bool tag_char(unsigned char c) { return name_char(c) || c == '+' || c == '/'; }
// Narrower than tag_char, so sanitized text always passes tag validation. "a+b" is a valid tag as
// it stands, yet sanitizing turns it into "a_b".
constexpr bool sanitized_char(unsigned char c) { return name_char(c) || c == '/'; }

// Every recording checks its name and tags, so the checks are one table
// look-up a byte.
constexpr std::uint8_t kNameByte = 1;
constexpr std::uint8_t kTagByte = 2;
// One bit for each class: 'a' maps to 3 (name and tag), '+' to 2 (tag only) and a space to 0.
constexpr std::array<std::uint8_t, 256> kByteClasses = [] {
  std::array<std::uint8_t, 256> classes{};
  for (unsigned c = 0; c < 256; ++c) {
    const auto byte = static_cast<unsigned char>(c);
    classes[c] = static_cast<std::uint8_t>((name_char(byte) ? kNameByte : 0) | (tag_char(byte) ? kTagByte : 0));
  }
  return classes;
}();

// Each byte's classes are ANDed into `seen`, so one byte outside the class clears the bit for
// good. Empty text returns true, which is why the callers test for emptiness first.
bool all_of_class(std::string_view text, std::uint8_t wanted) {
  std::uint8_t seen = wanted;
  for (const char c : text) seen &= kByteClasses[static_cast<unsigned char>(c)];
  return seen == wanted;
}

}  // namespace

tl::expected<void, MetricsError> validate_metric_name(std::string_view name) {
  if (name.empty()) return tl::unexpected(MetricsError(MetricsError::Kind::EmptyMetricName));
  if (!all_of_class(name, kNameByte)) {
    return tl::unexpected(MetricsError::invalid_metric_name(std::string(name)));
  }
  return {};
}

tl::expected<void, MetricsError> validate_tag_component(std::string_view text, std::string_view label) {
  if (text.empty()) return tl::unexpected(MetricsError::empty_tag_component(std::string(label)));
  if (!all_of_class(text, kTagByte)) {
    return tl::unexpected(MetricsError::invalid_tag_component(std::string(label), std::string(text)));
  }
  return {};
}

// `tags` must not be the same vector as `out`, which is cleared before the tags are read. After an
// error `out` may hold some of the tags and must not be used.
tl::expected<void, MetricsError> build_metric_attributes_into(const std::map<std::string, std::string>& defaults,
                                                              const MetricTags& tags, MetricAttributeList& out) {
  out.clear();
  if (tags.empty()) {
    out.assign(defaults.begin(), defaults.end());
    return {};
  }
  if (defaults.empty() && tags.size() <= 8) {
    // The common case without default tags: a small sorted list, no tree.
    for (const auto& [key, value] : tags) {
      if (auto valid = validate_tag_component(key, kTagKeyLabel); !valid) return valid;
      if (auto valid = validate_tag_component(value, kTagValueLabel); !valid) return valid;
      // Finds where the key belongs, so the list stays sorted after each insertion. Tags b=1, a=2,
      // b=3 give [b=1], then [a=2, b=1], then [a=2, b=3].
      auto at = std::lower_bound(out.begin(), out.end(), key, [](const auto& entry, const std::string& k) {
        return entry.first < k;
      });
      if (at != out.end() && at->first == key) {
        at->second = value;
      } else {
        out.emplace(at, key, value);
      }
    }
    return {};
  }
  std::map<std::string, std::string> merged = defaults;
  for (const auto& [key, value] : tags) {
    if (auto valid = validate_tag_component(key, kTagKeyLabel); !valid) return valid;
    if (auto valid = validate_tag_component(value, kTagValueLabel); !valid) return valid;
    merged.insert_or_assign(key, value);
  }
  out.assign(merged.begin(), merged.end());
  return {};
}

std::string sanitize_metric_tag(std::string_view text) {
  // One "_" for each character, not each byte, of what is replaced.
  std::string out;
  out.reserve(text.size());
  for (const char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    if (c >= 0x80) {
      if ((c & 0xC0) == 0x80) continue;  // a continuation byte of a character already replaced
      out.push_back('_');
      continue;
    }
    out.push_back(sanitized_char(c) ? byte : '_');
  }
  // Trimming comes after replacement, so replaced characters at the ends go too: " a b!" becomes
  // "_a_b_" and then "a_b".
  const auto first = out.find_first_not_of('_');
  if (first == std::string::npos) return "unspecified";
  out = out.substr(first, out.find_last_not_of('_') - first + 1);
  if (std::none_of(out.begin(), out.end(), [](char c) { return alphanumeric(static_cast<unsigned char>(c)); })) {
    return "unspecified";
  }
  // What is left is pure ASCII, so cutting by bytes cannot split a character.
  if (out.size() > kTagLimit) out.resize(kTagLimit);
  return out;
}

}  // namespace tarvo::otel
