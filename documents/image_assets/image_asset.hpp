#pragma once

// An image the model observed on the public web, saved as a local PNG that
// documents and presentations can embed: the sources are tried in order
// through the guarded fetch, a web page leads to its preview image, a PDF
// report is turned away, and the result tells where the picture came from
// and what the model must still check before using it.

#include "documents/image_assets/public_fetch.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents {

inline constexpr std::size_t kMaxSourcePageBytes = 1'048'576;

inline constexpr std::string_view kUsePngDestination =
    "Downloaded document imagery is normalized to .png; use a .png destination";
inline constexpr std::string_view kImageDestinationExists =
    "Image destination exists; use a new path or explicit overwrite";
inline constexpr std::string_view kSourcePageTooLarge = "Source page exceeds 1 MiB; provide its direct image URL";
inline constexpr std::string_view kSourcePageNotUtf8 = "Source page must be UTF-8 or use a direct image URL";
inline constexpr std::string_view kSourcePageNoPreview =
    "Source page has no usable preview image; use a direct sourced asset or another page";
inline constexpr std::string_view kSourceIsPdfReport =
    "This source is a PDF report. Save its URL with download_image using a .pdf destination, then use "
    "inspect_pdf_images.";
inline constexpr std::string_view kNoUsableImagePrefix = "No usable image. Choose a different observed source. ";
inline constexpr std::string_view kImageReviewRequired =
    "Inspect with view_image before embedding. Confirm the subject, caption and usage permission. A page preview "
    "may be a logo or unrelated image; use another asset if inappropriate. Record source/asset URL in slide notes. "
    "A downloaded file alone does not satisfy deck imagery: embed it in an image element.";

// Whether the file name's extension (after its last dot, a leading dot not
// counting) is three characters that lower-case to `extension`.
bool has_three_letter_extension(const std::filesystem::path& path, std::string_view extension);

// The result object (asset_url, bytes, content_type, failed_sources,
// height, path, review_required, source_url, width) or the one error text.
tl::expected<nlohmann::json, std::string> acquire_image_asset(const std::vector<std::string>& sources,
                                                              const std::filesystem::path& destination,
                                                              bool overwrite, const FetchNetwork& network);

}  // namespace tarvo::documents
