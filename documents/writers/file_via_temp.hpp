#pragma once

// Places bytes at a destination through a temporary file in the same folder,
// so a reader or a crash never sees half a file there; with `replace` false
// an existing destination, even one that appears meanwhile, is never
// replaced. The image tools write their PNG files and PDF reports this way.

#include <tl/expected.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::documents {

inline constexpr std::string_view kDestinationNeedsDirectory = "Image destination needs a directory";
inline constexpr std::string_view kPersistFailedPrefix = "failed to persist temporary file: ";

// Creates the destination's missing folders, then writes. Fails with
// kDestinationNeedsDirectory for a path without a parent, the system's text
// when a folder or the temporary file cannot be made or written, and
// kPersistFailedPrefix + the system's text when the final move fails (an
// existing destination with `replace` false among them). No temporary file
// is left behind.
tl::expected<void, std::string> write_file_via_temp(const std::filesystem::path& destination, std::string_view bytes,
                                                    bool replace);

}  // namespace tarvo::documents
