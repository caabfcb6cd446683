// Files of a few hundred bytes at most whose headers claim large pictures;
// see picture_claims.hpp.

#include "documents/tests/images/picture_claims.hpp"

#include "documents/tests/images/image_fixtures.hpp"

#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>

namespace tarvo::documents::testing {
namespace {

void put_be(std::string& out, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void put_le(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// An 8-bit RGBA PNG whose image data is that of its first row only.
std::string png(uint32_t width, uint32_t height, bool interlaced) {
  const std::vector<uint8_t> row(std::size_t{width} * 4, 0);
  return with_png_size(write_png(width, 1, PngColour::kRgba, row, {.compression_level = 9, .interlaced = interlaced}),
                       width, height);
}

}  // namespace

std::string jpeg_claiming(uint16_t width, uint16_t height, bool progressive, int components) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = 8;
  info.image_height = 8;
  info.input_components = components;
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(8 * static_cast<std::size_t>(components), 128);
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  // Segments after the start of image: marker, length (which counts itself).
  std::string kept = out.substr(0, 2);
  std::size_t at = 2;
  while (at + 4 <= out.size()) {
    const auto marker = static_cast<unsigned char>(out[at + 1]);
    const std::size_t length = (static_cast<unsigned char>(out[at + 2]) << 8) | static_cast<unsigned char>(out[at + 3]);
    std::string segment = out.substr(at, 2 + length);
    if (marker == 0xC0 || marker == 0xC2) {
      std::string sides;
      put_be(sides, height, 2);
      put_be(sides, width, 2);
      segment.replace(5, 4, sides);
    }
    if (marker == 0xDA) {  // the scans follow to the end
      kept += out.substr(at);
      break;
    }
    if (!(marker == 0xC4 && !progressive)) kept += segment;
    at += 2 + length;
  }
  return kept;
}

std::string gif_claiming(uint16_t screen_width, uint16_t screen_height, uint16_t frame_width, uint16_t frame_height,
                         bool interlaced) {
  std::string out = "GIF89a";
  put_le(out, screen_width, 2);
  put_le(out, screen_height, 2);
  out += std::string("\x80\0\0", 3);
  out += std::string("\0\0\0\xFF\xFF\xFF", 6);
  out += ',';
  put_le(out, 0, 2);
  put_le(out, 0, 2);
  put_le(out, frame_width, 2);
  put_le(out, frame_height, 2);
  out.push_back(interlaced ? '\x40' : '\0');
  out += std::string("\x02\x02\x44\x01\0;", 6);
  return out;
}

namespace {

// A lossless WebP header of width x height followed by a few bytes.
std::string webp_lossless(uint16_t width, uint16_t height) {
  std::string chunk = "VP8L";
  std::string body;
  body += '\x2F';
  put_le(body, static_cast<uint32_t>(width - 1) | static_cast<uint32_t>(height - 1) << 14, 4);
  body += std::string(24, '\x55');
  put_le(chunk, static_cast<uint32_t>(body.size()), 4);
  chunk += body;
  std::string out = "RIFF";
  put_le(out, static_cast<uint32_t>(4 + chunk.size()), 4);
  return out + "WEBP" + chunk;
}

// A lossy WebP key frame of width x height whose first partition is 64
// zero bytes and whose token data is missing.
std::string webp_lossy(uint16_t width, uint16_t height) {
  constexpr uint32_t kPartition = 64;
  std::string body;
  const uint32_t tag = 0 | (0 << 1) | (1 << 4) | (kPartition << 5);  // key frame, version 0, shown
  put_le(body, tag, 3);
  body += "\x9d\x01\x2a";
  put_le(body, width, 2);
  put_le(body, height, 2);
  body += std::string(kPartition, '\0');
  std::string chunk = "VP8 ";
  put_le(chunk, static_cast<uint32_t>(body.size()), 4);
  chunk += body;
  std::string out = "RIFF";
  put_le(out, static_cast<uint32_t>(4 + chunk.size()), 4);
  return out + "WEBP" + chunk;
}

}  // namespace

std::string tiff_claiming(uint32_t width, uint32_t height) {
  std::string out("II*\0", 4);
  put_le(out, 8, 4);
  const uint32_t entries[][3] = {{256, 4, width}, {257, 4, height}, {258, 3, 8},      {259, 3, 1}, {262, 3, 2},
                                 {273, 4, 8},     {277, 3, 3},      {278, 4, height}, {279, 4, 1}};
  put_le(out, std::size(entries), 2);
  for (const auto& entry : entries) {
    put_le(out, entry[0], 2);
    put_le(out, entry[1], 2);
    put_le(out, 1, 4);
    put_le(out, entry[2], 4);
  }
  put_le(out, 0, 4);
  return out;
}

namespace {

// A 24-bit BMP header without the rows.
std::string bmp(uint32_t width, uint32_t height) {
  std::string out = "BM";
  put_le(out, 54, 4);
  put_le(out, 0, 4);
  put_le(out, 54, 4);
  for (uint32_t value : {40U, width, height}) put_le(out, value, 4);
  put_le(out, 1, 2);
  put_le(out, 24, 2);
  for (int i = 0; i < 6; ++i) put_le(out, 0, 4);
  return out;
}

}  // namespace

std::vector<PictureClaim> picture_claims(uint16_t width, uint16_t height) {
  return {
      {"PNG", "png", png(width, height, false)},
      {"interlaced PNG", "png", png(width, height, true)},
      {"baseline JPEG", "jpg", jpeg_claiming(width, height, false, 1)},
      {"progressive JPEG", "jpg", jpeg_claiming(width, height, true, 1)},
      {"GIF", "gif", gif_claiming(width, height, width, height, false)},
      {"interlaced GIF", "gif", gif_claiming(width, height, width, height, true)},
      {"GIF screen around a 1x1 frame", "gif", gif_claiming(width, height, 1, 1, false)},
      {"lossless WebP", "webp", webp_lossless(width, height)},
      {"lossy WebP", "webp", webp_lossy(width, height)},
      {"TIFF named .png", "png", tiff_claiming(width, height)},
      {"BMP named .png", "png", bmp(width, height)},
  };
}

}  // namespace tarvo::documents::testing
