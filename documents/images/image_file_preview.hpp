#pragma once

// Image files on disk for the windows and the image tool: a bounded read,
// and a PNG preview that fits a 1536-pixel box, carried as a data URL.

#include "documents/images/image_box_fit.hpp"
#include "documents/images/image_decode.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::documents {

inline constexpr std::size_t kMaxImageFileBytes = 52'428'800;
inline constexpr std::string_view kImageTooLarge = "image exceeds 50 MiB";
inline constexpr std::uint32_t kImagePreviewBox = 1536;

// The size of the preview of a width x height picture: the picture fitted
// into the kImagePreviewBox square. Both sides must be at least 1.
ImageSize image_preview_size(std::uint32_t width, std::uint32_t height);

// The file's bytes, at most kMaxImageFileBytes; the system's text when it
// cannot be opened or read, kImageTooLarge past the limit. Only a regular
// file is read (links followed), so a FIFO in its place never blocks.
tl::expected<std::string, std::string> read_image_file(const std::filesystem::path& path);

// "data:image/png;base64," and the PNG of `image` scaled to fit the box with
// its aspect ratio kept (small images are enlarged), or the encoder's text.
tl::expected<std::string, std::string> encode_image_preview(const RgbaImage& image);

inline constexpr std::string_view kImageNotShown =
    "only PNG, JPEG, GIF and WebP pictures are shown, as they are the ones that can be attached";

// Whether pictures of `format` are shown in the windows: the formats a user
// can attach (PNG, JPEG, GIF, WebP), so that a picture refused as an
// attachment is not decoded for a thumbnail either.
bool shown_image_format(ImageFormat format);

// read_image_file, then kImageNotShown for content of a format not shown,
// the shown picture (shown_picture.hpp), encode_image_preview.
tl::expected<std::string, std::string> image_file_preview(const std::filesystem::path& path);

// The defaults of an image-generation request's members.
std::string_view default_output_format_png();
std::string_view default_auto_value();

}  // namespace tarvo::documents
