#pragma once

// Where the runner finds the helper programs it ships with: beside its own
// executable, in the "parvi-resources" folder next to a "bin" folder it
// sits in, or in a "parvi-resources" folder of its own; first along the
// executable's path as given, then along its canonical path. Only these
// absolute places count: a helper is never looked up by bare name through
// the program search, which would let the command's working folder or its
// PATH supply a program the runner then starts as root.
//
// runtime-manifest.json beside the runner holds the SHA-256 of each program
// the build put there, by name in its "files" member; a helper whose bytes
// differ is not started.

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::shell_runtime {

inline constexpr std::string_view kResourcesFolderName = "parvi-resources";
inline constexpr std::string_view kRuntimeManifestName = "runtime-manifest.json";

// The helper's path, or none. A candidate counts when it is a regular file
// (links followed); a folder of that name does not.
std::optional<std::filesystem::path> find_helper_beside_executable(const std::filesystem::path& executable,
                                                                   std::string_view program);

// The lower-case hexadecimal SHA-256 that the "files" member of
// runtime-manifest.json in `runner_folder` records for `program`: "read <manifest>: …",
// "parse <manifest>: …" or "<manifest> has no digest for <program>".
tl::expected<std::string, std::string> manifest_digest(const std::filesystem::path& runner_folder,
                                                       std::string_view program);

// The lower-case hexadecimal SHA-256 of what `fd` reads from its current
// offset to the end ("read <name>: …").
tl::expected<std::string, std::string> file_digest(int fd, const std::filesystem::path& name);

}  // namespace tarvo::shell_runtime
