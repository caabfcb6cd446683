#pragma once

// Imagery from outside (a web download, an image stream of a PDF report)
// turned into a PNG file's bytes: only PNG, JPEG and WebP are taken, their
// size is checked from the header before a pixel is decoded, and the PNG
// keeps the source's sample layout.

#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::documents {

inline constexpr std::uint32_t kMaxSourceImageSide = 16'384;
inline constexpr std::uint64_t kMaxSourceImageBytes = 134'217'728;

inline constexpr std::string_view kNotSupportedImage =
    "Source is not a supported image; HTML/error pages cannot be used as a picture";
inline constexpr std::string_view kUsePngJpegWebp = "Use PNG, JPEG or WebP source imagery";
inline constexpr std::string_view kInvalidImagePrefix = "Invalid/oversized image: ";
inline constexpr std::string_view kEmptyImageDimensions = "Empty image dimensions";

struct DecodedSourceImage {
  std::string png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

tl::expected<DecodedSourceImage, std::string> decode_source_image(std::string_view data);

}  // namespace tarvo::documents
