#pragma once

// Before Markdown becomes a document file, every image in it must name a
// local file the tools may read: each inline image's destination is resolved
// inside the authorised roots and rewritten in place as an absolute path in
// angle brackets; every other byte of the text stays as it was. Web images
// and reference-style images are refused.

#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::assistant {

// `base_folder` resolves relative paths: the folder of the Markdown file
// being converted, or the target document's for text written into one.
// With `written_in` (the folder of a file that names its pictures rather
// than embeds them, a web page or Markdown), each checked path is written
// relative to that folder instead of absolute, and web pictures and
// reference-style ones are left as written.
tl::expected<std::string, std::string> resolve_markdown_image_paths(
    std::string_view markdown, std::span<const std::string> roots,
    const std::optional<std::filesystem::path>& base_folder,
    const std::optional<std::filesystem::path>& written_in = std::nullopt);

}  // namespace tarvo::assistant
