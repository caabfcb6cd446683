#pragma once

// Renders a verified document's PDF page by page into its QA run folder, at a
// resolution that suits the document (a Word page fits about 1600 by 2000
// pixels, a slide renders at 96 dpi), and for a presentation checks that every
// slide became a page.

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::common {
class ZipArchive;
}

namespace tarvo::documents {

struct RasteriseInputs {
  std::string format;  // "pdf", "docx", "pptx" or "xlsx"
  std::filesystem::path document;
  std::filesystem::path pdf;
  std::filesystem::path rasteriser;  // the runtime's pdftoppm
  std::filesystem::path qa_dir;
  std::chrono::milliseconds deadline{std::chrono::seconds(120)};
};

struct RasterisedPages {
  bool failed = false;  // the rasteriser did not end with 0
  int exit_code = 0;
  // Its trimmed standard error; "timed out after 120 s" or "signal: 9" when
  // it did not exit by itself.
  std::string failure;
  std::vector<std::filesystem::path> pages;
  std::optional<std::string> finding;  // "partial presentation render: …"
};

tl::expected<RasterisedPages, std::string> rasterise_document_pages(const RasteriseInputs& inputs);

// From the first page size of word/document.xml; none when there is none.
std::optional<std::uint32_t> docx_raster_dpi(const std::filesystem::path& document);

// "page-*.png" files of the folder in page order, unnumbered ones last.
tl::expected<std::vector<std::filesystem::path>, std::string> collect_rendered_pages(
    const std::filesystem::path& qa_dir);

// Entries named "ppt/slides/slide*.xml".
std::size_t count_slide_parts(const common::ZipArchive& package);

}  // namespace tarvo::documents
