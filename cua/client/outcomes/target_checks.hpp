#pragma once

// Checks of the computer-use agent on an expectation about a control of
// another application: which observed controls a selector matches, whether
// the matched control's identifying value may have been cut short by the
// observation, and whether the request carries members it must not carry.
// All are pure and never fail.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace tarvo::cua_client {

inline constexpr std::string_view kExpectExtraMemberMessage =
    "expect does not accept supplied observations or verification results";

// Identifying values of at least this many characters may have been
// shortened by the observation.
inline constexpr std::size_t kLongIdentifyingValueChars = 400;

// A pattern without members matches anything; otherwise the candidate must
// be an object holding every member of the pattern with a strictly equal
// value (common::json_equal_strict).
bool matches_pattern(const nlohmann::json& pattern, const nlohmann::json& candidate);

// Advances `next` past the next candidate that matches and returns it; none
// when the candidates are exhausted.
template <class Iterator>
std::optional<nlohmann::json> find_object_matching_pattern(const nlohmann::json& pattern, Iterator& next,
                                                           Iterator end) {
  while (next != end) {
    const nlohmann::json& candidate = *next;
    ++next;
    if (matches_pattern(pattern, candidate)) return candidate;
  }
  return std::nullopt;
}

// True when `member` is "automationId", "value" or "name" and the first
// control holds it as a string of at least 400 characters (not bytes).
bool control_field_may_be_clipped(std::span<const nlohmann::json> controls, std::string_view member);

// True when the request has a member other than "selector", "expected" and
// "app".
bool has_member_besides_expect_keys(const nlohmann::json& request);

}  // namespace tarvo::cua_client
