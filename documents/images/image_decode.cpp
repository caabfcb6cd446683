#include "documents/images/image_decode.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

// jpeglib.h uses FILE and size_t without including their headers, so
// the standard headers come first.
#include <fmt/format.h>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include "documents/images/codec_errors.hpp"
#include "documents/images/decode/decode_formats.hpp"
#include "documents/images/decode/decode_work.hpp"
#include "documents/images/decode/jpeg_scans.hpp"
#include "documents/images/decode/png_header.hpp"
#include "documents/images/image_scale.hpp"
#include "documents/images/picture_memory.hpp"

namespace tarvo::documents {

using namespace image_codec;

namespace image_formats {

std::optional<std::string> pixel_limit_failure(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0) return fmt::format("image has no pixels ({}x{})", width, height);
  // Checked side by side first, so the product cannot wrap.
  if (width <= kMaxDecodedPixels && height <= kMaxDecodedPixels && width * height <= kMaxDecodedPixels) {
    return side_limit_failure(width, height);
  }
  return fmt::format("image of {}x{} pixels exceeds the limit of {} pixels", width, height, kMaxDecodedPixels);
}

std::optional<std::string> decode_budget_failure(uint64_t width, uint64_t height, uint64_t working_bytes) {
  if (auto limit = pixel_limit_failure(width, height)) return limit;
  constexpr uint64_t kBudget = kMaxDecodedPixels * kRgbaBytes;
  const uint64_t pixel_bytes = width * height * kRgbaBytes;
  if (working_bytes <= kBudget - pixel_bytes) return std::nullopt;
  return fmt::format("image of {}x{} pixels needs more than the {} MiB decoding budget", width, height, kBudget >> 20);
}

uint64_t most_lzw_output(uint64_t codes) {
  constexpr uint64_t kTableSize = 4096;
  if (codes <= kTableSize) return codes * (codes + 3) / 2;
  return kTableSize * (kTableSize + 3) / 2 + (codes - kTableSize) * (kTableSize + 1);
}

uint32_t read_le(std::string_view bytes, std::size_t at, std::size_t size) {
  uint32_t value = 0;
  for (std::size_t i = size; i > 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i - 1]);
  return value;
}

uint32_t read_be(std::string_view bytes, std::size_t at, std::size_t size) {
  uint32_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

uint8_t unit_to_8bit(float value) {
  // NaN fails both comparisons and ends at 0.
  if (!(value > 0.0F)) return 0;
  if (value >= 1.0F) return 255;
  return static_cast<uint8_t>(value * 255.0F + 0.5F);
}

uint8_t linear_to_srgb8(float linear) {
  if (!(linear > 0.0F)) return 0;
  if (linear >= 1.0F) return 255;
  const float encoded = linear <= 0.0031308F ? linear * 12.92F : 1.055F * std::pow(linear, 1.0F / 2.4F) - 0.055F;
  return unit_to_8bit(encoded);
}

namespace {

constexpr std::string_view kDecoderOutOfMemory = "image decoder could not be set up: out of memory";
// libjpeg's own working memory (coefficient buffers of a progressive file,
// row buffers) is held to the pixel budget's bytes.
constexpr long kMaxJpegWorkingBytes = static_cast<long>(kMaxDecodedPixels * kRgbaBytes);

// Every colour type and depth becomes 8-bit RGBA by value: 16-bit samples
// keep their high byte, grey is repeated into R, G and B, a palette is
// looked up, and pixels without alpha get 255. No gamma or colour-profile
// conversion takes place, so the digest follows the stored values.
//
// Rows are made as libpng hands them over; an interlaced picture, whose
// first pass already touches rows all the way down, is made whole once its
// first row has come.
void read_png(png_structp png, png_infop info, uint64_t data_bytes, PictureRows& rows, std::string& failure) {
  png_read_info(png, info);
  const uint32_t width = png_get_image_width(png, info);
  const uint32_t height = png_get_image_height(png, info);
  // libpng keeps the current and the previous row, at most 8 bytes a pixel.
  if (auto limit = decode_budget_failure(width, height, 2 * (uint64_t{width} * 8 + 1))) {
    failure = std::move(*limit);
    return;
  }
  if (auto shortfall =
          png_data_shortfall(data_bytes, width, height, png_get_bit_depth(png, info), png_get_channels(png, info))) {
    failure = std::move(*shortfall);
    return;
  }
  const int colour_type = png_get_color_type(png, info);
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  png_set_strip_16(png);
  png_set_packing(png);
  if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if ((colour_type & PNG_COLOR_MASK_COLOR) == 0) {
    png_set_expand_gray_1_2_4_to_8(png);
    png_set_gray_to_rgb(png);
  }
  if (transparency) png_set_tRNS_to_alpha(png);
  if ((colour_type & PNG_COLOR_MASK_ALPHA) == 0 && !transparency) png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const std::size_t stride = std::size_t{width} * kRgbaBytes;
  if (png_get_rowbytes(png, info) != stride) png_error(png, "PNG rows do not convert to 8-bit RGBA");
  rows.start(width, height);
  const auto spent = [&](std::string text) { failure = std::move(text); };
  // Each pass of an interlaced picture fills in more pixels of the same
  // rows (a row outside a pass is left as it is), so after its first row
  // the whole picture is made.
  for (int pass = 0; pass < passes; ++pass) {
    for (uint32_t row = 0; row < height; ++row) {
      const bool growing = passes == 1 || (pass == 0 && row == 0);
      auto start = growing ? rows.row(row) : rows.whole();
      if (!start) return spent(std::move(start).error());
      png_read_row(png, growing ? *start : *start + stride * row, nullptr);
    }
  }
  png_read_end(png, nullptr);
}

}  // namespace

Decoded decode_png(std::string_view bytes) {
  RgbaImage decoded;
  PictureRows rows(decoded);
  const uint64_t data_bytes = png_image_data_bytes(bytes);
  std::string failure = read_png_from_memory(
      bytes, static_cast<png_uint_32>(kMaxDecodedPixels), kDecoderOutOfMemory,
      [&rows, data_bytes](png_structp png, png_infop info, std::string& failed) {
        read_png(png, info, data_bytes, rows, failed);
      });
  if (!failure.empty()) return tl::unexpected(std::move(failure));
  return decoded;
}

namespace {

// The largest of libjpeg's scale divisors whose output still holds the
// target in both directions.
unsigned jpeg_scale_denominator(uint32_t width, uint32_t height, const TargetSize& target) {
  const auto [target_width, target_height] = target(width, height);
  for (unsigned denominator : {8U, 4U, 2U}) {
    const uint64_t scaled_width = (uint64_t{width} + denominator - 1) / denominator;
    const uint64_t scaled_height = (uint64_t{height} + denominator - 1) / denominator;
    if (scaled_width >= target_width && scaled_height >= target_height) return denominator;
  }
  return 1;
}

// The working memory libjpeg will hold beside the output: a progressive or
// multi-scan file keeps the coefficients of the whole picture (one 128-byte
// block per 8x8 samples of each component, rounded up to whole MCUs), any
// file a few rows of samples per component.
uint64_t jpeg_working_bytes(jpeg_decompress_struct& info) {
  uint64_t bytes = 0;
  const bool whole_picture = info.progressive_mode || info.buffered_image || jpeg_has_multiple_scans(&info);
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& component = info.comp_info[c];
    const uint64_t h = std::max(component.h_samp_factor, 1);
    const uint64_t v = std::max(component.v_samp_factor, 1);
    const uint64_t wide = (uint64_t{component.width_in_blocks} + h - 1) / h * h;
    const uint64_t high = (uint64_t{component.height_in_blocks} + v - 1) / v * v;
    bytes += whole_picture ? wide * high * sizeof(JBLOCK) : wide * DCTSIZE * v * 3;
  }
  return bytes;
}

// Huffman coding spends at least one bit on each block of a component in
// its first (DC) scan, so a file of n bytes holds at most 8n blocks of its
// largest component: a 123-byte file cannot be a 16384x4096 picture.
// Arithmetic coding has no such floor; its scans are watched as they
// decode instead (jpeg_progress).
std::optional<std::string> jpeg_data_shortfall(const jpeg_decompress_struct& info, uint64_t file_bytes) {
  if (info.arith_code) return std::nullopt;
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& component = info.comp_info[c];
    if (uint64_t{component.width_in_blocks} * component.height_in_blocks > file_bytes * 8) {
      return fmt::format("JPEG image data is too short for a picture of {}x{} pixels", info.image_width,
                         info.image_height);
    }
  }
  return std::nullopt;
}

void read_jpeg(jpeg_decompress_struct& info, std::string_view bytes, const TargetSize* target, PictureRows& rows,
               DecoderMemory& memory, std::string& failure) {
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  if (auto limit = pixel_limit_failure(info.image_width, info.image_height)) {
    failure = std::move(*limit);
    return;
  }
  if (auto scans = jpeg_scan_failure(bytes)) {
    failure = std::move(*scans);
    return;
  }
  size_decode_work(info.image_width, info.image_height);
  if (target != nullptr) {
    info.scale_num = 1;
    info.scale_denom = jpeg_scale_denominator(info.image_width, info.image_height, *target);
  }
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_calc_output_dimensions(&info);
  const uint64_t working = jpeg_working_bytes(info);
  if (auto limit = decode_budget_failure(info.output_width, info.output_height, working)) {
    failure = std::move(*limit);
    return;
  }
  if (auto shortfall = jpeg_data_shortfall(info, bytes.size())) {
    failure = std::move(*shortfall);
    return;
  }
  // libjpeg's buffers are held before it allocates them, and what it
  // allocates beyond that is held to what the budget leaves.
  if (auto held = memory.hold(working); !held) {
    failure = std::move(held).error();
    return;
  }
  info.mem->max_memory_to_use =
      static_cast<long>(kMaxJpegWorkingBytes - uint64_t{info.output_width} * info.output_height * kRgbaBytes);
  jpeg_start_decompress(&info);
  rows.start(info.output_width, info.output_height);
  while (info.output_scanline < info.output_height) {
    auto out = rows.row(info.output_scanline);
    if (!out) {
      failure = std::move(out).error();
      return;
    }
    JSAMPROW row = *out;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
}

// libjpeg makes up data where a scan's data ends early (at the end of the
// file, or at a marker met before the scan is complete: grey rows, with a
// warning) so that a cut file still shows; here that ends the decode, or a
// few hundred bytes would stand for a whole picture's worth of made-up
// rows. A scan that repeats or goes back over coefficients earlier scans
// finished (which jpeg_scan_failure refuses from the markers) ends it too.
// Other warnings leave a usable picture.
void jpeg_message(j_common_ptr info, int level) {
  const int code = info->err->msg_code;
  if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_BOGUS_PROGRESSION)) {
    jpeg_fail(info);
  }
}

// What libjpeg's progress monitor keeps between its calls: the scan and row
// of MCUs it was last called in.
struct JpegWatch {
  jpeg_progress_mgr manager{};
  int scan = -1;
  JDIMENSION row = 0;
};

// Keeps a refusal as the decode's message; whether there was one. The jump
// that ends the decode is made by the caller once the text is gone, as a
// longjmp runs no destructor.
bool keep_refusal(j_decompress_ptr info, const std::optional<std::string>& refusal) {
  if (!refusal) return false;
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  std::snprintf(errors->message, sizeof errors->message, "%s", refusal->c_str());
  return true;
}

// The arithmetic decoder reads zeros once its scan's data has met a marker,
// without a warning, so a sequential file cut after its first blocks would
// decode into a whole picture of made-up rows: a sequential scan whose
// marker has been met while more than an eighth of its rows are still to
// come ends the decode. (A scan meets its marker a few bytes before its
// last blocks, which an eighth of the rows leaves room for; a flat picture
// can take no bytes at all, so pictures of up to 2048x2048 pixels, 16 MB,
// are decoded however little their data holds.) The scans of a progressive
// file of a flat picture meet their markers within their first rows
// whatever its size, so there the check would refuse what libjpeg wrote;
// their work is held by the count below, and their order by the markers.
constexpr uint64_t kJpegAlwaysDecodedPixels = uint64_t{2048} * 2048;

std::optional<std::string> arithmetic_data_failure(j_decompress_ptr info) {
  if (!info->arith_code || info->progressive_mode || info->unread_marker == 0 || info->total_iMCU_rows == 0 ||
      uint64_t{info->image_width} * info->image_height <= kJpegAlwaysDecodedPixels) {
    return std::nullopt;
  }
  const JDIMENSION left = info->total_iMCU_rows - std::min(info->input_iMCU_row, info->total_iMCU_rows);
  if (left <= info->total_iMCU_rows / 8) return std::nullopt;
  return fmt::format("JPEG image data ends before its {}x{} pixels do", info->image_width, info->image_height);
}

// libjpeg reports progress as it reads each row of MCUs of each scan (for
// a progressive file, every scan before the first output row), which is
// where a file of many scans spends its time. A scan visits every block of
// its components and decodes the coefficients of its spectral band in each,
// so each row read counts the picture's rows it covers, for each component
// of the scan, by the share of a block's 64 coefficients it codes plus one
// for the visit: a sequential scan counts one pass, 64 scans of one
// coefficient each two. No more scans are read than any encoder writes, as
// libjpeg-turbo's scan limit does.
uint64_t scan_row_work(j_decompress_ptr info) {
  constexpr uint64_t kBlockCost = DCTSIZE2 + 1;
  const bool banded = info->progressive_mode && info->Se >= info->Ss && info->Se < DCTSIZE2;
  const uint64_t coded = banded ? uint64_t(info->Se - info->Ss + 1) : DCTSIZE2;
  const uint64_t rows = uint64_t{DCTSIZE} * std::max(info->max_v_samp_factor, 1);
  const uint64_t samples = uint64_t{info->image_width} * rows * std::max(info->comps_in_scan, 1);
  return (samples * (coded + 1) + kBlockCost - 1) / kBlockCost;
}

std::optional<std::string> progress_failure(j_decompress_ptr info) {
  auto* watch = reinterpret_cast<JpegWatch*>(info->progress);
  if (info->input_scan_number > kMaxJpegScans) {
    return fmt::format("JPEG image has more than {} scans, more than any encoder writes", kMaxJpegScans);
  }
  uint64_t units = 0;
  if (info->input_scan_number != watch->scan || info->input_iMCU_row != watch->row) {
    watch->scan = info->input_scan_number;
    watch->row = info->input_iMCU_row;
    units = scan_row_work(info);
  }
  if (auto spent = charge_decode_work(units)) return spent;
  return arithmetic_data_failure(info);
}

void jpeg_progress(j_common_ptr common) {
  auto* info = reinterpret_cast<j_decompress_ptr>(common);
  if (keep_refusal(info, progress_failure(info))) std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

// A target asks for the output at the smallest scale that still holds it.
Decoded decode_jpeg_at(std::string_view bytes, const TargetSize* target) {
  jpeg_decompress_struct info{};
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpeg_fail;
  errors.manager.output_message = jpeg_quiet;
  errors.manager.emit_message = jpeg_message;
  JpegWatch progress;
  progress.manager.progress_monitor = jpeg_progress;
  RgbaImage decoded;
  PictureRows rows(decoded);
  DecoderMemory memory;
  std::string failure;
  const bool read_through = common::run_under_jump(errors.jump, [&] {
    jpeg_create_decompress(&info);
    info.progress = &progress.manager;
    info.mem->max_memory_to_use = kMaxJpegWorkingBytes;
    read_jpeg(info, bytes, target, rows, memory, failure);
  });
  if (!read_through) failure = errors.message;
  jpeg_destroy_decompress(&info);
  if (!failure.empty()) return tl::unexpected(std::move(failure));
  return decoded;
}

}  // namespace

Decoded decode_jpeg(std::string_view bytes) { return decode_jpeg_at(bytes, nullptr); }

}  // namespace image_formats

namespace {

using image_formats::Decoded;

// A format is told by `lead` at the start of the file and `signature` at
// `offset` (containers put the format's name after a size field).
struct Format {
  ImageFormat format;
  std::string_view lead;
  std::size_t offset;
  std::string_view signature;
  Decoded (*decode)(std::string_view bytes);
};

Decoded decode_bmp(std::string_view bytes) { return image_formats::decode_with_stb(bytes, "BMP"); }
// The header of a binary PNM (P5 grey, P6 colour) and whether the file holds
// every sample it announces: stb_image reads the samples without looking at
// the end of its input, so a short file would send it past the buffer.
std::optional<std::string> pnm_shortfall(std::string_view bytes) {
  std::size_t at = 2;
  const auto skip_space = [&] {
    while (at < bytes.size()) {
      const char c = bytes[at];
      if (c == '#') {
        while (at < bytes.size() && bytes[at] != '\n' && bytes[at] != '\r') ++at;
      } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
        ++at;
      } else {
        break;
      }
    }
  };
  const auto number = [&]() -> std::optional<std::uint64_t> {
    skip_space();
    std::uint64_t value = 0;
    const std::size_t start = at;
    while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(bytes[at] - '0');
      if (++at - start > 10) return std::nullopt;
    }
    if (at == start) return std::nullopt;
    return value;
  };
  const bool grey = bytes.size() >= 2 && bytes.substr(0, 2) == "P5";
  const bool colour = bytes.size() >= 2 && bytes.substr(0, 2) == "P6";
  if (!grey && !colour) return std::nullopt;  // stb_image refuses the other kinds itself
  const auto width = number();
  const auto height = number();
  const auto maximum = number();
  if (!width || !height || !maximum || *maximum == 0 || *maximum > 65535) return std::string("PNM header is invalid");
  if (auto limit = image_formats::pixel_limit_failure(*width, *height)) return limit;
  ++at;  // the one white-space byte before the samples
  const std::uint64_t sample_bytes = *maximum > 255 ? 2 : 1;
  std::uint64_t needed = 0;
  if (__builtin_mul_overflow(*width, *height, &needed) ||
      __builtin_mul_overflow(needed, (grey ? 1 : 3) * sample_bytes, &needed) || at > bytes.size() ||
      bytes.size() - at < needed) {
    return std::string("PNM image data is truncated");
  }
  return std::nullopt;
}

Decoded decode_pnm(std::string_view bytes) {
  if (auto shortfall = pnm_shortfall(bytes)) return tl::unexpected(std::move(*shortfall));
  return image_formats::decode_with_stb(bytes, "PNM");
}
Decoded decode_hdr(std::string_view bytes) { return image_formats::decode_with_stb(bytes, "Radiance HDR"); }

Decoded refuse_avif(std::string_view) {
  return tl::unexpected(std::string("unsupported image format: AVIF images are recognised but not decoded"));
}
Decoded refuse_qoi(std::string_view) {
  return tl::unexpected(std::string("unsupported image format: QOI images are recognised but not decoded"));
}

Decoded refuse_dds(std::string_view) {
  return tl::unexpected(std::string("unsupported image format: DDS images are recognised but not decoded"));
}

using namespace std::string_view_literals;

// Signatures are tried in order; none is a prefix of another.
constexpr std::array kFormats = {
    Format{ImageFormat::kPng, "", 0, "\x89PNG\r\n\x1a\n"sv, image_formats::decode_png},
    Format{ImageFormat::kJpeg, "", 0, "\xFF\xD8\xFF"sv, image_formats::decode_jpeg},
    Format{ImageFormat::kGif, "", 0, "GIF87a"sv, image_formats::decode_gif},
    Format{ImageFormat::kGif, "", 0, "GIF89a"sv, image_formats::decode_gif},
    Format{ImageFormat::kWebp, "RIFF"sv, 8, "WEBP"sv, image_formats::decode_webp},
    Format{ImageFormat::kTiff, "", 0, "II*\0"sv, image_formats::decode_tiff},
    Format{ImageFormat::kTiff, "", 0, "MM\0*"sv, image_formats::decode_tiff},
    Format{ImageFormat::kTiff, "", 0, "II+\0"sv, image_formats::decode_tiff},  // BigTIFF
    Format{ImageFormat::kTiff, "", 0, "MM\0+"sv, image_formats::decode_tiff},
    Format{ImageFormat::kOpenExr, "", 0, "\x76\x2F\x31\x01"sv, image_formats::decode_openexr},
    Format{ImageFormat::kBmp, "", 0, "BM"sv, decode_bmp},
    Format{ImageFormat::kPnm, "", 0, "P5"sv, decode_pnm},  // grey map
    Format{ImageFormat::kPnm, "", 0, "P6"sv, decode_pnm},  // colour map
    Format{ImageFormat::kRadianceHdr, "", 0, "#?RADIANCE\n"sv, decode_hdr},
    Format{ImageFormat::kRadianceHdr, "", 0, "#?RGBE\n"sv, decode_hdr},
    Format{ImageFormat::kIco, "", 0, "\0\0\1\0"sv, image_formats::decode_ico},
    Format{ImageFormat::kFarbfeld, "", 0, "farbfeld"sv, image_formats::decode_farbfeld},
    Format{ImageFormat::kAvif, "", 4, "ftypavif"sv, refuse_avif},
    Format{ImageFormat::kAvif, "", 4, "ftypavis"sv, refuse_avif},
    Format{ImageFormat::kQoi, "", 0, "qoif"sv, refuse_qoi},
    Format{ImageFormat::kDds, "", 0, "DDS "sv, refuse_dds},
};

constexpr std::string_view kUnsupportedFormat =
    "unsupported image format: only PNG, JPEG, GIF, WebP, TIFF, OpenEXR, BMP, PNM (P5, P6), Radiance HDR, ICO and "
    "farbfeld images can be decoded";

bool matches(std::string_view bytes, const Format& format) {
  return bytes.starts_with(format.lead) && bytes.size() >= format.offset &&
         bytes.substr(format.offset).starts_with(format.signature);
}

}  // namespace

std::optional<ImageFormat> detect_image_format(std::string_view bytes) {
  for (const Format& format : kFormats) {
    if (matches(bytes, format)) return format.format;
  }
  return std::nullopt;
}

tl::expected<RgbaImage, std::string> decode_rgba_image(std::string_view bytes) {
  const DecodeWork work;
  for (const Format& format : kFormats) {
    if (matches(bytes, format)) return format.decode(bytes);
  }
  return tl::unexpected(std::string(kUnsupportedFormat));
}

tl::expected<RgbaImage, std::string> decode_rgba_image_within(std::string_view bytes, uint32_t max_side) {
  const DecodeWork work(max_side);
  return decode_rgba_image(bytes);
}

tl::expected<RgbaImage, std::string> decode_rgba_image_holding(std::string_view bytes, const TargetSize& target) {
  if (detect_image_format(bytes) == ImageFormat::kJpeg) {
    const DecodeWork work;
    return image_formats::decode_jpeg_at(bytes, &target);
  }
  return decode_rgba_image(bytes);
}

tl::expected<RgbaImage, std::string> decode_scaled_rgba_image(std::string_view bytes, const TargetSize& target) {
  // The full size decides the target, whatever scale the pixels come at.
  uint32_t full_width = 0;
  uint32_t full_height = 0;
  const TargetSize noting = [&](uint32_t width, uint32_t height) {
    full_width = width;
    full_height = height;
    return target(width, height);
  };
  auto image = decode_rgba_image_holding(bytes, noting);
  if (!image) return image;
  if (full_width == 0) {
    full_width = image->width;
    full_height = image->height;
  }
  if (image->width == 0 || image->height == 0) return image;
  const auto [width, height] = target(full_width, full_height);
  return scale_rgba_image(*image, width, height);
}

}  // namespace tarvo::documents
