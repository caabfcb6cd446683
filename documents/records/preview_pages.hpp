#pragma once

// The page images a verification receipt lists: each entry must be the
// rendered page of its position ("page-<n>.png", n counting from 1) directly
// inside the document's QA folder, once links are resolved, so a receipt
// cannot point the reader at any other file.
//
//   std::optional<std::string> error;
//   for (std::size_t i = 0; i < pages.size(); ++i) {
//     auto path = next_preview_page_path(pages[i], qa_dir, i, error);
//     if (!path) break;   // `error` says why
//     ...
//   }

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::documents {

inline constexpr std::string_view kInvalidPreviewPath = "Invalid preview path";
inline constexpr std::string_view kInvalidPreviewPage = "Invalid preview page";

// The number of a page image's name: its stem is "page-" followed by an
// optional sign and decimal digits, and nothing else; none for any other
// name or a number out of range.
std::optional<std::int64_t> page_number_from_file_name(const std::filesystem::path& path);

// The canonical path of the entry at `index` (from 0). Records the reason in
// `error` and gives none when the entry is not a string
// (kInvalidPreviewPath), cannot be resolved (the system's error text), or
// is not the file "page-<index + 1>.png" (extension in that letter case)
// directly inside `qa_dir` (kInvalidPreviewPage).
std::optional<std::string> next_preview_page_path(const nlohmann::json& entry, const std::filesystem::path& qa_dir,
                                                  std::size_t index, std::optional<std::string>& error);

}  // namespace tarvo::documents
