#pragma once

// Dotted version numbers ("3.11.4") read leniently and compared by number,
// so 1.10 is newer than 1.9 and "v2.1" or "2.0rc1" still give a usable
// answer.

#include <compare>
#include <cstdint>
#include <string_view>

namespace tarvo::common {

struct VersionTriple {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;

  auto operator<=>(const VersionTriple&) const = default;
};

// The first three pieces between dots; each counts by its leading ASCII
// digits, read as a 32-bit unsigned number. A piece without leading digits,
// one whose number does not fit, or one that is missing counts 0:
// "v2.1" is (0, 1, 0), "1.2.3.4" is (1, 2, 3), "2.0rc1" is (2, 0, 0).
VersionTriple parse_version_triple(std::string_view text);

// Major, then minor, then patch.
std::strong_ordering compare_versions(std::string_view left, std::string_view right);

}  // namespace tarvo::common
