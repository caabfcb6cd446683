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
#include <optional>
#include <vector>

#include "documents/images/decode/decode_formats.hpp"
#include "documents/images/decode/decode_work.hpp"
#include "documents/images/decode/png_header.hpp"
#include "documents/images/picture_memory.hpp"

namespace tarvo::documents::image_formats {
namespace {

struct TiffInput {
  std::string_view bytes;
  uint64_t offset = 0;
  // The first error libtiff reports, which names the cause.
  std::string failure;
  // Set once the rows are being decoded: a warning then (a JPEG strip that
  // ends early, a fax row cut short) is of missing or damaged data, which
  // the codec would make up.
  bool decoding = false;
  std::string damage;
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

// Warnings while the directory is read (unknown tags, odd but readable
// fields) are not printed; one while the rows decode ends the decode.
int tiff_warning(TIFF*, void* user_data, const char* module, const char* format, va_list args) {
  auto* input = static_cast<TiffInput*>(user_data);
  if (input->decoding && input->damage.empty()) {
    char message[512];
    std::vsnprintf(message, sizeof message, format, args);
    input->damage = module != nullptr ? fmt::format("{}: {}", module, message) : std::string(message);
  }
  return 1;
}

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

// A band read whole: the refusal when libtiff failed or warned of missing
// data as it read it.
tl::expected<void, std::string> band_read(int read, const TiffInput& input) {
  if (read != 1) return tl::unexpected(tiff_failure(input));
  if (!input.damage.empty()) {
    return tl::unexpected(fmt::format("TIFF image data is damaged or ends early: {}", input.damage));
  }
  return {};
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

// The codecs whose output has a bound from their stored bytes, below; any
// other, and one this build of libtiff lacks, is refused before anything is
// allocated (WebP, JPEG 2000, JBIG, the old-style JPEG and the rarer ones
// could make a whole picture of a few bytes).
bool bounded_codec(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_JPEG:
    case COMPRESSION_ZSTD:
    case COMPRESSION_LZMA: return true;
    default: return false;
  }
}

// Whether a JPEG strip is coded with Huffman tables, whose bits bound the
// blocks: its frame marker, read from the strip's segments up to the first
// scan. A strip without a frame (its tables and frame in the directory's
// JPEG tables) is read by libtiff as the frame the tables give, Huffman.
bool huffman_coded_jpeg(std::string_view strip) {
  std::size_t at = 2;
  while (at + 4 <= strip.size() && static_cast<uint8_t>(strip[at]) == 0xFF) {
    const auto marker = static_cast<uint8_t>(strip[at + 1]);
    if (marker == 0xDA) return true;
    if (marker >= 0xC9 && marker <= 0xCF && marker != 0xCC) return false;
    at += 2 + (std::size_t{static_cast<uint8_t>(strip[at + 2])} << 8 | static_cast<uint8_t>(strip[at + 3]));
  }
  return true;
}

// The most bytes a strip or tile stored in `stored` bytes can decode to,
// by its compression. Stored flat: 1:1. PackBits: a run of 128 bytes from
// two, 64:1. LZW: codes of at least 9 bits, each at most one byte longer
// than the one before. Deflate: 1032:1. CCITT fax codes: at least one bit a
// row. JPEG with Huffman tables: at least one bit for each 8x8 block of
// each component, as a JPEG file's; arithmetic coding has no such floor
// and is refused. Zstandard: a block of at most 128 KiB from at least four
// bytes (three of header, one repeated). LZMA2, the one coder of an xz
// stream: a chunk of at most 2 MiB from at least six bytes.
std::optional<uint64_t> most_decoded_bytes(uint16_t compression, std::string_view strip, uint64_t row_bytes,
                                           uint64_t pixel_bytes) {
  constexpr uint64_t kPackBitsMostExpansion = 64;
  constexpr uint64_t kLzwLeastCodeBits = 9;
  constexpr uint64_t kJpegBlockPixels = 64;
  constexpr uint64_t kZstdBlockBytes = 128 << 10;
  constexpr uint64_t kZstdLeastBlock = 4;
  constexpr uint64_t kLzma2ChunkBytes = 2 << 20;
  constexpr uint64_t kLzma2LeastChunk = 6;
  const uint64_t stored = strip.size();
  switch (compression) {
    case COMPRESSION_NONE: return stored;
    case COMPRESSION_PACKBITS: return stored * kPackBitsMostExpansion;
    case COMPRESSION_LZW: return most_lzw_output(stored * 8 / kLzwLeastCodeBits);
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return stored * kDeflateMostExpansion;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: return stored * 8 * row_bytes;
    case COMPRESSION_JPEG:
      if (!huffman_coded_jpeg(strip)) return std::nullopt;
      return stored * 8 * kJpegBlockPixels * std::max<uint64_t>(pixel_bytes, 1);
    case COMPRESSION_ZSTD: return (stored / kZstdLeastBlock + 1) * kZstdBlockBytes;
    case COMPRESSION_LZMA: return (stored / kLzma2LeastChunk + 1) * kLzma2ChunkBytes;
    default: return std::nullopt;
  }
}

// Whether every strip or tile lies inside the file and its stored bytes
// can make the rows it stands for, checked before any of them is decoded:
// a strip of 48 bytes cannot be the 320 MB of a 7300x7300 RGB picture.
std::optional<std::string> tiff_data_shortfall(TIFF* tiff, std::string_view file, uint32_t width, uint32_t height) {
  const uint64_t file_bytes = file.size();
  uint16_t compression = COMPRESSION_NONE;
  uint32_t rows_per_strip = height;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  const bool tiled = TIFFIsTiled(tiff) != 0;
  const uint32_t pieces = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  rows_per_strip = std::clamp<uint32_t>(rows_per_strip, 1, height);
  const uint32_t strips_per_plane = (height - 1) / rows_per_strip + 1;
  const uint64_t row_bytes = tiled ? TIFFTileRowSize64(tiff) : TIFFScanlineSize64(tiff);
  const auto too_short = [&] {
    return fmt::format("TIFF image data is too short for a picture of {}x{} pixels", width, height);
  };
  if (pieces == 0 || row_bytes == 0) return too_short();
  for (uint32_t piece = 0; piece < pieces; ++piece) {
    int failed = 0;
    const uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, piece, &failed);
    const uint64_t stored = failed == 0 ? TIFFGetStrileByteCountWithErr(tiff, piece, &failed) : 0;
    if (failed != 0 || offset > file_bytes || stored > file_bytes - offset) return too_short();
    uint64_t needed = 0;
    if (tiled) {
      needed = TIFFTileSize64(tiff);
    } else {
      const uint32_t first_row = piece % strips_per_plane * rows_per_strip;
      needed = TIFFVStripSize64(tiff, std::min(rows_per_strip, height - first_row));
    }
    const uint64_t pixel_bytes = (TIFFScanlineSize64(tiff) + width - 1) / width;
    const auto most = most_decoded_bytes(compression, file.substr(offset, stored), row_bytes, pixel_bytes);
    if (!most) {
      return fmt::format("TIFF image could not be decoded: its arithmetic-coded JPEG data has no bound on the "
                         "picture it makes");
    }
    if (needed == 0 || *most < needed) return too_short();
  }
  return std::nullopt;
}

struct RgbaReaderEnd {
  void operator()(TIFFRGBAImage* reader) const { TIFFRGBAImageEnd(reader); }
};

// The rows libtiff reads at a time (a strip, or a row of tiles), and
// whether its reader can hand them over from the top down: a page stored
// bottom up is flipped by the reader within what it is asked for, so it is
// read whole.
struct TiffBands {
  uint32_t rows = 0;
  bool top_down = false;
};

TiffBands tiff_bands(TIFF* tiff, uint16_t orientation, uint32_t height) {
  uint32_t rows = height;
  if (TIFFIsTiled(tiff) != 0) {
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &rows);
  } else {
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows);
  }
  const bool top_down = orientation == ORIENTATION_TOPLEFT || orientation == ORIENTATION_TOPRIGHT ||
                        orientation == ORIENTATION_LEFTTOP || orientation == ORIENTATION_RIGHTTOP;
  return {std::clamp<uint32_t>(rows, 1, height), top_down};
}

// The page's rows in libtiff's packed words, made band by band as they
// decode, so a page that fails part way costs the rows before it; a page
// stored bottom up is made whole once its first row has decoded.
tl::expected<void, std::string> read_rows(TIFF* tiff, uint32_t width, uint32_t height, PictureRows& rows,
                                          RgbaImage& decoded, const TiffInput& input) {
  TIFFRGBAImage reader{};
  char refusal[1024] = {};
  if (TIFFRGBAImageBegin(&reader, tiff, 1, refusal) != 1) {
    return tl::unexpected(fmt::format("TIFF image could not be decoded: {}", refusal));
  }
  std::unique_ptr<TIFFRGBAImage, RgbaReaderEnd> ending(&reader);
  reader.req_orientation = ORIENTATION_TOPLEFT;
  const TiffBands bands = tiff_bands(tiff, reader.orientation, height);
  if (!bands.top_down) {
    std::vector<uint32_t> first(width);
    if (auto read = band_read(TIFFRGBAImageGet(&reader, first.data(), width, 1), input); !read) return read;
    auto all = rows.whole();
    if (!all) return tl::unexpected(std::move(all).error());
    if (auto spent = charge_decode_work(uint64_t{width} * height)) return tl::unexpected(std::move(*spent));
    // The buffer comes from operator new, aligned for 32-bit words.
    return band_read(TIFFRGBAImageGet(&reader, reinterpret_cast<uint32_t*>(*all), width, height), input);
  }
  for (uint32_t top = 0; top < height; top += bands.rows) {
    const uint32_t count = std::min(bands.rows, height - top);
    if (auto spent = charge_decode_work(uint64_t{width} * count)) return tl::unexpected(std::move(*spent));
    if (auto last = rows.row(top + count - 1); !last) return tl::unexpected(std::move(last).error());
    reader.row_offset = static_cast<int>(top);
    auto* band = reinterpret_cast<uint32_t*>(decoded.pixels.data() + std::size_t{top} * width * kRgbaBytes);
    if (auto read = band_read(TIFFRGBAImageGet(&reader, band, width, count), input); !read) return read;
  }
  return {};
}

}  // namespace

Decoded decode_tiff(std::string_view bytes) {
  TiffInput input{.bytes = bytes, .offset = 0, .failure = {}, .decoding = false, .damage = {}};
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (options == nullptr) return tl::unexpected(std::string("TIFF decoder could not be set up: out of memory"));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiff_error, &input);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiff_warning, &input);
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
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_COMPRESSION, &compression);
  if (TIFFIsCODECConfigured(compression) != 1 || !bounded_codec(compression)) {
    const TIFFCodec* codec = TIFFFindCODEC(compression);
    return tl::unexpected(fmt::format("TIFF image could not be decoded: its compression ({}) is not one decoded here",
                                      codec != nullptr ? std::string(codec->name) : std::to_string(compression)));
  }
  const uint64_t working = tiff_working_bytes(tiff.get());
  if (auto limit = decode_budget_failure(width, height, working)) return tl::unexpected(std::move(*limit));
  char refusal[1024] = {};
  if (TIFFRGBAImageOK(tiff.get(), refusal) != 1) {
    return tl::unexpected(fmt::format("TIFF image could not be decoded: {}", refusal));
  }
  if (auto shortfall = tiff_data_shortfall(tiff.get(), bytes, width, height)) {
    return tl::unexpected(std::move(*shortfall));
  }
  // libtiff's strip or tile buffer is held before it reads one.
  DecoderMemory memory;
  if (auto held = memory.hold(working); !held) return tl::unexpected(std::move(held).error());
  RgbaImage decoded;
  PictureRows rows(decoded, width, height);
  input.decoding = true;
  if (auto read = read_rows(tiff.get(), width, height, rows, decoded, input); !read) {
    return tl::unexpected(std::move(read).error());
  }
  unpack_rgba_words(decoded.pixels);
  return decoded;
}

}  // namespace tarvo::documents::image_formats
