#pragma once

// The content fingerprint of a file: the lower-case hexadecimal SHA-256 of
// its bytes. Delivery checks compare it byte for byte to tell whether a
// document changed since it was last inspected.

#include <tl/expected.hpp>

#include <filesystem>
#include <string>

namespace tarvo::documents {

// Reads the file in 64 KiB chunks; fails with the text of the open or read
// error.
tl::expected<std::string, std::string> file_content_fingerprint(const std::filesystem::path& path);

}  // namespace tarvo::documents
