#pragma once

// PDF pages to PNG files through the document runtime's rasteriser: poppler's
// pdftoppm, or the runtime's raster script run by its own interpreter with the
// same arguments. Every run is bounded: a rasteriser that hangs is killed with
// its process group.

#include "documents/images/image_decode.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::documents {

struct RendererCommand {
  std::filesystem::path program;
  std::vector<std::string> arguments;
};

inline constexpr std::chrono::milliseconds kPageRenderDeadline = std::chrono::seconds(30);

// "pdf-raster.py" runs as "<its folder>/python/bin/python3 -I -B <script>";
// any other path is the program itself. Fails with "Invalid PDF renderer
// path" or "Bundled PDF renderer Python is unavailable".
tl::expected<RendererCommand, std::string> pdf_renderer_command(const std::filesystem::path& rasteriser);

// Pages `first` to `last` (from 1) scaled so their long side has `long_side`
// pixels, decoded, in page order; rendered in a private temporary folder that
// is gone afterwards.
tl::expected<std::vector<RgbaImage>, std::string> render_pdf_pages(
    const std::filesystem::path& pdf, std::uint32_t first, std::uint32_t last, std::uint32_t long_side,
    std::chrono::milliseconds deadline = kPageRenderDeadline);

}  // namespace tarvo::documents
