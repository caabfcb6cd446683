/*
 * Models the process's identity as a token and derives restricted tokens from it. The logon group
 * added to the process token is what the later steps look up, so a base without one cannot be
 * restricted.
 */
#include "shell-runtime/token/restricted_token.hpp"

#include "platform/sid/sid.hpp"
#include "shell-runtime/elevated/private_desktop.hpp"

#include <unistd.h>

namespace tarvo::shell_runtime {

AccessToken current_process_token() {
  AccessToken token;
  token.user_sid = "S-1-22-1-" + std::to_string(::geteuid());
  token.groups.push_back({"S-1-22-2-" + std::to_string(::getegid()), 0x7});
  // The first call asks just for the count. If it fails, or the second call returns another count,
  // the supplementary groups are left out.
  const int count = ::getgroups(0, nullptr);
  std::vector<gid_t> others(count > 0 ? static_cast<std::size_t>(count) : 0);
  if (count > 0 && ::getgroups(count, others.data()) == count) {
    for (const gid_t gid : others) {
      // The system may list the effective group among the supplementary ones; it is already in the
      // token.
      if (gid != ::getegid()) token.groups.push_back({"S-1-22-2-" + std::to_string(gid), 0x7});
    }
  }
  token.groups.push_back({runner_logon_sid(), kLogonIdGroup | 0x7});
  return token;
}

tl::expected<std::string, RunnerError> token_logon_sid(const AccessToken& token) {
  for (const auto& group : token.groups) {
    // Both bits must be set: 0x80000000 alone does not match.
    if ((group.attributes & kLogonIdGroup) == kLogonIdGroup) return group.sid;
  }
  return tl::unexpected(RunnerError(std::string(kLogonSidMissing)));
}

tl::expected<AccessToken, RunnerError> create_restricted_token(const AccessToken& base,
                                                               const std::vector<std::string>& capability_sids) {
  auto logon = token_logon_sid(base);
  if (!logon) return tl::unexpected(std::move(logon).error());
  AccessToken restricted = base;
  // Restrictions of the base are replaced, not added to.
  restricted.restricting_sids.clear();
  for (const auto& sid : capability_sids) {
    // One malformed identifier fails the whole call, so no partly restricted token is returned.
    if (!platform::Sid::parse(sid)) return tl::unexpected(RunnerError("invalid SID string: " + sid));
    restricted.restricting_sids.push_back(sid);
  }
  restricted.restricting_sids.push_back(*logon);
  restricted.restricting_sids.emplace_back(platform::kEveryoneSid);
  return restricted;
}

tl::expected<AccessToken, RunnerError> restricted_token_for_sid(const std::string& capability_sid) {
  return create_restricted_token(current_process_token(), {capability_sid});
}

}  // namespace tarvo::shell_runtime
