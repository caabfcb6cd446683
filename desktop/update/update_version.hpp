#pragma once

// Semantic versions (major.minor.patch, optional pre-release and build
// parts), as the update feed and the package paths write them.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::desktop {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release{};
  std::vector<std::string> build{};
};

// Strict: numbers without leading zeros that fit 64 bits, identifiers of
// ASCII letters, digits and "-", none empty, nothing around the text.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence: build parts do not count, and a pre-release comes before its
// release ("1.0.0-rc.1" < "1.0.0").
std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

// The canonical text ("1.2.3-rc.1+build.5").
std::string to_string(const SemanticVersion& version);

}  // namespace tarvo::desktop
