// OpenEXR through the library's RGBA interface, read from memory. Colour is
// scene-linear half floats; it is clamped to [0, 1] and encoded as sRGB, so
// linear 1.0 is white and brighter values clip. Alpha is clamped to [0, 1].
//
// The header is read here first: the picture's size, whether the file can
// even hold the chunk offset table the library allocates for it, and what
// the library inflates and keeps for every channel the file has (it reads
// them all, whichever it hands over) are checked before the library sees
// the file. The file is read a chunk at a time, so Stop is looked at
// between chunks.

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

#include "documents/images/decode/decode_formats.hpp"
#include "documents/images/decode/decode_work.hpp"
#include "documents/images/picture_memory.hpp"

namespace tarvo::documents::image_formats {
namespace {

constexpr uint32_t kTiledFlag = 0x200;
constexpr uint32_t kDeepFlag = 0x800;
constexpr uint32_t kMultiPartFlag = 0x1000;
constexpr std::size_t kOffsetBytes = 8;
// What one pixel may store in all its channels: each eight bytes (a
// half-float RGBA pixel's worth) are a pixel's work for the library, and a
// decode may do half its work per pixel that way (64 half or 32 float
// channels).
constexpr uint64_t kMostPixelBytes = sizeof(Imf::Rgba) * kDecodeWorkPerPixel / 2;
// What the library may inflate in one read, between two looks at Stop: a
// chunk cannot be read in part, and this much of samples that do not
// compress inflates in about a twentieth of a second.
constexpr uint64_t kMostBandBytes = uint64_t{8} << 20;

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
  // Tiles at more than one resolution (mipmaps or ripmaps), each level
  // with its own offsets.
  bool tile_levels = false;
  // What one pixel stores in all its channels, and whether a luminance
  // channel sends the library's reading through its chroma filter.
  uint64_t pixel_bytes = 0;
  uint64_t channels = 0;
  bool luminance = false;
};

int32_t read_le32(std::string_view bytes, std::size_t at) { return static_cast<int32_t>(read_le(bytes, at, 4)); }

// Each channel of the list: its name, its sample type (32-bit unsigned,
// half, float), a linear flag, three reserved bytes and its x and y
// sampling; an empty name ends the list. Every channel is counted at full
// resolution, as a bound on what the library inflates of it.
tl::expected<void, std::string> read_channels(std::string_view list, ExrHeader& header) {
  constexpr std::size_t kChannelFields = 16;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = list.find('\0', at);
    if (end == std::string_view::npos) return tl::unexpected(std::string("OpenEXR channel list ends early"));
    const std::string_view name = list.substr(at, end - at);
    at = end + 1;
    if (name.empty()) return {};
    if (list.size() - at < kChannelFields) return tl::unexpected(std::string("OpenEXR channel list ends early"));
    const int32_t type = read_le32(list, at);
    at += kChannelFields;
    if (type < 0 || type > 2) return tl::unexpected(fmt::format("OpenEXR channel {} has an unknown type", name));
    header.pixel_bytes += type == 1 ? 2 : 4;
    header.channels += 1;
    header.luminance = header.luminance || name == "Y";
  }
}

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
      header.tile_levels = (static_cast<uint8_t>(value[8]) & 0x0F) != 0;
    } else if (*name == "channels" && *type == "chlist") {
      if (auto read = read_channels(value, header); !read) return tl::unexpected(std::move(read).error());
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

// What reading the file costs, from its header: the rows read at a time
// (one chunk of scan lines, or one row of tiles), what the library inflates
// for them in every channel of the file (not only the R, G, B and A it
// hands over), and everything it and this decoder hold beside the picture.
struct ExrCost {
  uint64_t band_rows = 0;
  uint64_t band_bytes = 0;
  uint64_t working_bytes = 0;
};

// Buffers of one chunk's size the library keeps: the chunk as stored, the
// decompressor's output, its working copy, and the planes PIZ and DWA
// compression keep beside them.
constexpr uint64_t kChunkBuffers = 4;
// Rows of the chroma filter the library runs over luminance files, twice.
constexpr uint64_t kLuminanceRows = 2 * 32;
// The per-row tables a scan-line file is read with (the bytes of each row
// and its place in its chunk).
constexpr uint64_t kRowTableBytes = 2 * sizeof(uint64_t);
// A level mode keeps offsets for every level too: each halving of the
// sides adds at most as many tiles again in each direction.
constexpr uint64_t kTileLevelsFactor = 4;

ExrCost exr_cost(const ExrHeader& header, uint64_t width, uint64_t height) {
  const bool tiled = header.tile_width != 0;
  const uint64_t chunk_width = tiled ? header.tile_width : width;
  const uint64_t chunk_rows = tiled ? header.tile_height : rows_per_chunk(header.compression);
  const uint64_t chunks = chunks_needed(header, width, height) * (header.tile_levels ? kTileLevelsFactor : 1);
  ExrCost cost;
  cost.band_rows = std::min(chunk_rows, height);
  cost.band_bytes = (width + chunk_width - 1) / chunk_width * chunk_width * cost.band_rows * header.pixel_bytes;
  cost.working_bytes = chunks * kOffsetBytes + kChunkBuffers * chunk_width * chunk_rows * header.pixel_bytes +
                       width * cost.band_rows * sizeof(Imf::Rgba);
  // Read through the scan-line interface, a tiled file keeps a row of
  // tiles of the handed-over channels.
  cost.working_bytes += tiled ? width * chunk_rows * sizeof(Imf::Rgba) : height * kRowTableBytes;
  if (header.luminance) cost.working_bytes += kLuminanceRows * width * sizeof(Imf::Rgba);
  return cost;
}

// Why the file's channels cost more than a picture of its size may, or
// nothing. The sides and the chunk table are checked before.
std::optional<std::string> exr_cost_failure(const ExrHeader& header, const ExrCost& cost, uint64_t width,
                                            uint64_t height) {
  if (header.pixel_bytes > kMostPixelBytes) {
    return fmt::format("OpenEXR image stores {} bytes a pixel in {} channels, more than the {} a picture is read from",
                       header.pixel_bytes, header.channels, kMostPixelBytes);
  }
  if (cost.band_bytes > kMostBandBytes) {
    return fmt::format(
        "OpenEXR image inflates {} MiB of its {} channels for every {} rows, more than the {} MiB read at a time",
        (cost.band_bytes + (1 << 20) - 1) >> 20, header.channels, cost.band_rows, kMostBandBytes >> 20);
  }
  return decode_budget_failure(width, height, cost.working_bytes);
}

Decoded read_pixels(std::string_view bytes, const ExrHeader& header, const ExrCost& cost, uint32_t width,
                    uint32_t height) {
  MemoryStream stream(bytes);
  Imf::RgbaInputFile file(stream, 0);
  const Imath::Box2i window = file.dataWindow();
  if (window.min.x != header.min_x || window.min.y != header.min_y || window.max.x != header.max_x ||
      window.max.y != header.max_y) {
    return tl::unexpected(std::string("OpenEXR header could not be read consistently"));
  }
  RgbaImage decoded;
  PictureRows picture(decoded, width, height);
  const auto band_rows = static_cast<uint32_t>(cost.band_rows);
  std::vector<Imf::Rgba> band(std::size_t{width} * band_rows);
  // A band's work is its pixels once for every eight bytes of channels the
  // library inflates for them (a half-float RGBA pixel's worth).
  const uint64_t work_per_pixel = (header.pixel_bytes + sizeof(Imf::Rgba) - 1) / sizeof(Imf::Rgba);
  for (uint32_t first = 0; first < height; first += band_rows) {
    const uint32_t rows = std::min(band_rows, height - first);
    // The band's rows are made once the library has read them.
    const int64_t y = window.min.y + int64_t{first};
    // The library addresses the buffer by data-window coordinates.
    const int64_t origin = int64_t{window.min.x} + y * int64_t{width};
    if (auto spent = charge_decode_work(uint64_t{width} * rows * work_per_pixel)) {
      return tl::unexpected(std::move(*spent));
    }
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
  if (header->channels == 0) return tl::unexpected(std::string("OpenEXR image has no channels"));
  if (chunks_needed(*header, width, height) > bytes.size() / kOffsetBytes) {
    return tl::unexpected(std::string("OpenEXR image is truncated: its chunk table does not fit the file"));
  }
  // A tile is a chunk the library sets aside whole, however small the
  // picture; within the pixel limit the costs below cannot wrap.
  if (uint64_t{header->tile_width} * header->tile_height > kMaxDecodedPixels) {
    return tl::unexpected(fmt::format("OpenEXR image's tiles of {}x{} pixels exceed the limit of {} pixels",
                                      header->tile_width, header->tile_height, kMaxDecodedPixels));
  }
  const ExrCost cost = exr_cost(*header, width, height);
  if (auto refused = exr_cost_failure(*header, cost, width, height)) return tl::unexpected(std::move(*refused));
  DecoderMemory memory;
  if (auto held = memory.hold(cost.working_bytes); !held) return tl::unexpected(std::move(held).error());
  try {
    return read_pixels(bytes, *header, cost, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  } catch (const std::exception& error) {
    return tl::unexpected(fmt::format("OpenEXR image could not be decoded: {}", error.what()));
  } catch (...) {
    return tl::unexpected(std::string("OpenEXR image could not be decoded"));
  }
}

}  // namespace tarvo::documents::image_formats
