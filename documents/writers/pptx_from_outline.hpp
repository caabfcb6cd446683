#pragma once

// A deck from a Markdown outline: "---" lines separate slides, the first
// "# " or "## " heading of a slide is its title, every other non-blank line
// a bullet.

#include "documents/writers/pptx_skeleton.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents {

inline constexpr std::string_view kPptxNoSlides =
    "pptx: no slides to render. Use `---` to separate slides; the first heading on each slide becomes the title.";

std::vector<TitleBulletsSlide> outline_slides(std::string_view text);

// Writes the deck to `path`; its byte count, or an error text.
tl::expected<std::uint64_t, std::string> pptx_from_outline(const std::filesystem::path& path, std::string_view text);

}  // namespace tarvo::documents
