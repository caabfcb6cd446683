#pragma once

// Deny-read entries and the record of where they stand: per principal, the
// paths last denied, kept in <home>/.sandbox/deny_read_acl_state.json so a
// later run revokes the entries of paths no longer asked for. The record
// is read and rewritten under an exclusive lock and replaced whole, so a
// reader never meets half a file; one that does not parse fails the run
// (taking it as empty would leave its entries standing forever).

#include "platform/acl/path_acl.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tarvo::shell_runtime {

struct DenyReadState {
  std::map<std::string, std::vector<std::string>> principals;
};

inline constexpr std::string_view kDenyReadStateFile = "deny_read_acl_state.json";

// The paths as given and their canonical forms, once each; "refusing to
// apply a deny-read ACE to filesystem root /" for the root.
tl::expected<std::vector<std::string>, std::string> plan_deny_read_targets(const std::vector<std::string>& paths);

// Denies `sid` reading each target (a missing one made a folder first);
// on a failure the entries it added are revoked again.
tl::expected<std::vector<std::string>, std::string> apply_deny_read_entries(const std::vector<std::string>& paths,
                                                                            const std::string& sid,
                                                                            platform::PathAccess& access);

// Applies `paths` for `principal` and revokes what its previous list had
// beyond them (never within the sandbox's own folders); the applied list.
tl::expected<std::vector<std::string>, std::string> sync_deny_read_state(const std::filesystem::path& home,
                                                                         const std::string& principal,
                                                                         const std::vector<std::string>& paths,
                                                                         const std::string& sid,
                                                                         platform::PathAccess& access);

tl::expected<DenyReadState, std::string> read_deny_read_state(const std::filesystem::path& file);
std::string serialize_deny_read_state(const DenyReadState& state);

}  // namespace tarvo::shell_runtime
