#pragma once

// The effective access of a managed profile at any path for one command:
// each entry resolved to its locations for the working folder, and the
// precedence rule of the whole permission model (the most specific entry
// decides; at equal depth deny beats write beats read). Questions fail
// closed: whatever cannot be established answers deny.

#include "platform/files/path_uri.hpp"
#include "protocol/permission_profile.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tarvo::protocol {

struct ResolutionContext {
  platform::PathUri cwd;
  std::vector<platform::PathUri> project_roots;  // the working folder alone
  std::optional<platform::PathUri> executor_home;
  std::vector<platform::PathUri> tmpdirs;  // from TMPDIR, zero or one
  std::optional<platform::PathConvention> convention;
};

// A location of an entry for one working folder, as a native path.
struct ResolvedEntryPath {
  std::filesystem::path path;
  FileSystemAccess access;
};

struct ResolvedEntryUri {
  platform::PathUri uri;
  FileSystemAccess access;
};

std::optional<ResolutionContext> build_resolution_context(std::string_view cwd);
// Each entry's native location (at most one; globs, minimal, unknown and
// slash_tmp entries have none), in entry order.
std::vector<ResolvedEntryPath> resolve_entry_paths_for_cwd(const std::vector<FileSystemSandboxEntry>& entries,
                                                          std::string_view cwd);
std::vector<ResolvedEntryUri> resolve_entry_uris(const FileSystemPolicy& policy, const ResolutionContext& context);

// The answers of one policy in one context, resolved once so that many
// paths can be asked for (the launch asks for every root it grants).
class AccessModel {
 public:
  AccessModel(const FileSystemPolicy& policy, ResolutionContext context);
  FileSystemAccess access_for(platform::PathUri path) const;

 private:
  struct Candidate {
    platform::SplitPathUri uri;
    size_t segments;
    FileSystemAccess access;
  };
  bool unrestricted_;
  bool fail_closed_ = false;
  bool cwd_has_segments_ = false;
  ResolutionContext context_;
  std::vector<Candidate> candidates_;
  platform::PathUriBases bases_;
};

FileSystemAccess access_for_path_uri(const FileSystemPolicy& policy, const platform::PathUri& path,
                                     const ResolutionContext& context);
// The same for path text, a relative one taken against the working folder.
FileSystemAccess policy_access_for_path(const FileSystemPolicy& policy, std::string_view path, std::string_view cwd);

}  // namespace tarvo::protocol
