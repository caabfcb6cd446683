#pragma once

// Security identifiers in their text form "S-1-<authority>-<sub>-...": the
// names the sandbox's access lists are written in. A sandbox user or group
// is "S-1-22-1-<uid>" / "S-1-22-2-<gid>"; a capability identifier is
// "S-1-5-21-a-b-c-d" with four random 32-bit numbers and belongs to no
// account on this system.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::platform {

class Sid {
 public:
  // The identifier `text` names, none when it is not "S-1-" followed by
  // decimal numbers (an authority below 2^48, at most 15 sub-authorities
  // below 2^32).
  static std::optional<Sid> parse(std::string_view text);
  // A new capability identifier from a generator seeded by getrandom.
  static Sid random_capability();

  const std::string& text() const { return text_; }
  bool operator==(const Sid& other) const = default;

 private:
  explicit Sid(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// Well-known identifiers the access lists name.
inline constexpr std::string_view kEveryoneSid = "S-1-1-0";
inline constexpr std::string_view kAuthenticatedUsersSid = "S-1-5-11";
inline constexpr std::string_view kUsersSid = "S-1-5-32-545";
inline constexpr std::string_view kAdministratorsSid = "S-1-5-32-544";
inline constexpr std::string_view kSystemSid = "S-1-5-18";

}  // namespace tarvo::platform
