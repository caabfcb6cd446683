#pragma once

// How the runner reads the small files the setup program leaves in the
// Parvi home (the marker, the users file, the error report): a regular file
// only, opened without following a link in its last place and without
// waiting, and never more than 64 KiB, so a FIFO, a device or a link
// planted there is a read failure, never a hang or a read of another file.

#include "common/files/regular_file.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvo::shell_runtime {

inline constexpr std::size_t kSetupFileLimit = 64 << 10;

// The bytes; none when nothing is at the path (or a folder on it is
// missing).
tl::expected<std::optional<std::string>, common::FileReadError> read_setup_file(const std::filesystem::path& path);

}  // namespace tarvo::shell_runtime
