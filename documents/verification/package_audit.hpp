#pragma once

// The structural audit of an Office Open XML package (DOCX, PPTX, XLSX): a
// missing content-types part, XML parts that do not parse or are too large
// to read, duplicate relationship ids and internal targets that name no part.
// Findings are plain English lines in the order found.

#include <tl/expected.hpp>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents {

// Counted while inflating, whatever the archive claims.
inline constexpr std::size_t kAuditPartLimit = 16u << 20;

// Fails when the package cannot be read at all: the system's text,
// "invalid Office ZIP: {}", the ZIP reader's text for an entry,
// "stream did not contain valid UTF-8", or a relationship's attribute fault.
tl::expected<std::vector<std::string>, std::string> audit_office_package(const std::filesystem::path& path);

// A relationship target as an entry name: relative to `source_folder` unless
// it starts with "/", "." and ".." steps applied, no leading or trailing "/".
std::string resolve_part_target(std::string_view source_folder, std::string_view target);

}  // namespace tarvo::documents
