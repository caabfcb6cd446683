// Header reads of PNG, JPEG and WebP files through their own libraries; see
// image_header.hpp.

#include "documents/images/decode/image_header.hpp"

#include "documents/images/codec_errors.hpp"
#include "documents/images/decode/decode_formats.hpp"

#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace tarvo::documents {
namespace {

using image_codec::JpegErrors;

// Held to the decoder's chunk limits, so a text or profile chunk that claims
// gigabytes is skipped or refused rather than allocated; the sides are not
// limited here, since the header answers what they are.
tl::expected<ImageHeader, std::string> read_png(std::string_view bytes) {
  ImageHeader header;
  std::string failure = image_codec::read_png_from_memory(
      bytes, PNG_UINT_31_MAX, "image decoder could not be set up: out of memory",
      [&header](png_structp png, png_infop info, std::string&) {
        // Reads the chunks up to the first image data, a transparency chunk
        // among them.
        png_read_info(png, info);
        header.width = png_get_image_width(png, info);
        header.height = png_get_image_height(png, info);
        header.has_alpha = (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) != 0 ||
                           png_get_valid(png, info, PNG_INFO_tRNS) != 0;
      });
  if (!failure.empty()) return tl::unexpected(std::move(failure));
  return header;
}

tl::expected<ImageHeader, std::string> read_jpeg(std::string_view bytes) {
  jpeg_decompress_struct info{};
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = image_codec::jpeg_fail;
  errors.manager.output_message = image_codec::jpeg_quiet;
  ImageHeader header;
  std::string failure;
  const bool read_through = common::run_under_jump(errors.jump, [&] {
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    header.width = info.image_width;
    header.height = info.image_height;
  });
  if (!read_through) failure = errors.message;
  jpeg_destroy_decompress(&info);
  if (!failure.empty()) return tl::unexpected(std::move(failure));
  return header;
}

tl::expected<ImageHeader, std::string> read_webp(std::string_view bytes) {
  WebPBitstreamFeatures features{};
  const VP8StatusCode status = WebPGetFeatures(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &features);
  if (status != VP8_STATUS_OK) {
    return tl::unexpected(std::string(status == VP8_STATUS_NOT_ENOUGH_DATA
                                          ? "WebP image could not be read: the header is truncated"
                                          : "WebP image could not be read: the header is damaged"));
  }
  return ImageHeader{static_cast<uint32_t>(std::max(features.width, 0)),
                     static_cast<uint32_t>(std::max(features.height, 0)), features.has_alpha != 0};
}

}  // namespace

tl::expected<ImageFormat, std::string> detect_image_format_or_text(std::string_view bytes) {
  if (const auto format = detect_image_format(bytes)) return *format;
  // With no signature matched the decoder stops at once and says why.
  auto unknown = decode_rgba_image(bytes);
  return tl::unexpected(unknown ? std::string("unrecognised image format") : std::move(unknown).error());
}

std::string_view image_media_type(ImageFormat format) {
  switch (format) {
    case ImageFormat::kPng: return "image/png";
    case ImageFormat::kJpeg: return "image/jpeg";
    case ImageFormat::kWebp: return "image/webp";
    default: return "application/octet-stream";
  }
}

tl::expected<ImageHeader, std::string> read_image_header(std::string_view bytes, ImageFormat format) {
  tl::expected<ImageHeader, std::string> header;
  switch (format) {
    case ImageFormat::kPng: header = read_png(bytes); break;
    case ImageFormat::kJpeg: header = read_jpeg(bytes); break;
    case ImageFormat::kWebp: header = read_webp(bytes); break;
    default: return tl::unexpected(std::string("image header reads cover PNG, JPEG and WebP only"));
  }
  if (!header) return header;
  if (auto limit = image_formats::pixel_limit_failure(header->width, header->height)) {
    return tl::unexpected(std::move(*limit));
  }
  return header;
}

}  // namespace tarvo::documents
