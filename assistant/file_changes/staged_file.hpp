#pragma once

// The private file a change is written into before it becomes the target:
// ".tarvo-patch-" with six random letters or digits and the target's
// extension, created next to the target only if the name is free, readable
// and writable by its owner alone (mode 0600). Writers that choose a format
// by extension see the target's extension.

#include "platform/owned_fd.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kStagedFilePrefix = ".tarvo-patch-";

struct StagedFile {
  std::filesystem::path path;
  platform::OwnedFd fd;  // open for reading and writing
};

// "." and the text after the last dot of the file name, when there is a
// file name that is not "..", whose last dot is not its first character and
// whose extension is UTF-8; otherwise empty.
std::string extension_suffix(const std::filesystem::path& path);

// The system's text on failure, or "too many temporary files exist at path
// {folder}" when every name tried was taken.
tl::expected<StagedFile, std::string> create_private_staging_file(const std::filesystem::path& folder,
                                                                  std::string_view suffix);

}  // namespace tarvo::assistant
