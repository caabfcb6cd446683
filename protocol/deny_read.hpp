#pragma once

// Whether a path is read-denied for one command working folder: at or below
// a denied location, or matched by a deny glob resolved against the working
// folder (or the home folder for "~/"). Building the matcher also checks
// every deny glob, so a malformed one stops the launch with its name. The
// query fails closed.

#include "protocol/deny_glob.hpp"
#include "protocol/resolution.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::protocol {

struct DenyReadMatcher {
  std::filesystem::path cwd;
  std::vector<platform::PathUri> denied;
  std::vector<DenyGlob> globs;
  bool fail_closed = false;
};

// Nothing when the policy denies no reading (slash_tmp denies aside).
tl::expected<std::optional<DenyReadMatcher>, std::string> build_deny_read_matcher(const FileSystemPolicy& policy,
                                                                                   std::string_view cwd);

// The absolute pattern text of each deny glob, in entry order; the first
// that cannot be resolved ends the list with its error text.
tl::expected<std::vector<std::string>, std::string> resolve_deny_read_glob_patterns(const FileSystemPolicy& policy,
                                                                                    const ResolutionContext& context);

bool is_read_denied(const DenyReadMatcher& matcher, std::string_view path);

}  // namespace tarvo::protocol
