#pragma once

// The page images a verification receipt lists are named "page-<n>.png", n
// counting from 1, inside the document's QA folder.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tarvo::documents {

// The number of a page image's name: its stem is "page-" followed by an
// optional sign and decimal digits, and nothing else; none for any other
// name or a number out of range.
std::optional<std::int64_t> page_number_from_file_name(const std::filesystem::path& path);

}  // namespace tarvo::documents
