#pragma once

// The permission profile of one sandboxed command as the runner holds it
// after reading: managed (a file-system policy and a network setting),
// disabled, or external. What each entry stands for on disk is the
// resolution's (resolution.hpp) and the access model's beside it.

#include "platform/files/path_uri.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarvo::protocol {

// Ordered: at equal depth deny beats write, write beats read.
enum class FileSystemAccess { kRead, kWrite, kDeny };
enum class NetworkAccess { kRestricted, kEnabled };
enum class MissingPathBehavior { kSkip };

enum class SpecialPathKind { kRoot, kMinimal, kProjectRoots, kTmpdir, kSlashTmp, kUnknown };

struct FileSystemSpecialPath {
  SpecialPathKind kind = SpecialPathKind::kRoot;
  std::string path;                    // kUnknown only
  std::optional<std::string> subpath;  // kProjectRoots and kUnknown
  bool operator==(const FileSystemSpecialPath&) const = default;
};

struct GlobPattern {
  std::string pattern;
  bool operator==(const GlobPattern&) const = default;
};

using EntryPath = std::variant<platform::PathUri, GlobPattern, FileSystemSpecialPath>;

struct FileSystemSandboxEntry {
  EntryPath path;
  FileSystemAccess access = FileSystemAccess::kRead;
  std::optional<MissingPathBehavior> missing_path_behavior;
  bool operator==(const FileSystemSandboxEntry&) const = default;
};

struct FileSystemPolicy {
  bool unrestricted = false;
  std::vector<FileSystemSandboxEntry> entries;
  std::optional<uint64_t> glob_scan_max_depth;  // never 0
  bool operator==(const FileSystemPolicy&) const = default;
};

struct ManagedProfile {
  FileSystemPolicy file_system;
  NetworkAccess network = NetworkAccess::kRestricted;
  bool operator==(const ManagedProfile&) const = default;
};
struct DisabledProfile {
  bool operator==(const DisabledProfile&) const = default;
};
struct ExternalProfile {
  NetworkAccess network = NetworkAccess::kRestricted;
  bool operator==(const ExternalProfile&) const = default;
};

using TaggedPermissionProfile = std::variant<ManagedProfile, DisabledProfile, ExternalProfile>;

}  // namespace tarvo::protocol
