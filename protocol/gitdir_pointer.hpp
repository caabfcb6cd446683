#pragma once

// The folder a ".git" file points to ("gitdir: <path>"), as a worktree or a
// submodule writes it. The file sits in a folder the command may write, so
// it is read as outside input: a regular file only, never through a link,
// at most 4 KiB, and an open that never waits.

#include <tl/expected.hpp>

#include <cstddef>
#include <filesystem>
#include <string>

namespace tarvo::protocol {

inline constexpr std::size_t kGitdirPointerLimit = 4096;

// The existing target folder, or the diagnostic text that says why there
// is none.
tl::expected<std::filesystem::path, std::string> read_gitdir_pointer(const std::filesystem::path& git_file);

}  // namespace tarvo::protocol
