#pragma once

// Images that tool calls return, on their way to the model: the picture
// goes into the next model input as a user message of its own, within the
// image budget that all pictures of that input share, while the copy of
// the tool output that the model reads has the image payloads replaced by
// markers.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace tarvo::documents {

// Downloaded image files larger than this are never attached.
inline constexpr int64_t kMaxInjectedImageBytes = 8'388'608;

inline constexpr std::string_view kFreshScreenshotCaption =
    "Fresh browser screenshot preview; full-resolution source is unchanged.";
inline constexpr std::string_view kImageNotAttachedNotice =
    "The screenshot/image was NOT attached because the shared preview budget was exhausted. Request it in the next "
    "tool round before claiming to have inspected it.";
inline constexpr std::string_view kDownloadedImageReviewNote =
    "The actual downloaded image is attached in this same model input. Inspect its subject, crop and relevance "
    "before embedding; do not call view_image again for this identical asset. Page previews can be logos or "
    "unrelated images. Record source_url/asset_url in notes. A downloaded file alone does not satisfy the request: "
    "embed the chosen bytes as an image element.";

// For an output whose "__inject_image_data_url" is the boolean true and
// whose "data_url" is a string: the user message carrying the caption
// ("image_context" when it is a string) and the picture re-encoded within
// `image_budget`, which drops by what the picture uses; when no preview can
// be made, the user message telling the model the picture was not attached.
// Nothing for any other output.
std::optional<nlohmann::json> inject_image_preview(const nlohmann::json& output, uint64_t& image_budget);

// The copy of `output` that goes back to the model: every image item of
// "outputs" and an injected "data_url" are replaced by the marker
// "image_attached_to_next_input". `output` itself is not changed.
nlohmann::json strip_attached_image_payloads(const nlohmann::json& output);

// Marks the output of an image download (a "bytes" integer from 0 to
// 8,388,608) so that the turn attaches the file at its "path".
void inject_downloaded_image(nlohmann::json& output);

}  // namespace tarvo::documents
