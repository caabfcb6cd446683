#pragma once

// The restricted token a command of the restricted-token level runs under,
// as a model: the runner's own user and groups, with a list of restricting
// identifiers that every write must also pass: the run's capability
// identifiers, the logon identifier of the runner's session and Everyone.
// Reads are not restricted. The token is compiled into the command's
// bubblewrap view (token_view.hpp): a folder is writable only where its
// access list grants one of the restricting identifiers write.

#include "shell-runtime/runner/runner_error.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::shell_runtime {

inline constexpr std::string_view kLogonSidMissing = "Logon SID not present on token";
// Both top bits: the group is a logon identifier.
inline constexpr std::uint32_t kLogonIdGroup = 0xC0000000;

struct TokenGroup {
  std::string sid;
  std::uint32_t attributes = 0;
  bool operator==(const TokenGroup&) const = default;
};

struct AccessToken {
  std::string user_sid;
  std::vector<TokenGroup> groups;
  // Empty for an unrestricted token; with entries every write must pass one.
  std::vector<std::string> restricting_sids;
  bool operator==(const AccessToken&) const = default;
};

// The token of this process: the user "S-1-22-1-<uid>", its groups
// "S-1-22-2-<gid>", and the runner's logon identifier.
AccessToken current_process_token();

// The first group with both top attribute bits set; "Logon SID not present
// on token" when there is none.
tl::expected<std::string, RunnerError> token_logon_sid(const AccessToken& token);

// `base` restricted to `capability_sids` (in the caller's order), its
// logon identifier and Everyone; "invalid SID string: <text>" for a
// capability identifier that is not one.
tl::expected<AccessToken, RunnerError> create_restricted_token(const AccessToken& base,
                                                               const std::vector<std::string>& capability_sids);
// This process's token restricted to one capability identifier.
tl::expected<AccessToken, RunnerError> restricted_token_for_sid(const std::string& capability_sid);

}  // namespace tarvo::shell_runtime
