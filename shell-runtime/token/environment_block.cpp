/*
 * Orders a map of environment variables by upper-cased name and drops names that repeat in another
 * ASCII case. The result holds views into the caller's map, and no text is copied into it.
 */
#include "shell-runtime/token/environment_block.hpp"

#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"

#include <algorithm>

namespace tarvo::shell_runtime {
namespace {

// As UTF-8 bytes, unsigned; on a common prefix the shorter first.
bool bytes_less(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

}  // namespace

EnvironmentPairs sorted_environment_pairs(const std::map<std::string, std::string>& env) {
  struct Keyed {
    std::string upper;
    std::string_view name;
    std::string_view value;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(env.size());
  // Bound by reference, so the views point into the map and not into a loop copy.
  for (const auto& [name, value] : env) keyed.push_back({common::to_upper_full(name), name, value});
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.upper != b.upper) return bytes_less(a.upper, b.upper);
    return bytes_less(a.name, b.name);
  });
  EnvironmentPairs pairs;
  for (const auto& entry : keyed) {
    // Case variants share one upper-case form, and upper-case letters have the smaller bytes, so
    // PATH arrives before Path and is the one kept.
    if (!pairs.empty() && common::ascii_iequals(pairs.back().first, entry.name)) continue;
    pairs.emplace_back(entry.name, entry.value);
  }
  return pairs;
}

}  // namespace tarvo::shell_runtime
