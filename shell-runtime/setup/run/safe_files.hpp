#pragma once

// How the setup program, which runs as root, touches folders under the
// sandbox home: a folder is opened without following a symbolic link
// anywhere on its path, and a file is replaced by writing a temporary file
// of a random name inside the held folder and renaming it over the target
// relative to that same folder, so a link planted later redirects nothing
// and a reader sees the old file or the new one, whole.

#include "platform/owned_fd.hpp"
#include "shell-runtime/setup/run/setup_failure.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::shell_runtime {

// An absolute path without "." or ".." components.
tl::expected<void, SetupError> validate_directory_path(const std::filesystem::path& path);

// The folder at `path`, every component reached without following a link
// ("path contains a reparse point" when one is met); with `create` a missing
// last folder is made (mode 0700), its parent must exist.
tl::expected<platform::OwnedFd, SetupError> open_directory_no_reparse(const std::filesystem::path& path, bool create);

struct UniqueOutputFile {
  platform::OwnedFd file;
  platform::OwnedFd folder;
  std::string name;  // "sandbox-" + 16 hex digits + suffix
};

// A new file (mode 0600) of a random name in `folder`; never one that
// exists.
tl::expected<UniqueOutputFile, SetupError> create_unique_output_file(const std::filesystem::path& folder,
                                                                     std::string_view suffix);

// "sandbox-" + the 16 lower-case hex digits of `value` + suffix.
std::string unique_output_name(std::uint64_t value, std::string_view suffix);

// The target holds exactly `bytes` afterwards, or is as it was: the bytes go
// to a temporary file in the held folder, are flushed, and replace the
// target in one rename; on failure the temporary file is removed.
tl::expected<void, SetupError> write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

}  // namespace tarvo::shell_runtime
