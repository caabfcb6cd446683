// The time a decode takes is held to what its picture's own size needs:
// JPEG files that repeat their scans are refused from their markers, scans
// are counted by the coefficients they code, Stop and the
// deadline end every format's decode, valid arithmetic-coded progressive
// files decode at any size, and TIFF strips in codecs whose output has no
// bound from their data are refused before anything is made.

#include <gtest/gtest.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "documents/images/decode/decode_work.hpp"
#include "documents/images/image_decode.hpp"
#include "documents/images/picture_memory.hpp"
#include "documents/tests/images/costly_pictures.hpp"
#include "documents/tests/images/image_fixtures.hpp"
#include "documents/tests/images/picture_claims.hpp"
#include "tests/support/peak_memory.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvo::documents {
namespace {

using testing::JpegScan;

std::pair<uint32_t, uint32_t> small_preview(uint32_t, uint32_t) { return {64, 64}; }

double real_png_seconds() {
  const std::string real = testing::write_solid_png(1024, 1024, 0x336699FF);
  return testing::fastest_seconds([&] { EXPECT_TRUE(decode_rgba_image(real)); });
}

std::string outcome_of(const tl::expected<RgbaImage, std::string>& image) {
  return image ? "decoded" : image.error();
}

// A progressive file repeats its last scan (an AC refinement: libjpeg warns
// of it) or its first AC scan (no successive approximation: libjpeg says
// nothing); at 2048x2048 and 8192x8192, Huffman and arithmetic coded, and
// one at the 12 MB a viewed picture may be. Each is refused, whole and for a
// preview, in less than twice what a real 1024x1024 PNG takes to decode.
TEST(DecodeWork, RepeatedScansAreRefusedFromTheMarkers) {
  const std::vector<JpegScan> unrefined = {{0, 0, 0, 0}, {1, 63, 0, 0}};
  const std::string base = testing::progressive_flat_jpeg(2048, 2048, false);
  ASSERT_TRUE(decode_rgba_image(base)) << "the picture itself is sound";
  const std::string unrefined_base = testing::progressive_flat_jpeg(2048, 2048, false, unrefined);
  ASSERT_TRUE(decode_rgba_image(unrefined_base));
  const std::size_t scan_bytes = testing::repeat_last_scan(base, 1).size() - base.size();
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"SOF2 2048x2048, 3000 repeats", testing::repeat_last_scan(base, 3000)},
      {"SOF10 2048x2048, 3000 repeats",
       testing::repeat_last_scan(testing::progressive_flat_jpeg(2048, 2048, true), 3000)},
      {"SOF2 8192x8192, 1000 repeats",
       testing::repeat_last_scan(testing::progressive_flat_jpeg(8192, 8192, false), 1000)},
      {"SOF10 8192x8192, 1000 repeats",
       testing::repeat_last_scan(testing::progressive_flat_jpeg(8192, 8192, true), 1000)},
      {"SOF2 2048x2048 at 12 MB",
       testing::repeat_last_scan(base, static_cast<int>(((12u << 20) - base.size()) / scan_bytes))},
      {"first AC scan repeated 3000 times", testing::repeat_last_scan(unrefined_base, 3000)},
      {"first AC scan repeated once", testing::repeat_last_scan(unrefined_base, 1)},
  };
  const double reference = real_png_seconds();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LE(c.bytes.size(), 12u << 20);
    std::string whole;
    std::string preview;
    const double seconds = testing::fastest_seconds([&] {
      whole = outcome_of(decode_rgba_image(c.bytes));
      preview = outcome_of(decode_rgba_image_holding(c.bytes, small_preview));
    });
    EXPECT_NE(whole.find("scans repeat or go back over finished coefficients"), std::string::npos) << whole;
    EXPECT_EQ(preview, whole);
    EXPECT_LE(seconds, 2 * reference) << seconds << " s, a real 1024x1024 PNG " << reference << " s";
    EXPECT_EQ(picture_memory_in_use(), 0u);
  }
  // 127 scans that follow one another as the format allows: each AC
  // coefficient alone, its first bits and then its last.
  std::vector<JpegScan> one_by_one = {{0, 0, 0, 0}};
  for (int k = 1; k < 64; ++k) one_by_one.push_back({k, k, 0, 1});
  for (int k = 1; k < 64; ++k) one_by_one.push_back({k, k, 1, 0});
  EXPECT_EQ(outcome_of(decode_rgba_image(testing::progressive_flat_jpeg(16, 16, false, one_by_one))),
            "JPEG image has more than 100 scans, more than any encoder writes");
}

// A scan is charged by the coefficients it codes of each block: 64 scans of
// one coefficient each, and eight bands, decode as libjpeg writes them.
TEST(DecodeWork, ScansAreChargedByTheCoefficientsTheyCode) {
  std::vector<JpegScan> one_each = {{0, 0, 0, 0}};
  for (int k = 1; k < 64; ++k) one_each.push_back({k, k, 0, 0});
  std::vector<JpegScan> bands = {{0, 0, 0, 0}};
  for (int k = 1; k < 64; k += 9) bands.push_back({k, k + 8, 0, 0});
  for (const bool arithmetic : {false, true}) {
    SCOPED_TRACE(arithmetic ? "arithmetic" : "Huffman");
    for (const auto* script : {&one_each, &bands}) {
      const auto decoded = decode_rgba_image(testing::progressive_flat_jpeg(1024, 1024, arithmetic, *script));
      ASSERT_TRUE(decoded) << decoded.error();
      EXPECT_EQ(decoded->pixels[4 * 1000 * 1024 + 4 * 77], 128);
      EXPECT_LE(last_decode_work(), 1024u * 1024 * 4);
    }
    EXPECT_EQ(picture_memory_in_use(), 0u);
  }
}

// Flat arithmetic-coded progressive files as libjpeg writes them take a few
// hundred bytes whatever their size; they decode at 4096x4096 and, for a
// preview, at 8192x8192.
TEST(DecodeWork, ValidArithmeticProgressiveFilesDecodeAtAnySize) {
  const std::string large = testing::progressive_flat_jpeg(4096, 4096, true);
  EXPECT_LT(large.size(), 1024u);
  const auto image = decode_rgba_image(large);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 4096u);
  EXPECT_EQ(image->pixels[4 * (4096u * 4095 + 4095)], 128);
  const auto preview = decode_rgba_image_holding(testing::progressive_flat_jpeg(8192, 8192, true), small_preview);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->width, 1024u);
}

void put_le(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void put_be(std::string& out, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// A small picture of each format the decoder reads.
std::vector<std::pair<std::string, std::string>> one_of_each_format() {
  const std::string png = testing::write_solid_png(8, 8, 0x336699FF);
  std::string ico("\0\0\1\0\1\0", 6);
  ico += std::string("\x08\x08\0\0\1\0\x20\0", 8);
  put_le(ico, static_cast<uint32_t>(png.size()), 4);
  put_le(ico, 22, 4);
  ico += png;
  std::string farbfeld = "farbfeld";
  put_be(farbfeld, 1, 4);
  put_be(farbfeld, 1, 4);
  farbfeld += std::string(8, '\x7F');
  const std::vector<uint8_t> rgba(4 * 4 * 4, 0x7F);
  uint8_t* encoded = nullptr;
  const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), 4, 4, 16, &encoded);
  std::string webp(reinterpret_cast<const char*>(encoded), size);
  WebPFree(encoded);
  const std::string tiff = testing::tiff_file({{256, 4, 2}, {257, 4, 2}, {258, 3, 8}, {259, 3, 1}, {262, 3, 2},
                                               {273, 4, testing::tiff_data_at(9)}, {277, 3, 3}, {278, 4, 2},
                                               {279, 4, 12}},
                                              std::string(12, '\x40'));
  return {
      {"PNG", png},
      {"JPEG", testing::write_grey_jpeg(8, 8, std::vector<uint8_t>(64, 99))},
      {"progressive JPEG", testing::progressive_flat_jpeg(8, 8, false)},
      {"GIF", testing::gif_claiming(1, 1, 1, 1, false)},
      {"WebP", webp},
      {"TIFF", tiff},
      {"BMP", testing::bmp_file(2, 2, 24, 0, std::string(16, '\x20'))},
      {"PNM", "P6\n2 2\n255\n" + std::string(12, '\x30')},
      {"Radiance HDR", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n\x80\x80\x80\x80"},
      {"ICO", ico},
      {"farbfeld", farbfeld},
  };
}

// Every format's decode, whole and for a preview, ends with the stop text
// when its scope's stop is requested and with the deadline's text once its
// deadline has passed: the one count every decoder makes its rows through
// checks both.
TEST(DecodeWork, EveryFormatObeysStopAndItsDeadline) {
  std::stop_source stopped;
  stopped.request_stop();
  for (const auto& [format, bytes] : one_of_each_format()) {
    SCOPED_TRACE(format);
    ASSERT_TRUE(decode_rgba_image(bytes)) << decode_rgba_image(bytes).error();
    {
      const DecodeScope scope(stopped.get_token());
      EXPECT_EQ(outcome_of(decode_rgba_image(bytes)), kDecodeStopped);
      EXPECT_EQ(outcome_of(decode_rgba_image_holding(bytes, small_preview)), kDecodeStopped);
    }
    {
      const DecodeScope scope(std::stop_token{}, std::chrono::nanoseconds(-1));
      EXPECT_EQ(outcome_of(decode_rgba_image(bytes)), "image decoding took longer than 0 s");
    }
    EXPECT_TRUE(decode_rgba_image(bytes)) << "the scope is gone";
    EXPECT_EQ(picture_memory_in_use(), 0u);
  }
}

// Stop while a large valid picture decodes ends the decode in a fraction of
// the time the whole decode takes.
TEST(DecodeWork, StopEndsADecodeInProgress) {
  const std::string large = testing::progressive_flat_jpeg(8192, 8192, true);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(decode_rgba_image(large));
  const auto whole = std::chrono::steady_clock::now() - start;
  const testing::StoppedDecode stopped = testing::decode_stopped_part_way(large, whole);
  EXPECT_EQ(stopped.outcome, kDecodeStopped);
  EXPECT_LE(stopped.after_stop, whole / 4);
  EXPECT_EQ(picture_memory_in_use(), 0u);
}

// A 64x64 grey TIFF of noise, one strip in `compression`.
std::string write_grey_tiff(uint16_t compression) {
  tarvo::testing::TempDir dir;
  const auto path = dir / "picture.tif";
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 64);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 64);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 64);
  std::minstd_rand noise(7);
  std::vector<uint8_t> row(64);
  for (uint32_t y = 0; y < 64; ++y) {
    for (uint8_t& sample : row) sample = static_cast<uint8_t>(noise());
    EXPECT_EQ(TIFFWriteScanline(tiff, row.data(), y, 0), 1);
  }
  TIFFClose(tiff);
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Strips in codecs without a bound from their data, or that libtiff cannot
// decode, and a JPEG strip that stops after 4 bytes of scan data: each is
// refused in less than a real 1024x1024 PNG's decode and within 16 MiB,
// nine at once within 64 MiB, and none makes a picture.
TEST(DecodeWork, TiffCodecsWithoutABoundAreRefusedBeforeAnythingIsMade) {
  const double reference = real_png_seconds();
  const auto files = testing::tiff_codec_claims();
  ASSERT_EQ(files.size(), 9u);
  for (const testing::PictureClaim& file : files) {
    SCOPED_TRACE(file.name);
    ASSERT_LT(file.bytes.size(), 300u);
    ASSERT_TRUE(assistant::testing::reset_peak());
    const std::uint64_t before = assistant::testing::status_kib("VmRSS");
    std::string outcome;
    const double seconds = testing::fastest_seconds([&] { outcome = outcome_of(decode_rgba_image(file.bytes)); });
    EXPECT_LE(assistant::testing::peak_growth_kib(before), 16u * 1024) << outcome;
    EXPECT_LE(seconds, reference) << outcome;
    EXPECT_TRUE(outcome.starts_with("TIFF image")) << outcome;
    EXPECT_EQ(picture_memory_in_use(), 0u);
  }
  ASSERT_TRUE(assistant::testing::reset_peak());
  const std::uint64_t before = assistant::testing::status_kib("VmRSS");
  std::vector<std::thread> round;
  for (const testing::PictureClaim& file : files) round.emplace_back([&file] { (void)decode_rgba_image(file.bytes); });
  for (std::thread& call : round) call.join();
  EXPECT_LE(assistant::testing::peak_growth_kib(before), 64u * 1024);
}

// The bounded codecs still decode what their data holds; a JPEG strip that
// meets a marker part way, which libjpeg would fill with grey and only
// warn of, is refused.
TEST(DecodeWork, TiffStripsDecodeAndADamagedJpegStripIsRefused) {
  for (const uint16_t compression : {COMPRESSION_JPEG, COMPRESSION_ZSTD, COMPRESSION_LZMA, COMPRESSION_LZW}) {
    SCOPED_TRACE(compression);
    if (TIFFIsCODECConfigured(compression) != 1) GTEST_SKIP() << "libtiff is built without codec " << compression;
    const std::string tiff = write_grey_tiff(compression);
    const auto image = decode_rgba_image(tiff);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 64u);
  }
  std::string damaged = write_grey_tiff(COMPRESSION_JPEG);
  const std::size_t scan = damaged.find("\xFF\xDA");
  ASSERT_NE(scan, std::string::npos);
  damaged.replace(scan + 40, 2, "\xFF\xD9");
  const auto refused = decode_rgba_image(damaged);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("TIFF image data is damaged or ends early: ")) << refused.error();
}

}  // namespace
}  // namespace tarvo::documents
