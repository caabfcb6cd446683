/*
 * Finds the EXIF orientation in the bytes of a JPEG, PNG or WebP file and rearranges decoded
 * pixels to match it. image_orientation picks a container walker by the file's first bytes; the
 * walker returns a view of the EXIF block inside those bytes, and libexif reads the tag from it. A
 * block that is missing or cut short, or a value out of range, ends as kNormal rather than as an
 * error. apply_orientation builds a new picture by working out, for each target pixel, which
 * stored pixel belongs there.
 */
#include "documents/images/image_orientation.hpp"

#include <libexif/exif-data.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tarvo::documents {
namespace {

// The length is given because the view would otherwise end at the first NUL, after 4 of the 6
// bytes.
constexpr std::string_view kExifHeader{"Exif\0\0", 6};
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kJpegStart = "\xFF\xD8";
constexpr std::size_t kRgbaBytes = 4;

// Needs four bytes from `at`, which the caller checks. The cast to uint8_t stops a signed char of
// 0x80 or more from spreading ones into the upper bits. 00 00 01 02 gives 258.
uint32_t big_endian_32(std::string_view bytes, std::size_t at) {
  uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

uint32_t little_endian_32(std::string_view bytes, std::size_t at) {
  uint32_t value = 0;
  for (std::size_t i = 4; i > 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i - 1]);
  return value;
}

// The segments before the first scan: each is FF, a marker byte and a
// two-byte big-endian length that counts itself. The EXIF segment is an
// APP1 (FF E1) starting with the EXIF header.
std::optional<std::string_view> jpeg_exif(std::string_view bytes) {
  std::size_t at = kJpegStart.size();
  while (at + 4 <= bytes.size() && static_cast<uint8_t>(bytes[at]) == 0xFF) {
    const auto marker = static_cast<uint8_t>(bytes[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) break;  // start of scan, end of image
    const std::size_t length = (static_cast<std::size_t>(static_cast<uint8_t>(bytes[at + 2])) << 8) |
                               static_cast<uint8_t>(bytes[at + 3]);
    // The length counts its own two bytes, so less than 2 would wrap the subtraction below. With
    // `at` 2 and length 16, the payload is the 14 bytes from 6 and the next segment starts at 20.
    if (length < 2 || at + 2 + length > bytes.size()) break;
    const auto payload = bytes.substr(at + 4, length - 2);
    if (marker == 0xE1 && payload.starts_with(kExifHeader)) return payload;
    at += 2 + length;
  }
  return std::nullopt;
}

// Chunks of four-byte big-endian length, four-byte type, data and CRC.
std::optional<std::string_view> png_exif(std::string_view bytes) {
  std::size_t at = kPngSignature.size();
  while (at + 12 <= bytes.size()) {
    const uint64_t length = big_endian_32(bytes, at);
    const auto type = bytes.substr(at + 4, 4);
    // The 12 bytes are length, type and CRC; the loop condition guarantees them, so the
    // subtraction cannot wrap. A chunk of 13 data bytes at 8 puts the next one at 33.
    if (length > bytes.size() - at - 12) break;
    if (type == "eXIf") return bytes.substr(at + 8, length);
    if (type == "IEND") break;
    at += 12 + length;
  }
  return std::nullopt;
}

// RIFF chunks of a four-character code, a four-byte little-endian length
// and the data padded to an even length.
std::optional<std::string_view> webp_exif(std::string_view bytes) {
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const uint64_t length = little_endian_32(bytes, at + 4);
    if (length > bytes.size() - at - 8) break;
    if (bytes.substr(at, 4) == "EXIF") return bytes.substr(at + 8, length);
    // The pad byte is not part of the length: 5 data bytes advance by 14.
    at += 8 + length + (length & 1);
  }
  return std::nullopt;
}

std::optional<std::string_view> exif_block(std::string_view bytes) {
  if (bytes.starts_with(kJpegStart)) return jpeg_exif(bytes);
  if (bytes.starts_with(kPngSignature)) return png_exif(bytes);
  if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") return webp_exif(bytes);
  return std::nullopt;
}

// libexif reads the TIFF structure behind an EXIF header; PNG and WebP
// files store the structure without that header.
ImageOrientation orientation_of(std::string_view block) {
  // Declared outside the branch because `block` may view it until libexif has loaded the data.
  std::string framed;
  if (!block.starts_with(kExifHeader)) {
    framed.reserve(kExifHeader.size() + block.size());
    framed.append(kExifHeader).append(block);
    block = framed;
  }
  ExifData* data = exif_data_new();
  if (data == nullptr) return ImageOrientation::kNormal;
  // Reading only: no mandatory tags are made up, nothing is repaired.
  exif_data_unset_option(data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(data, reinterpret_cast<const unsigned char*>(block.data()),
                      static_cast<unsigned int>(block.size()));
  auto orientation = ImageOrientation::kNormal;
  ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  // The entry comes from the file, so its type, count and size are checked before exif_get_short
  // reads two bytes.
  if (entry != nullptr && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->data != nullptr &&
      entry->size >= 2) {
    const ExifShort value = exif_get_short(entry->data, exif_data_get_byte_order(data));
    // Tag values and enumerators share their numbers, so 6 becomes kRotate90Clockwise, while 0 or
    // 9 leaves kNormal.
    if (value >= 1 && value <= 8) orientation = static_cast<ImageOrientation>(value);
  }
  exif_data_unref(data);
  return orientation;
}

}  // namespace

ImageOrientation image_orientation(std::string_view bytes) {
  const auto block = exif_block(bytes);
  // orientation_of passes the size to libexif as an unsigned int, hence the upper bound.
  if (!block || block->empty() || block->size() > UINT32_MAX) return ImageOrientation::kNormal;
  return orientation_of(*block);
}

RgbaImage apply_orientation(RgbaImage image, ImageOrientation orientation) {
  if (orientation == ImageOrientation::kNormal || image.width == 0 || image.height == 0) return image;
  const bool quarter = orientation == ImageOrientation::kTranspose ||
                       orientation == ImageOrientation::kRotate90Clockwise ||
                       orientation == ImageOrientation::kTransverse ||
                       orientation == ImageOrientation::kRotate270Clockwise;
  const uint32_t w = image.width;
  const uint32_t h = image.height;
  RgbaImage upright;
  upright.width = quarter ? h : w;
  upright.height = quarter ? w : h;
  upright.pixels.resize(image.pixels.size());
  // For every upright pixel (x, y), the stored pixel it shows.
  for (uint32_t y = 0; y < upright.height; ++y) {
    for (uint32_t x = 0; x < upright.width; ++x) {
      uint32_t sx = x;
      uint32_t sy = y;
      switch (orientation) {
        case ImageOrientation::kMirrorHorizontal:
          sx = w - 1 - x;
          break;
        case ImageOrientation::kRotate180:
          sx = w - 1 - x;
          sy = h - 1 - y;
          break;
        case ImageOrientation::kMirrorVertical:
          sy = h - 1 - y;
          break;
        case ImageOrientation::kTranspose:
          sx = y;
          sy = x;
          break;
        // For 3 x 2 stored pixels the upright picture is 2 x 3: its (0, 0) shows stored (0, 1),
        // the bottom-left corner, and its (1, 2) shows (2, 0), the top-right.
        case ImageOrientation::kRotate90Clockwise:
          sx = y;
          sy = h - 1 - x;
          break;
        case ImageOrientation::kTransverse:
          sx = w - 1 - y;
          sy = h - 1 - x;
          break;
        case ImageOrientation::kRotate270Clockwise:
          sx = w - 1 - y;
          sy = x;
          break;
        case ImageOrientation::kNormal:
          break;
      }
      // Each side uses its own row width, as w and upright.width differ after a quarter turn of a
      // non-square picture.
      const std::size_t from = (std::size_t{sy} * w + sx) * kRgbaBytes;
      const std::size_t to = (std::size_t{y} * upright.width + x) * kRgbaBytes;
      for (std::size_t c = 0; c < kRgbaBytes; ++c) upright.pixels[to + c] = image.pixels[from + c];
    }
  }
  return upright;
}

}  // namespace tarvo::documents
