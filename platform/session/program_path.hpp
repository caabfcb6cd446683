#pragma once

// Finding programs: an installed one the way a shell would (by name on
// PATH), and the running program's own executable.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tarvo::platform {

// The first "<folder>/<name>" along PATH that is an executable regular file
// (links followed). Relative and empty PATH entries are skipped, so the
// working folder never supplies a program; a name holding "/" finds nothing.
std::optional<std::filesystem::path> find_program_on_path(std::string_view name);

// The running program's executable (/proc/self/exe), or nothing when it
// cannot be read.
std::optional<std::filesystem::path> running_executable();

}  // namespace tarvo::platform
