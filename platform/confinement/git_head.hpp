#pragma once

// How git reads a repository directory's HEAD when it decides whether the
// folder is a repository: "ref:" and a name in refs/, or an object id.

#include <cstddef>
#include <string_view>

namespace tarvo::platform {

// What is read of HEAD to decide: its first bytes.
inline constexpr std::size_t kHeadPrefixBytes = 128;

// Whether `text`, the first bytes of a HEAD file, reads as a reference to
// git: "ref:", any white space, then "refs/"; or at least 40 hex digits
// (an object id of SHA-1 or SHA-256).
bool head_text_reads_as_a_reference(std::string_view text);

}  // namespace tarvo::platform
