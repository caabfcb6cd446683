#pragma once

// What the header of a PNG, JPEG or WebP file says before any pixel is
// decoded: the picture's size (checked against the decoder's pixel limit)
// and whether its pixels decode with an alpha channel. Proving that a file
// is a readable image costs one header read, not a decode.

#include "documents/images/image_decode.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::documents {

struct ImageHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  // PNG: an alpha colour type, or a transparency chunk (a palette or a grey
  // or colour picture with one decodes to alpha); WebP: the alpha flag;
  // JPEG: never.
  bool has_alpha = false;
};

// The format the bytes' signature names, or the decoder's text for content
// it does not recognise.
tl::expected<ImageFormat, std::string> detect_image_format_or_text(std::string_view bytes);

// "image/png", "image/jpeg" or "image/webp" for those three formats,
// "application/octet-stream" for any other.
std::string_view image_media_type(ImageFormat format);

// The header of `bytes` read as `format`, which must be kPng, kJpeg or
// kWebp; the decoder's text when the header is damaged, the pixel-limit
// text when the picture is too large, and a refusal for any other format.
tl::expected<ImageHeader, std::string> read_image_header(std::string_view bytes, ImageFormat format);

}  // namespace tarvo::documents
