#pragma once

// Markdown written by the model as a Word document: CommonMark with pipe
// tables, headings as Title and Heading styles, lists with their markers,
// links, tables with a shaded header row, and local pictures scaled to the
// page.

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::documents {

inline constexpr std::string_view kWordImageTooLarge = "Word image exceeds 20 MiB";

// Where a picture may come from: a relative path is taken from `base_folder`
// and every path must lie within `roots`.
struct MarkdownImageScope {
  std::filesystem::path base_folder;
  std::span<const std::string> roots;
};

// The DOCX package's bytes, or the first failure's text (pictures only fail).
tl::expected<std::string, std::string> markdown_document_bytes(std::string_view markdown,
                                                               const MarkdownImageScope& images);

// Writes the package to `path` (replacing it atomically); the written file's
// size as read back (0 when that read fails), or an error text. Nothing is
// written when a picture fails.
tl::expected<std::uint64_t, std::string> markdown_document_write(const std::filesystem::path& path,
                                                                 std::string_view markdown,
                                                                 const MarkdownImageScope& images);

}  // namespace tarvo::documents
