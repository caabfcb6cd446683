#pragma once

// The repository guard of a sandboxed command's write roots, as every road
// that starts one uses it: made from the view before the command starts
// (platform::start_confined refuses a writable view without it), the
// repositories there before bound read-only, and after the command the
// walk, the removal of what was the command's alone and the words for the
// command's error stream and the log.

#include "platform/confinement/bubblewrap.hpp"
#include "platform/confinement/repository_guard.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::shell_runtime {

inline constexpr std::string_view kMetadataRule =
    "repository metadata in a writable folder cannot be created from the sandbox";

// The command's mark: on a sandbox account, which runs nothing else, what
// the account made during the command is the command's alone.
platform::CommandMark command_mark();

// "tarvo: <folder> cannot be watched (<reason>); ..." and a line end.
std::string unwatched_text(const platform::RepositoryGuard::Unwatched& unwatched);

// The guard of the view's write roots (and of its own folders, which it
// leaves alone), from before the command starts, with the repositories
// found there bound read-only in `view`; none when the view binds nothing
// writable. `texts` gets what is not watched, for the command's stderr once
// it has started. The guard starts from `kept` (the look an earlier
// command's guard kept), which it takes, when there is one.
std::optional<platform::RepositoryGuard> guard_view(platform::ConfinedView& view, std::vector<std::string>& texts,
                                                    std::optional<platform::KeptLook>& kept);

// What the guard took, for the command's stderr and the log: each entry
// removed, or moved aside and how to have it back, or why it is still
// there; and the folders not watched since the first `told_unwatched`.
std::vector<std::string> guard_texts(const platform::RepositoryGuard& guard, std::size_t told_unwatched);

// Once the whole namespace has ended: the last walk, the removal of what
// is the command's alone, and the words for all the guard took.
std::vector<std::string> finish_guard(platform::RepositoryGuard& guard, std::size_t told_unwatched);

}  // namespace tarvo::shell_runtime
