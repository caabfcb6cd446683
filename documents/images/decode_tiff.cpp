// TIFF through libtiff, read from memory, first page only. libtiff's RGBA
// reader handles every photometric interpretation it knows; it gives
// premultiplied alpha, which is undone here.

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <vector>

#include "documents/images/decode_formats.hpp"
#include "documents/images/picture_memory.hpp"

namespace tarvo::documents::image_formats {
namespace {

struct TiffInput {
  std::string_view bytes;
  uint64_t offset = 0;
  // The first error libtiff reports, which names the cause.
  std::string failure;
};

tmsize_t tiff_read(thandle_t handle, void* out, tmsize_t length) {
  auto* input = static_cast<TiffInput*>(handle);
  if (length <= 0 || input->offset >= input->bytes.size()) return 0;
  const auto count = std::min<uint64_t>(static_cast<uint64_t>(length), input->bytes.size() - input->offset);
  std::memcpy(out, input->bytes.data() + input->offset, count);
  input->offset += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return -1; }

toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
  auto* input = static_cast<TiffInput*>(handle);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = input->offset;
  if (whence == SEEK_END) base = input->bytes.size();
  // Seeking past the end is allowed; reading there gives nothing.
  if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
  input->offset = base + offset;
  return input->offset;
}

int tiff_close(thandle_t) { return 0; }

toff_t tiff_size(thandle_t handle) { return static_cast<TiffInput*>(handle)->bytes.size(); }

int tiff_no_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_no_unmap(thandle_t, void*, toff_t) {}

int tiff_error(TIFF*, void* user_data, const char* module, const char* format, va_list args) {
  auto* input = static_cast<TiffInput*>(user_data);
  if (input->failure.empty()) {
    char message[512];
    std::vsnprintf(message, sizeof message, format, args);
    input->failure = module != nullptr ? fmt::format("{}: {}", module, message) : std::string(message);
  }
  return 1;
}

// Warnings (unknown tags, odd but readable fields) are not printed.
int tiff_quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

struct OptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

std::string tiff_failure(const TiffInput& input) {
  return fmt::format("TIFF image could not be decoded: {}",
                     input.failure.empty() ? std::string_view("damaged or truncated data") : input.failure);
}

// libtiff packs each pixel as R | G << 8 | B << 16 | A << 24; the words are
// rewritten in place as R, G, B, A bytes with straight alpha.
void unpack_rgba_words(std::vector<uint8_t>& pixels) {
  for (std::size_t at = 0; at < pixels.size(); at += kRgbaBytes) {
    uint32_t word = 0;
    std::memcpy(&word, pixels.data() + at, sizeof word);
    const uint32_t alpha = TIFFGetA(word);
    uint32_t channels[3] = {TIFFGetR(word), TIFFGetG(word), TIFFGetB(word)};
    if (alpha != 0 && alpha != 255) {
      for (uint32_t& value : channels) value = std::min<uint32_t>(255, (value * 255 + alpha / 2) / alpha);
    }
    pixels[at] = static_cast<uint8_t>(channels[0]);
    pixels[at + 1] = static_cast<uint8_t>(channels[1]);
    pixels[at + 2] = static_cast<uint8_t>(channels[2]);
    pixels[at + 3] = static_cast<uint8_t>(alpha);
  }
}

// The strip or tile libtiff reads the picture through, one per plane when
// the samples are stored plane by plane.
uint64_t tiff_working_bytes(TIFF* tiff) {
  const uint64_t piece = TIFFIsTiled(tiff) ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff);
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint16_t samples = 1;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  return planar == PLANARCONFIG_SEPARATE ? piece * std::max<uint16_t>(samples, 1) : piece;
}

struct RgbaReaderEnd {
  void operator()(TIFFRGBAImage* reader) const { TIFFRGBAImageEnd(reader); }
};

// Whether the first stored row of the page decodes: only then is the whole
// picture made, so a file of a few bytes that claims a large page costs a
// row, not the page.
bool first_row_reads(TIFF* tiff, uint32_t width) {
  TIFFRGBAImage reader{};
  char refusal[1024] = {};
  if (TIFFRGBAImageBegin(&reader, tiff, 1, refusal) != 1) return false;
  std::unique_ptr<TIFFRGBAImage, RgbaReaderEnd> ending(&reader);
  reader.req_orientation = ORIENTATION_TOPLEFT;
  std::vector<uint32_t> row(width);
  return TIFFRGBAImageGet(&reader, row.data(), width, 1) == 1;
}

}  // namespace

Decoded decode_tiff(std::string_view bytes) {
  TiffInput input{.bytes = bytes, .offset = 0, .failure = {}};
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (options == nullptr) return tl::unexpected(std::string("TIFF decoder could not be set up: out of memory"));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiff_error, &input);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiff_quiet, nullptr);
  // No single buffer of libtiff's own may outgrow the largest picture
  // allowed, stored as 16-bit RGBA in one strip.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(kMaxDecodedPixels * kRgbaBytes * 2));
  // "m": no memory mapping; the procedures below read from the bytes.
  std::unique_ptr<TIFF, TiffCloser> tiff(TIFFClientOpenExt("image", "rm", &input, tiff_read, tiff_write, tiff_seek,
                                                           tiff_close, tiff_size, tiff_no_map, tiff_no_unmap,
                                                           options.get()));
  if (tiff == nullptr) return tl::unexpected(tiff_failure(input));
  uint32_t width = 0;
  uint32_t height = 0;
  if (TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) != 1 ||
      TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) != 1) {
    return tl::unexpected(std::string("TIFF image has no width or height"));
  }
  if (auto limit = decode_budget_failure(width, height, tiff_working_bytes(tiff.get()))) {
    return tl::unexpected(std::move(*limit));
  }
  char refusal[1024] = {};
  if (TIFFRGBAImageOK(tiff.get(), refusal) != 1) {
    return tl::unexpected(fmt::format("TIFF image could not be decoded: {}", refusal));
  }
  if (!first_row_reads(tiff.get(), width)) return tl::unexpected(tiff_failure(input));
  RgbaImage decoded;
  PictureRows rows(decoded, width, height);
  auto all = rows.whole();
  if (!all) return tl::unexpected(std::move(all).error());
  // The buffer comes from operator new, aligned for 32-bit words.
  auto* raster = reinterpret_cast<uint32_t*>(*all);
  if (TIFFReadRGBAImageOriented(tiff.get(), width, height, raster, ORIENTATION_TOPLEFT, 1) != 1) {
    return tl::unexpected(tiff_failure(input));
  }
  unpack_rgba_words(decoded.pixels);
  return decoded;
}

}  // namespace tarvo::documents::image_formats
