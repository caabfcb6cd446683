#pragma once

// The arguments of one generate_image call, read and checked before anything
// is written, charged or sent: the request record, the output path (inside
// an authorised root, nothing there yet, its extension matching the format)
// and the input images, loaded and proven readable. The first failing check
// ends the call with its text.

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::assistant {

inline constexpr std::string_view kImageRequestPrefix = "image request: ";
inline constexpr std::string_view kPromptLengthRefused = "prompt must contain 1..32000 characters";
inline constexpr std::string_view kOutputFormatRefused = "output_format must be png, jpeg or webp";
inline constexpr std::string_view kTransparentNeedsAlphaFormat = "transparent background requires png or webp";
inline constexpr std::string_view kBackgroundRefused = "background must be auto, opaque or transparent";
inline constexpr std::string_view kQualityRefused = "unsupported quality";
inline constexpr std::string_view kSizeRefused =
    "size must be auto or WIDTHxHEIGHT (positive multiples of 16, at most 3840 per side); the selected model may "
    "impose additional constraints";
inline constexpr std::string_view kTooManyReferenceImages =
    "Images API accepts at most 16 reference images per request";
inline constexpr std::string_view kMaskNeedsReference =
    "mask requires a reference image. For new-image generation set mask:null, not a placeholder path; preserve the "
    "rest of the valid request.";
inline constexpr std::string_view kNoImageRoot =
    "Add a workspace before generating images, or choose an output in an authorized workspace";
inline constexpr std::string_view kOutputExtensionMismatch = "output path extension must match output_format";
inline constexpr std::string_view kOutputExists =
    "output already exists; choose a new path (original images are preserved)";
inline constexpr std::string_view kInvalidReferenceImage = "invalid reference image: ";
inline constexpr std::string_view kReferenceFormatRefused = "reference images must be PNG, JPEG or WebP";
inline constexpr std::string_view kMaskNotPng = "mask must be PNG with an alpha channel";
inline constexpr std::string_view kMaskMismatch = "mask must have alpha and match the first reference image dimensions";

inline constexpr std::size_t kMaxPromptCharacters = 32'000;
inline constexpr std::size_t kMaxReferenceImages = 16;

// The arguments as the model gave them; absent members hold their defaults.
struct Request {
  std::string prompt{};  // never trimmed
  std::optional<std::string> path{};
  std::vector<std::string> reference_images{};
  std::optional<std::string> mask{};
  std::string size{};
  std::string quality{};
  std::string background{};
  std::string output_format{};
};

// One reference image: the file's bytes as read, and "image/png",
// "image/jpeg" or "image/webp" from its content.
struct InputImage {
  std::string bytes{};
  std::string media_type{};
};

struct PreparedImageRequest {
  Request request{};
  // Absolute, inside an authorised root, nothing there when it was checked.
  std::filesystem::path output_path{};
  std::vector<InputImage> reference_images{};
  // The mask file's bytes, unchanged.
  std::optional<std::string> mask{};
};

// Reads the arguments (null members and a blank mask take their defaults),
// checks them in a fixed order, decides the output path (by default
// <first root>/Tarvo/generated_images/<chat key>/image-<ns>.<format>) and
// loads the input images.
tl::expected<PreparedImageRequest, std::string> prepare_image_request(const nlohmann::json& arguments,
                                                                      std::span<const std::string> roots,
                                                                      std::optional<std::string_view> conversation_id);

// The folder name of a conversation's generated images: its first 100
// characters, each one that is not an ASCII letter, digit or "-" made "_";
// "chat" without a conversation.
std::string image_chat_key(std::optional<std::string_view> conversation_id);

}  // namespace tarvo::assistant
