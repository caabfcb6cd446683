#pragma once

// The body of the generate_image tool: one checked request becomes one new
// image file. The request goes to the managed backend's Images API (a new
// image, or an edit of reference images with an optional mask) under an
// entry of the paid-request journal, on a detached worker while this thread
// watches the chat's cancellation; the answer's image is checked, saved
// without ever replacing a file, and described for the model with a preview.

#include "assistant/turn/chat_cancellation.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kImageGenerationCancelled = "image generation cancelled";
inline constexpr std::string_view kImageGenerationCancelledInFlight =
    "image generation cancelled; the provider may still finish the in-flight request";
inline constexpr std::string_view kImageWorkerStopped = "image request worker stopped";
inline constexpr std::string_view kNoImageBytes =
    "Images API returned no image bytes; URL-only responses are not supported";
inline constexpr std::string_view kInvalidImageBase64 = "Images API returned invalid image base64";
inline constexpr std::string_view kGeneratedImageTooLarge = "generated image exceeds 50 MiB";
inline constexpr std::string_view kInvalidImageData = "Images API returned invalid image data: ";
inline constexpr std::string_view kImageFormatMismatch =
    "Images API returned a different format from the requested output_format";
inline constexpr std::string_view kCorruptImageData = "Images API returned corrupt image data: ";
inline constexpr std::string_view kOutputHasNoParent = "output has no parent directory";
inline constexpr std::string_view kCouldNotSaveImage = "could not save generated image: ";
inline constexpr std::string_view kGeneratedImageContext =
    "Generated image preview; inspect it before delivering or reusing it. Original file is saved at the reported "
    "path.";

// Largest image accepted from the backend, decoded from its base64: 50 MiB.
inline constexpr std::size_t kMaxGeneratedImageBytes = 52'428'800;
inline constexpr std::chrono::seconds kImageConnectTimeout{30};
inline constexpr std::chrono::seconds kImageRequestTimeout{900};
// How often the wait for the worker looks at the cancellation flag.
inline constexpr std::chrono::milliseconds kImageCancellationPoll{50};

// What the executor passes in about the managed backend.
struct ImageBackendContext {
  std::string session_token;
  std::string base_url;  // ends in "/v1", no trailing "/"
  std::string model;
};

// Runs one generate_image call to its end: the result object (members sorted
// by name) or the one error text for the model. Blocks for up to the
// request's 900-second limit plus the image checks; a cancellation is
// noticed within about 50 ms while waiting.
tl::expected<nlohmann::json, std::string> image_generate(const nlohmann::json& arguments,
                                                         std::span<const std::string> roots,
                                                         std::optional<std::string_view> conversation_id,
                                                         const ImageBackendContext& backend,
                                                         const ChatCancellation& cancellation);

}  // namespace tarvo::assistant
