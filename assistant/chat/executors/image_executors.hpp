#pragma once

// The image tools of the chat: view_image shows the model a local image
// (inside the authorised roots, or a rendered page of a document check),
// download_image saves a public image (as PNG) or PDF report into the
// workspace, discover_image_sources lists what a public page offers, and
// inspect_pdf_images saves a contact sheet, photograph or page of a PDF
// report. The writing tools record their file in the audit log; the saved
// pictures reach the model's next input when they are at most 8 MiB.

#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::uint64_t kMaxViewedImageBytes = 12'582'912;
inline constexpr std::size_t kMaxDiscoveredPageBytes = 3'145'728;
inline constexpr std::size_t kMaxAlternateSources = 3;

inline constexpr std::string_view kPdfInspectionReview =
    "Inspect the supplied preview or call view_image if deferred. Choose photos using sheet cells in reading order. "
    "Use photo/page assets in slides with source and page.";
inline constexpr std::string_view kSavedReportNext =
    "Use inspect_pdf_images on source_path to see the pages and extract distinct photographs. Keep this URL and "
    "page number in slide notes.";

// A member read as a page or object number: none when the arguments are no
// object or the member is absent or null; "Invalid {name}" unless it is an
// integer from 1 to 4294967295.
tl::expected<std::optional<std::uint32_t>, std::string> positive_u32_arg(const nlohmann::json& arguments,
                                                                         std::string_view name);

tl::expected<nlohmann::json, std::string> run_view_image(store::Connection& connection,
                                                         const nlohmann::json& arguments);
tl::expected<nlohmann::json, std::string> run_download_image(store::Connection& connection,
                                                             const nlohmann::json& arguments);
tl::expected<nlohmann::json, std::string> run_discover_image_sources(store::Connection& connection,
                                                                     const nlohmann::json& arguments);
tl::expected<nlohmann::json, std::string> run_inspect_pdf_images(store::Connection& connection,
                                                                 const nlohmann::json& arguments);

}  // namespace tarvo::assistant
