#pragma once

// A picture taken out of a PDF report for a new document, always as a PNG
// file: a contact sheet of up to 12 consecutive pages with the images each
// page holds, one embedded photograph taken from its JPEG stream, or one
// page rendered at full size. Everything is checked before the destination
// is written, and it is written only at the very end.

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::documents {

inline constexpr std::size_t kMaxPdfReportBytes = 20'971'520;
inline constexpr std::uint32_t kMaxSheetPages = 12;
inline constexpr std::uint32_t kSheetLongSide = 352;
inline constexpr std::uint32_t kPageLongSide = 2048;
inline constexpr std::uint32_t kSheetCellWidth = 360;
inline constexpr std::uint32_t kSheetCellHeight = 270;
inline constexpr std::size_t kMaxCellImages = 8;

inline constexpr std::string_view kChoosePngDestination = "Choose a .png destination";
inline constexpr std::string_view kUseFreshDestination = "Use a fresh destination or explicitly enable overwrite";
inline constexpr std::string_view kSelectPdfFile = "Select a PDF file";
inline constexpr std::string_view kExpectedPdfReport = "Expected a PDF report up to 20 MiB";
inline constexpr std::string_view kCannotReadPdf = "Cannot read this PDF report";
inline constexpr std::string_view kUnlockPdf = "Unlock the PDF before inspecting images";
inline constexpr std::string_view kUseKnownMode = "Use sheet, photo or page";
inline constexpr std::string_view kEndPageOrObjectMisplaced =
    "Only sheet accepts an end page and only photo accepts an object ID";
inline constexpr std::string_view kMissingRenderedPage = "Missing rendered page";
inline constexpr std::string_view kSelectOnePage = "Select one page for a photograph";
inline constexpr std::string_view kCannotReadPageImages = "Cannot read page images; inspect the rendered page instead";
inline constexpr std::string_view kNoMatchingImage =
    "No matching embedded image; choose another item from the contact sheet or use mode=page";
inline constexpr std::string_view kNeedsCompositing =
    "This image needs PDF compositing. Use mode=page or select another photo/object.";

struct PdfAssetRequest {
  std::filesystem::path source;
  std::filesystem::path destination;
  std::string mode;  // "sheet", "photo" or "page"
  std::uint32_t page = 0;
  std::optional<std::uint32_t> end_page;
  std::optional<std::uint32_t> object_id;
  bool overwrite = false;
};

// The result object (path, source_path, page, page_count, kind, bytes,
// width, height, content_type, and columns with cells_in_reading_order for
// a sheet, object_id for a photo) or the one error text.
tl::expected<nlohmann::json, std::string> pdf_asset_extract(const PdfAssetRequest& request);

}  // namespace tarvo::documents
