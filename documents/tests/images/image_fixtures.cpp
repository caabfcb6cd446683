/*
 * Builds encoded image bytes in memory for tests: PNGs through libpng, JPEGs through libjpeg, and
 * an Exif block byte by byte. The pixel writers take tightly packed rows, top row first, and
 * return a string of their own, so no state is shared between calls. The PNG editing functions cut
 * an existing file at the fixed end of its header and splice in a chunk with a fresh checksum, so
 * the result still passes a CRC check. The Exif block starts with the identifier a JPEG APP1
 * segment carries, so it can be passed as the app1 argument of the RGB writer.
 */
#include "documents/tests/images/image_fixtures.hpp"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

// jpeglib.h uses FILE and size_t without including their headers, so
// the standard headers come first.
#include <jpeglib.h>
#include <png.h>

namespace tarvo::documents::testing {
namespace {

// libpng calls this repeatedly with pieces of the file. The io pointer is the output string that
// write_png registered, so that string must outlive the writer.
void append_to_string(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

uint32_t crc32_of(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const char byte : bytes) {
    // Without the cast, a byte such as 0x89 would be sign-extended where char is signed and would
    // disturb the upper 24 bits.
    crc ^= static_cast<uint8_t>(byte);
    // Subtracting the low bit from 0 gives a mask of all ones or all zeros, so the polynomial is
    // applied only when a 1 is shifted out: a crc of 1 becomes 0 ^ 0xEDB88320.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put_big_endian_32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// A PNG chunk: length, type, data and the CRC of type and data.
std::string png_chunk(std::string_view type, std::string_view data) {
  std::string chunk;
  // The length counts the data alone, without the four type bytes.
  put_big_endian_32(chunk, static_cast<uint32_t>(data.size()));
  chunk.append(type).append(data);
  // Skipping 4 bytes leaves the length out of the checksum. The CRC is complete before anything is
  // appended, so the view never sees a reallocated string.
  put_big_endian_32(chunk, crc32_of(std::string_view(chunk).substr(4)));
  return chunk;
}

// The signature (8 bytes) and the header chunk (25 bytes) open every PNG.
constexpr std::size_t kPngHeaderEnd = 33;

int png_colour_type(PngColour colour) {
  switch (colour) {
    case PngColour::kGrey:
      return PNG_COLOR_TYPE_GRAY;
    case PngColour::kRgb:
      return PNG_COLOR_TYPE_RGB;
    case PngColour::kRgba:
      return PNG_COLOR_TYPE_RGBA;
  }
  return PNG_COLOR_TYPE_RGBA;
}

}  // namespace

// libpng aborts the test program on a write error (no jump buffer is set),
// which only a broken fixture can cause.
std::string write_png(uint32_t width, uint32_t height, PngColour colour, const std::vector<uint8_t>& pixels,
                      PngLayout layout) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, append_to_string, nullptr);
  png_set_compression_level(png, layout.compression_level);
  png_set_IHDR(png, info, width, height, layout.bit_depth, png_colour_type(colour),
               layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // This gives 7 passes for Adam7 and 1 otherwise. Each pass is handed every row, and libpng picks
  // the pixels that belong to it.
  const int passes = png_set_interlace_handling(png);
  // The numeric value of the colour serves as the channel count: 10 pixels of 3 channels at 16
  // bits take 10 * 3 * 2 = 60 bytes.
  const std::size_t stride =
      std::size_t{width} * static_cast<std::size_t>(colour) * static_cast<std::size_t>(layout.bit_depth / 8);
  for (int pass = 0; pass < passes; ++pass) {
    for (uint32_t row = 0; row < height; ++row) {
      png_write_row(png, const_cast<png_bytep>(pixels.data() + stride * row));
    }
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string write_solid_png(uint32_t width, uint32_t height, uint32_t rgba, int compression_level) {
  std::vector<uint8_t> pixels;
  for (uint32_t i = 0; i < width * height; ++i) {
    // The highest byte goes first, so 0x336699FF becomes red 33, green 66, blue 99, alpha FF.
    for (int shift = 24; shift >= 0; shift -= 8) pixels.push_back(static_cast<uint8_t>(rgba >> shift));
  }
  return write_png(width, height, PngColour::kRgba, pixels, {.compression_level = compression_level});
}

std::string write_grey_jpeg(uint32_t width, uint32_t height, const std::vector<uint8_t>& grey) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  // The error handler must be in place before the compressor is created, since creation can
  // already report errors.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer libjpeg allocates and grows the memory itself, and the caller has to free
  // it.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  // The defaults depend on the input colour space, so that is set first; they also reset the
  // quality, so that is set afterwards.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(grey.data() + std::size_t{width} * info.next_scanline);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  // Buffer and size are final only after jpeg_finish_compress, so the copy waits until then.
  std::string out(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

std::string write_rgb_jpeg(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb, int quality,
                           std::string_view app1) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  if (!app1.empty()) {
    // libjpeg accepts extra markers only between the start of compression and the first scanline.
    jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()),
                      static_cast<unsigned int>(app1.size()));
  }
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + std::size_t{width} * 3 * info.next_scanline);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

std::string exif_with_orientation(uint16_t orientation, bool big_endian) {
  const auto put16 = [&](std::string& out, uint16_t value) {
    const char high = static_cast<char>(value >> 8);
    const char low = static_cast<char>(value & 0xFF);
    out += big_endian ? std::string{high, low} : std::string{low, high};
  };
  const auto put32 = [&](std::string& out, uint32_t value) {
    put16(out, static_cast<uint16_t>(big_endian ? value >> 16 : value & 0xFFFF));
    put16(out, static_cast<uint16_t>(big_endian ? value & 0xFFFF : value >> 16));
  };
  // The explicit length keeps the two zero bytes, at which a plain C string would end.
  std::string exif("Exif\0\0", 6);
  exif += big_endian ? "MM" : "II";
  put16(exif, 42);
  // The offset counts from the byte-order mark, not from "Exif": 2 + 2 + 4 = 8.
  put32(exif, 8);          // the first directory follows the header
  put16(exif, 1);          // one entry
  put16(exif, 0x0112);     // Orientation
  put16(exif, 3);          // SHORT
  put32(exif, 1);          // one value, stored in the entry itself
  put16(exif, orientation);
  // A SHORT fills only the first two bytes of the four-byte value field in either byte order, so
  // padding follows: orientation 6 is 00 06 00 00 or 06 00 00 00.
  put16(exif, 0);
  put32(exif, 0);          // no further directory
  return exif;
}

std::string insert_png_chunk(const std::string& png, std::string_view type, std::string_view data) {
  return png.substr(0, kPngHeaderEnd) + png_chunk(type, data) + png.substr(kPngHeaderEnd);
}

// Changes only the size the header claims; the compressed pixels stay as they were, so a small
// file can announce a huge picture.
std::string with_png_size(const std::string& png, uint32_t width, uint32_t height) {
  std::string header = png.substr(12, 17);  // "IHDR" and its 13 data bytes
  std::string size;
  put_big_endian_32(size, width);
  put_big_endian_32(size, height);
  // Width and height are the 8 bytes after the type; the remaining 5 header bytes, such as bit
  // depth and colour type, are kept.
  header.replace(4, 8, size);
  return png.substr(0, 8) + png_chunk("IHDR", std::string_view(header).substr(4)) + png.substr(kPngHeaderEnd);
}

}  // namespace tarvo::documents::testing
