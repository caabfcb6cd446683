// BMP, binary PNM and Radiance HDR through stb_image. The format was told
// by its signature before coming here, and stb_image tells the same formats
// by the same leading bytes. HDR pixels are linear light and are encoded as
// sRGB the way OpenEXR's are.
//
// stb_image is compiled here, its readers of these three formats only, so
// that every block it allocates is charged to the picture budget as it asks
// for it: its allocation macros go to the decode's DecoderMemory. It reads
// the file through callbacks, a small buffer at a time, and each refill
// looks at the decode's Stop and deadline: a stopped decode leaves
// stb_image by an exception (it is compiled as C++ here), and the blocks it
// held are freed as it goes.

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fmt/format.h>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_set>

#include "documents/images/decode/decode_formats.hpp"
#include "documents/images/decode/decode_work.hpp"
#include "documents/images/picture_memory.hpp"

namespace tarvo::documents::image_formats {
namespace {

// The memory of the decode running on this thread and the blocks stb_image
// holds of it; stb_image is only called while one is set.
struct StbBlocks {
  DecoderMemory& memory;
  std::unordered_set<void*> live;
};
thread_local StbBlocks* t_stb_memory = nullptr;

void* stb_allocate(std::size_t size) {
  void* block = t_stb_memory->memory.allocate(size);
  if (block != nullptr) t_stb_memory->live.insert(block);
  return block;
}
[[maybe_unused]] void* stb_reallocate(void* block, std::size_t size) {
  void* grown = t_stb_memory->memory.reallocate(block, size);
  if (grown != nullptr) {
    t_stb_memory->live.erase(block);
    t_stb_memory->live.insert(grown);
  }
  return grown;
}
void stb_release(void* block) {
  if (block == nullptr) return;
  t_stb_memory->live.erase(block);
  t_stb_memory->memory.release(block);
}

}  // namespace
}  // namespace tarvo::documents::image_formats

#define STBI_MALLOC(size) ::tarvo::documents::image_formats::stb_allocate(size)
#define STBI_REALLOC(block, size) ::tarvo::documents::image_formats::stb_reallocate(block, size)
#define STBI_FREE(block) ::tarvo::documents::image_formats::stb_release(block)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_ONLY_PNM
#define STBI_ONLY_HDR
#define STBI_NO_STDIO
#include <stb_image.h>

namespace tarvo::documents::image_formats {
namespace {

// Routes stb_image's blocks to `memory` while it lives, and frees those a
// decode left by an exception still held.
class StbMemory {
 public:
  explicit StbMemory(DecoderMemory& memory) : blocks_{memory, {}} { t_stb_memory = &blocks_; }
  StbMemory(const StbMemory&) = delete;
  StbMemory& operator=(const StbMemory&) = delete;
  ~StbMemory() {
    for (void* block : blocks_.live) blocks_.memory.release(block);
    t_stb_memory = nullptr;
  }

 private:
  StbBlocks blocks_;
};

// The decode's Stop or deadline, met while stb_image reads.
struct StbStopped {
  std::string text;
};

// The file as stb_image's callbacks read it.
struct StbInput {
  std::string_view bytes;
  std::size_t at = 0;
};

int stb_read(void* user, char* data, int size) {
  auto* input = static_cast<StbInput*>(user);
  if (auto spent = charge_decode_work(0)) throw StbStopped{std::move(*spent)};
  const std::size_t count = std::min(static_cast<std::size_t>(std::max(size, 0)), input->bytes.size() - input->at);
  std::memcpy(data, input->bytes.data() + input->at, count);
  input->at += count;
  return static_cast<int>(count);
}

void stb_skip(void* user, int count) {
  auto* input = static_cast<StbInput*>(user);
  if (count < 0) {
    input->at -= std::min(input->at, static_cast<std::size_t>(-static_cast<int64_t>(count)));
  } else {
    input->at += std::min(input->bytes.size() - input->at, static_cast<std::size_t>(count));
  }
}

int stb_at_end(void* user) {
  const auto* input = static_cast<StbInput*>(user);
  return input->at >= input->bytes.size() ? 1 : 0;
}

constexpr stbi_io_callbacks kStbCallbacks{stb_read, stb_skip, stb_at_end};

struct StbFree {
  void operator()(void* pixels) const { stbi_image_free(pixels); }
};

std::string stb_failure(std::string_view format, const DecoderMemory& memory) {
  if (memory.refused()) return std::string(kPictureMemorySpent);
  const char* reason = stbi_failure_reason();
  return fmt::format("{} image could not be decoded: {}", format, reason != nullptr ? reason : "unknown error");
}

// stb_image reads past the end of its input as zero bytes and so makes a
// whole picture of a file that holds a few of its bytes; files too short
// for the picture their header claims are refused before it runs. stb_image
// decodes a BMP only stored flat (no compression, or bit fields), and takes
// any compression value it does not know as flat too (one of 2^31 and above
// is a negative number to it), so every other value is refused and a flat
// BMP holds every row in full; a Radiance HDR row takes at least its
// 4-byte start and, per channel, two bytes for each run of up to 127
// pixels (or 4 bytes a pixel stored flat).
std::optional<std::string> data_shortfall(std::string_view bytes, std::string_view format, uint64_t width,
                                          uint64_t height) {
  constexpr uint32_t kBmpRgb = 0;
  constexpr uint32_t kBmpBitFields = 3;
  constexpr std::size_t kBmpFileHeaderBytes = 14;
  constexpr uint32_t kBmpCoreHeaderBytes = 12;
  uint64_t needed = 0;
  if (format == "BMP") {
    if (bytes.size() < kBmpFileHeaderBytes + 4) return std::string("BMP header ends early");
    const uint32_t header_bytes = read_le(bytes, kBmpFileHeaderBytes, 4);
    // The older 12-byte header has 16-bit sides and no compression field.
    const bool core = header_bytes == kBmpCoreHeaderBytes;
    const std::size_t bits_at = core ? 24 : 28;
    if (bytes.size() < (core ? bits_at + 2 : std::size_t{34})) return std::string("BMP header ends early");
    const uint32_t compression = core ? kBmpRgb : read_le(bytes, 30, 4);
    if (compression != kBmpRgb && compression != kBmpBitFields) {
      return fmt::format("BMP images stored with compression {} are not supported", compression);
    }
    const uint64_t bits = read_le(bytes, bits_at, 2);
    needed = uint64_t{read_le(bytes, 10, 4)} + (width * bits + 31) / 32 * 4 * height;
  } else if (format == "Radiance HDR") {
    needed = height * std::min<uint64_t>(width * 4, 4 + 8 * ((width + 126) / 127));
  } else {
    return std::nullopt;
  }
  if (bytes.size() >= needed) return std::nullopt;
  return fmt::format("{} image data is too short for a picture of {}x{} pixels", format, width, height);
}

}  // namespace

namespace {

// stb_image's samples of the file, spread into 8-bit RGBA a row at a time.
Decoded spread_into_rgba(std::string_view bytes, std::string_view format, const DecoderMemory& memory, bool hdr,
                         bool wide, int width, int height) {
  StbInput input{bytes};
  RgbaImage decoded;
  const std::size_t row_samples = static_cast<std::size_t>(width) * kRgbaBytes;
  int decoded_width = 0;
  int decoded_height = 0;
  int channels = 0;
  if (hdr) {
    std::unique_ptr<float, StbFree> linear(
        stbi_loadf_from_callbacks(&kStbCallbacks, &input, &decoded_width, &decoded_height, &channels, 4));
    if (linear == nullptr) return tl::unexpected(stb_failure(format, memory));
    if (decoded_width != width || decoded_height != height) {
      return tl::unexpected(fmt::format("{} image changed size while decoding", format));
    }
    PictureRows rows(decoded, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    for (uint32_t y = 0; y < static_cast<uint32_t>(height); ++y) {
      auto out = rows.row(y);
      if (!out) return tl::unexpected(std::move(out).error());
      const float* in = linear.get() + std::size_t{y} * row_samples;
      for (std::size_t i = 0; i < row_samples; ++i) {
        (*out)[i] = i % kRgbaBytes == 3 ? unit_to_8bit(in[i]) : linear_to_srgb8(in[i]);
      }
    }
    return decoded;
  }
  // The samples come in the file's own channels (grey, grey and alpha,
  // RGB, RGBA) and are spread to RGBA here: stb_image's own spreading of a
  // 16-bit PNM treats its samples as 8-bit and reads past its buffer.
  // 16-bit samples are taken as stored, big-endian, and keep their high
  // byte (stb_image's own narrowing reads them in the machine's order).
  std::unique_ptr<void, StbFree> pixels(
      wide ? static_cast<void*>(
                 stbi_load_16_from_callbacks(&kStbCallbacks, &input, &decoded_width, &decoded_height, &channels, 0))
           : static_cast<void*>(
                 stbi_load_from_callbacks(&kStbCallbacks, &input, &decoded_width, &decoded_height, &channels, 0)));
  if (pixels == nullptr) return tl::unexpected(stb_failure(format, memory));
  if (decoded_width != width || decoded_height != height || channels < 1 || channels > 4) {
    return tl::unexpected(fmt::format("{} image changed size while decoding", format));
  }
  PictureRows rows(decoded, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  const std::size_t step = wide ? 2 : 1;
  const auto n = static_cast<std::size_t>(channels);
  const bool grey = n <= 2;
  const bool alpha = n == 2 || n == 4;
  const auto* in = static_cast<const stbi_uc*>(pixels.get());
  for (uint32_t y = 0; y < static_cast<uint32_t>(height); ++y) {
    auto row = rows.row(y);
    if (!row) return tl::unexpected(std::move(row).error());
    for (uint8_t* out = *row; out != *row + row_samples; out += kRgbaBytes, in += n * step) {
      out[0] = in[0];
      out[1] = grey ? in[0] : in[step];
      out[2] = grey ? in[0] : in[2 * step];
      out[3] = alpha ? in[(n - 1) * step] : 255;
    }
  }
  return decoded;
}

}  // namespace

Decoded decode_with_stb(std::string_view bytes, std::string_view format) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    return tl::unexpected(fmt::format("{} image is too large to decode", format));
  }
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int length = static_cast<int>(bytes.size());
  int width = 0;
  int height = 0;
  int channels = 0;
  DecoderMemory memory;
  const StbMemory routed(memory);
  if (stbi_info_from_memory(data, length, &width, &height, &channels) == 0) {
    return tl::unexpected(stb_failure(format, memory));
  }
  if (auto limit =
          pixel_limit_failure(static_cast<uint64_t>(std::max(width, 0)), static_cast<uint64_t>(std::max(height, 0)))) {
    return tl::unexpected(std::move(*limit));
  }
  // stb_image decodes into a buffer of its own (8-bit or float samples),
  // which is then copied into the picture: both together stay within the
  // pixel budget's bytes, and both are charged to it.
  const bool hdr = stbi_is_hdr_from_memory(data, length) != 0;
  const bool wide = !hdr && stbi_is_16_bit_from_memory(data, length) != 0;
  const uint64_t held_bytes_per_pixel =
      kRgbaBytes + (hdr ? kRgbaBytes * sizeof(float) : wide ? kRgbaBytes * 2 : kRgbaBytes);
  const uint64_t most_pixels = kMaxDecodedPixels * kRgbaBytes / held_bytes_per_pixel;
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > most_pixels) {
    return tl::unexpected(
        fmt::format("image of {}x{} pixels exceeds the limit of {} pixels", width, height, most_pixels));
  }
  if (auto shortfall = data_shortfall(bytes, format, static_cast<uint64_t>(width), static_cast<uint64_t>(height))) {
    return tl::unexpected(std::move(*shortfall));
  }
  // stb_image decodes in one pass over the picture, charged before it
  // runs; its reading looks at Stop as it goes, and the spreading into the
  // picture below counts each row.
  size_decode_work(static_cast<uint64_t>(width), static_cast<uint64_t>(height));
  if (auto spent = charge_decode_work(static_cast<uint64_t>(width) * static_cast<uint64_t>(height))) {
    return tl::unexpected(std::move(*spent));
  }
  try {
    return spread_into_rgba(bytes, format, memory, hdr, wide, width, height);
  } catch (StbStopped& stopped) {
    return tl::unexpected(std::move(stopped.text));
  }
}

}  // namespace tarvo::documents::image_formats
