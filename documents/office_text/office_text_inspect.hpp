#pragma once

// The read-only listing behind `inspect_office`: a DOCX's or PPTX's text
// blocks exactly as the package stores them, one page at a time, with the
// package inventory and the fingerprint the edit will compare against.

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvo::documents {

// `offset` non-empty blocks are skipped and at most `limit` (1..100) listed.
tl::expected<nlohmann::json, std::string> office_text_inspect(const std::filesystem::path& path,
                                                              const std::optional<std::string>& part,
                                                              std::uint64_t offset, std::uint64_t limit);

// "docx" or "pptx" by the file name's extension in any case; empty otherwise.
std::string office_text_format(const std::filesystem::path& path);

}  // namespace tarvo::documents
