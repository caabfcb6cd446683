// OpenEXR through the library's RGBA interface, read from memory. Colour is
// scene-linear half floats; it is clamped to [0, 1] and encoded as sRGB, so
// linear 1.0 is white and brighter values clip. Alpha is clamped to [0, 1].
//
// The header is read here first: the picture's size, and whether the file
// can even hold the chunk offset table the library allocates for it, are
// checked before the library sees the file.

#include <ImfIO.h>
#include <ImfRgba.h>
#include <ImfRgbaFile.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <fmt/format.h>
#include <optional>
#include <stdexcept>
#include <vector>

#include "documents/images/decode_formats.hpp"
#include "documents/images/decode_work.hpp"
#include "documents/images/picture_memory.hpp"

namespace tarvo::documents::image_formats {
namespace {

constexpr uint32_t kTiledFlag = 0x200;
constexpr uint32_t kDeepFlag = 0x800;
constexpr uint32_t kMultiPartFlag = 0x1000;
constexpr std::size_t kOffsetBytes = 8;
// Rows decoded at a time: the half-float band stays small whatever the size.
constexpr int kBandRows = 64;

class MemoryStream : public Imf::IStream {
 public:
  explicit MemoryStream(std::string_view bytes) : Imf::IStream("image"), bytes_(bytes) {}

  bool read(char out[], int count) override {
    if (count < 0 || position_ > bytes_.size() || static_cast<uint64_t>(count) > bytes_.size() - position_) {
      throw std::runtime_error("OpenEXR data ends early");
    }
    std::memcpy(out, bytes_.data() + position_, static_cast<std::size_t>(count));
    position_ += static_cast<uint64_t>(count);
    return position_ < bytes_.size();
  }
  uint64_t tellg() override { return position_; }
  void seekg(uint64_t position) override { position_ = position; }

 private:
  std::string_view bytes_;
  uint64_t position_ = 0;
};

struct ExrHeader {
  int64_t min_x = 0;
  int64_t min_y = 0;
  int64_t max_x = -1;
  int64_t max_y = -1;
  uint8_t compression = 0;
  uint32_t tile_width = 0;
  uint32_t tile_height = 0;
};

int32_t read_le32(std::string_view bytes, std::size_t at) { return static_cast<int32_t>(read_le(bytes, at, 4)); }

// The attributes of a single-part header: name, type, 32-bit size, value,
// until an empty name.
tl::expected<ExrHeader, std::string> read_header(std::string_view bytes) {
  if (bytes.size() < 8) return tl::unexpected(std::string("OpenEXR header ends early"));
  const auto flags = static_cast<uint32_t>(read_le32(bytes, 4));
  if ((flags & (kDeepFlag | kMultiPartFlag)) != 0) {
    return tl::unexpected(std::string("multi-part and deep OpenEXR images are not supported"));
  }
  ExrHeader header;
  bool has_window = false;
  std::size_t at = 8;
  auto next_text = [&]() -> std::optional<std::string_view> {
    const std::size_t end = bytes.find('\0', at);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view text = bytes.substr(at, end - at);
    at = end + 1;
    return text;
  };
  for (;;) {
    const auto name = next_text();
    if (!name) return tl::unexpected(std::string("OpenEXR header ends early"));
    if (name->empty()) break;
    const auto type = next_text();
    if (!type || bytes.size() - at < 4) return tl::unexpected(std::string("OpenEXR header ends early"));
    const int32_t size = read_le32(bytes, at);
    at += 4;
    if (size < 0 || static_cast<std::size_t>(size) > bytes.size() - at) {
      return tl::unexpected(std::string("OpenEXR header ends early"));
    }
    const std::string_view value = bytes.substr(at, static_cast<std::size_t>(size));
    at += static_cast<std::size_t>(size);
    if (*name == "dataWindow" && *type == "box2i" && value.size() == 16) {
      header.min_x = read_le32(value, 0);
      header.min_y = read_le32(value, 4);
      header.max_x = read_le32(value, 8);
      header.max_y = read_le32(value, 12);
      has_window = true;
    } else if (*name == "compression" && *type == "compression" && value.size() == 1) {
      header.compression = static_cast<uint8_t>(value[0]);
    } else if (*name == "tiles" && *type == "tiledesc" && value.size() == 9) {
      header.tile_width = static_cast<uint32_t>(read_le32(value, 0));
      header.tile_height = static_cast<uint32_t>(read_le32(value, 4));
    }
  }
  if (!has_window) return tl::unexpected(std::string("OpenEXR header has no data window"));
  if ((flags & kTiledFlag) != 0 && (header.tile_width == 0 || header.tile_height == 0)) {
    return tl::unexpected(std::string("OpenEXR header has no tile size"));
  }
  if ((flags & kTiledFlag) == 0) header.tile_width = header.tile_height = 0;
  return header;
}

// Scan lines stored together in one chunk, by compression method.
uint64_t rows_per_chunk(uint8_t compression) {
  switch (compression) {
    case 3:  // ZIP
    case 5:  // PXR24
      return 16;
    case 4:  // PIZ
    case 6:  // B44
    case 7:  // B44A
    case 8:  // DWAA
      return 32;
    case 9:  // DWAB
      return 256;
    default:  // none, RLE, single-line ZIP
      return 1;
  }
}

uint64_t chunks_needed(const ExrHeader& header, uint64_t width, uint64_t height) {
  if (header.tile_width == 0) return (height + rows_per_chunk(header.compression) - 1) / rows_per_chunk(header.compression);
  return ((width + header.tile_width - 1) / header.tile_width) * ((height + header.tile_height - 1) / header.tile_height);
}

// Every half value's sRGB byte, worked out once: a large picture would
// otherwise pay a power function per sample.
uint8_t half_to_srgb8(Imath::half value) {
  static const std::array<uint8_t, 1 << 16> table = [] {
    std::array<uint8_t, 1 << 16> bytes{};
    for (uint32_t bits = 0; bits < bytes.size(); ++bits) {
      Imath::half half;
      half.setBits(static_cast<uint16_t>(bits));
      bytes[bits] = linear_to_srgb8(half);
    }
    return bytes;
  }();
  return table[value.bits()];
}

Decoded read_pixels(std::string_view bytes, const ExrHeader& header, uint32_t width, uint32_t height) {
  MemoryStream stream(bytes);
  Imf::RgbaInputFile file(stream, 0);
  const Imath::Box2i window = file.dataWindow();
  if (window.min.x != header.min_x || window.min.y != header.min_y || window.max.x != header.max_x ||
      window.max.y != header.max_y) {
    return tl::unexpected(std::string("OpenEXR header could not be read consistently"));
  }
  RgbaImage decoded;
  PictureRows picture(decoded, width, height);
  std::vector<Imf::Rgba> band(std::size_t{width} * kBandRows);
  for (uint32_t first = 0; first < height; first += kBandRows) {
    const uint32_t rows = std::min<uint32_t>(kBandRows, height - first);
    // The band's rows are made once the library has read them.
    const int64_t y = window.min.y + int64_t{first};
    // The library addresses the buffer by data-window coordinates.
    const int64_t origin = int64_t{window.min.x} + y * int64_t{width};
    if (auto spent = charge_decode_work(uint64_t{width} * rows)) return tl::unexpected(std::move(*spent));
    file.setFrameBuffer(band.data() - origin, 1, width);
    file.readPixels(static_cast<int>(y), static_cast<int>(y + rows - 1));
    if (auto last = picture.row(first + rows - 1); !last) return tl::unexpected(std::move(last).error());
    uint8_t* out = decoded.pixels.data() + std::size_t{first} * width * kRgbaBytes;
    for (std::size_t i = 0; i < std::size_t{rows} * width; ++i) {
      const Imf::Rgba& pixel = band[i];
      *out++ = half_to_srgb8(pixel.r);
      *out++ = half_to_srgb8(pixel.g);
      *out++ = half_to_srgb8(pixel.b);
      *out++ = unit_to_8bit(pixel.a);
    }
  }
  return decoded;
}

}  // namespace

Decoded decode_openexr(std::string_view bytes) {
  const auto header = read_header(bytes);
  if (!header) return tl::unexpected(header.error());
  if (header->max_x < header->min_x || header->max_y < header->min_y) {
    return tl::unexpected(std::string("image has no pixels (empty OpenEXR data window)"));
  }
  const auto width = static_cast<uint64_t>(header->max_x - header->min_x + 1);
  const auto height = static_cast<uint64_t>(header->max_y - header->min_y + 1);
  if (auto limit = pixel_limit_failure(width, height)) return tl::unexpected(std::move(*limit));
  if (chunks_needed(*header, width, height) > bytes.size() / kOffsetBytes) {
    return tl::unexpected(std::string("OpenEXR image is truncated: its chunk table does not fit the file"));
  }
  // Beside the picture: the band of half floats read at a time, the
  // library's chunk offset table and its line buffers (a chunk's rows of up
  // to four 32-bit channels, stored and decompressed).
  constexpr uint64_t kLibraryChannelBytes = 4 * 4 * 2;
  const uint64_t chunk_rows = header->tile_height != 0 ? header->tile_height : rows_per_chunk(header->compression);
  const uint64_t working = width * kBandRows * sizeof(Imf::Rgba) + chunks_needed(*header, width, height) * kOffsetBytes +
                           chunk_rows * width * kLibraryChannelBytes;
  if (auto limit = decode_budget_failure(width, height, working)) return tl::unexpected(std::move(*limit));
  DecoderMemory memory;
  if (auto held = memory.hold(working); !held) return tl::unexpected(std::move(held).error());
  try {
    return read_pixels(bytes, *header, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  } catch (const std::exception& error) {
    return tl::unexpected(fmt::format("OpenEXR image could not be decoded: {}", error.what()));
  } catch (...) {
    return tl::unexpected(std::string("OpenEXR image could not be decoded"));
  }
}

}  // namespace tarvo::documents::image_formats
