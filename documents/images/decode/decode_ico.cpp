// ICO: a directory of pictures, of which the largest is decoded (the one
// with most pixels, then most bits per pixel). A picture is either a whole
// PNG file or a headerless BMP: an info header, a palette for 1, 4 and 8
// bits per pixel, the colour rows bottom up, then a 1-bit mask whose set
// bits are transparent (32-bit pictures carry their own alpha instead,
// unless every alpha is 0).

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "documents/images/decode/decode_formats.hpp"
#include "documents/images/picture_memory.hpp"

namespace tarvo::documents::image_formats {
namespace {

constexpr std::size_t kDirectoryBytes = 6;
constexpr std::size_t kEntryBytes = 16;
constexpr std::size_t kInfoHeaderBytes = 40;
constexpr uint32_t kUncompressed = 0;
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

// Size and depth are the directory's claims and serve only to rank the pictures; decode_bitmap
// takes the real ones from the payload's own header. The payload is a view into the file's bytes,
// so it is valid only as long as they are.
struct Entry {
  uint32_t pixels = 0;
  uint32_t bit_count = 0;
  std::string_view payload;
};

tl::expected<Entry, std::string> largest_entry(std::string_view bytes) {
  if (bytes.size() < kDirectoryBytes) return tl::unexpected(std::string("ICO directory ends early"));
  const uint32_t count = read_le(bytes, 4, 2);
  if (count == 0) return tl::unexpected(std::string("ICO image holds no picture"));
  if (bytes.size() < kDirectoryBytes + std::size_t{count} * kEntryBytes) {
    return tl::unexpected(std::string("ICO directory ends early"));
  }
  std::optional<Entry> best;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kDirectoryBytes + i * kEntryBytes;
    // A side of 0 in the directory means 256.
    const uint32_t width = static_cast<uint8_t>(bytes[at]) == 0 ? 256 : static_cast<uint8_t>(bytes[at]);
    const uint32_t height = static_cast<uint8_t>(bytes[at + 1]) == 0 ? 256 : static_cast<uint8_t>(bytes[at + 1]);
    const uint32_t size = read_le(bytes, at + 8, 4);
    const uint32_t offset = read_le(bytes, at + 12, 4);
    // The offset is tested first so that the subtraction cannot wrap. An entry that reaches past
    // the end of the file is passed over rather than failing the image, as another picture may
    // still be readable.
    if (offset > bytes.size() || size > bytes.size() - offset) continue;
    const Entry entry{width * height, read_le(bytes, at + 6, 2), bytes.substr(offset, size)};
    // On a full tie the earlier entry stays. Of two 32x32 entries with 8 and 32 bits, both 1024
    // pixels, the 32-bit one wins in either order.
    if (!best || entry.pixels > best->pixels || (entry.pixels == best->pixels && entry.bit_count > best->bit_count)) {
      best = entry;
    }
  }
  if (!best) return tl::unexpected(std::string("ICO pictures lie outside the file"));
  return *best;
}

Decoded decode_bitmap(std::string_view payload) {
  if (payload.size() < kInfoHeaderBytes) return tl::unexpected(std::string("ICO bitmap header ends early"));
  const uint32_t header_size = read_le(payload, 0, 4);
  const auto width = static_cast<int32_t>(read_le(payload, 4, 4));
  // The height counts the colour rows and the mask rows.
  const auto double_height = static_cast<int32_t>(read_le(payload, 8, 4));
  const uint32_t bit_count = read_le(payload, 14, 2);
  const uint32_t compression = read_le(payload, 16, 4);
  const uint32_t colours_used = read_le(payload, 32, 4);
  if (header_size < kInfoHeaderBytes || header_size > payload.size()) {
    return tl::unexpected(std::string("ICO bitmap header is damaged"));
  }
  // Negative sides become 0 here, which the limit check then refuses. That check comes before the
  // strides and offsets, whose 64-bit products rely on bounded sides.
  const auto w = static_cast<uint64_t>(std::max(width, 0));
  const auto h = static_cast<uint64_t>(std::max(double_height / 2, 0));
  if (auto limit = pixel_limit_failure(w, h)) return tl::unexpected(std::move(*limit));
  if (compression != kUncompressed) return tl::unexpected(std::string("compressed ICO bitmaps are not supported"));
  if (bit_count != 1 && bit_count != 4 && bit_count != 8 && bit_count != 24 && bit_count != 32) {
    return tl::unexpected(fmt::format("ICO bitmaps of {} bits per pixel are not supported", bit_count));
  }
  // A count of 0 stands for the full table, and larger counts are cut to what an index can reach:
  // at 8 bits both 0 and 300 give 256. From 24 bits up the count is ignored, so the colour rows
  // directly follow the header.
  const uint64_t palette_size = bit_count <= 8 ? std::min<uint64_t>(colours_used != 0 ? colours_used : 1U << bit_count,
                                                                    uint64_t{1} << bit_count)
                                               : 0;
  // Rows are padded to whole 4-byte units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
  // units, so 16 bytes for 15 used.
  const uint64_t colour_stride = (w * bit_count + 31) / 32 * 4;
  const uint64_t mask_stride = (w + 31) / 32 * 4;
  const uint64_t palette_at = header_size;
  const uint64_t colours_at = palette_at + palette_size * 4;
  const uint64_t mask_at = colours_at + colour_stride * h;
  // The mask is required except where the pixels carry alpha.
  const bool has_mask = payload.size() >= mask_at + mask_stride * h;
  // The first test covers the palette and all colour rows, so the reads in the loop below need no
  // bounds checks of their own.
  if (payload.size() < mask_at || (!has_mask && bit_count != 32)) {
    return tl::unexpected(std::string("ICO bitmap ends early"));
  }

  RgbaImage decoded;
  PictureRows rows(decoded, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  if (auto all = rows.whole(); !all) return tl::unexpected(std::move(all).error());
  bool any_alpha = false;
  for (uint64_t y = 0; y < h; ++y) {
    // Rows are stored bottom up.
    const std::string_view row = payload.substr(colours_at + (h - 1 - y) * colour_stride, colour_stride);
    uint8_t* out = decoded.pixels.data() + y * w * kRgbaBytes;
    for (uint64_t x = 0; x < w; ++x, out += kRgbaBytes) {
      if (bit_count >= 24) {
        const std::size_t at = x * (bit_count / 8);
        // Samples are stored blue, green, red, as are the palette entries further down, and are
        // swapped into RGBA order here.
        out[0] = static_cast<uint8_t>(row[at + 2]);
        out[1] = static_cast<uint8_t>(row[at + 1]);
        out[2] = static_cast<uint8_t>(row[at]);
        out[3] = bit_count == 32 ? static_cast<uint8_t>(row[at + 3]) : 255;
        any_alpha = any_alpha || out[3] != 0;
        continue;
      }
      const uint64_t bit = x * bit_count;
      const auto byte = static_cast<uint8_t>(row[bit / 8]);
      // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 gives bit 12: byte 1, shift
      // 8 - 4 - 4 = 0, the low half; x = 2 gives shift 4, the high half. The depths that get here
      // divide 8, so an index never spans two bytes.
      const uint32_t index = (byte >> (8 - bit_count - bit % 8)) & ((1U << bit_count) - 1);
      // An index past the palette (a damaged file) shows as black.
      if (index < palette_size) {
        const std::size_t entry = palette_at + std::size_t{index} * 4;
        out[0] = static_cast<uint8_t>(payload[entry + 2]);
        out[1] = static_cast<uint8_t>(payload[entry + 1]);
        out[2] = static_cast<uint8_t>(payload[entry]);
      }
      out[3] = 255;
    }
  }
  // One non-zero alpha anywhere keeps all stored alphas and leaves the mask unread. Otherwise the
  // second pass overwrites every alpha, from the mask or, for a 32-bit picture without one, as
  // opaque.
  if (bit_count == 32 && any_alpha) return decoded;
  for (uint64_t y = 0; y < h; ++y) {
    uint8_t* out = decoded.pixels.data() + y * w * kRgbaBytes;
    for (uint64_t x = 0; x < w; ++x, out += kRgbaBytes) {
      // Mask rows are bottom up too, highest bit first: x = 10 is bit 5 of the row's byte 1.
      const bool transparent =
          has_mask && ((static_cast<uint8_t>(payload[mask_at + (h - 1 - y) * mask_stride + x / 8]) >> (7 - x % 8)) & 1);
      out[3] = transparent ? 0 : 255;
    }
  }
  return decoded;
}

}  // namespace

Decoded decode_ico(std::string_view bytes) {
  const auto entry = largest_entry(bytes);
  if (!entry) return tl::unexpected(entry.error());
  // The payload's first bytes decide the format, not the directory; whatever lacks the signature
  // is read as a bitmap.
  if (entry->payload.starts_with(kPngSignature)) return decode_png(entry->payload);
  return decode_bitmap(entry->payload);
}

}  // namespace tarvo::documents::image_formats
