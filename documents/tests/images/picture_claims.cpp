// Files of a few hundred bytes at most whose headers claim large pictures;
// see picture_claims.hpp.

#include "documents/tests/images/picture_claims.hpp"

#include "documents/tests/images/image_fixtures.hpp"

#include <jpeglib.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstdio>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <tuple>
#include <utility>

namespace tarvo::documents::testing {
namespace {

void put_be(std::string& out, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void put_le(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// An 8-bit RGBA PNG whose image data is that of its first row only.
std::string png(uint32_t width, uint32_t height, bool interlaced) {
  const std::vector<uint8_t> row(std::size_t{width} * 4, 0);
  return with_png_size(write_png(width, 1, PngColour::kRgba, row, {.compression_level = 9, .interlaced = interlaced}),
                       width, height);
}

}  // namespace

namespace {

enum class JpegCoding { kHuffman, kArithmetic };

std::string jpeg_coded_claiming(uint16_t width, uint16_t height, bool progressive, int components, JpegCoding coding) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = 8;
  info.image_height = 8;
  info.input_components = components;
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  if (progressive) jpeg_simple_progression(&info);
  info.arith_code = coding == JpegCoding::kArithmetic ? TRUE : FALSE;
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(8 * static_cast<std::size_t>(components), 128);
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  // Segments after the start of image: marker, length (which counts itself).
  std::string kept = out.substr(0, 2);
  std::size_t at = 2;
  while (at + 4 <= out.size()) {
    const auto marker = static_cast<unsigned char>(out[at + 1]);
    const std::size_t length = (static_cast<unsigned char>(out[at + 2]) << 8) | static_cast<unsigned char>(out[at + 3]);
    std::string segment = out.substr(at, 2 + length);
    if (marker == 0xC0 || marker == 0xC2 || marker == 0xC9 || marker == 0xCA) {
      std::string sides;
      put_be(sides, height, 2);
      put_be(sides, width, 2);
      segment.replace(5, 4, sides);
    }
    if (marker == 0xDA) {  // the scans follow to the end
      kept += out.substr(at);
      break;
    }
    if (!(marker == 0xC4 && !progressive)) kept += segment;
    at += 2 + length;
  }
  return kept;
}

}  // namespace

std::string progressive_flat_jpeg(uint16_t width, uint16_t height, bool arithmetic,
                                  const std::vector<JpegScan>& script) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  std::vector<jpeg_scan_info> scans;
  for (const JpegScan& scan : script) {
    jpeg_scan_info one{};
    one.comps_in_scan = 1;
    one.component_index[0] = 0;
    one.Ss = scan.ss;
    one.Se = scan.se;
    one.Ah = scan.ah;
    one.Al = scan.al;
    scans.push_back(one);
  }
  if (scans.empty()) {
    jpeg_simple_progression(&info);
  } else {
    info.scan_info = scans.data();
    info.num_scans = static_cast<int>(scans.size());
  }
  info.arith_code = arithmetic ? TRUE : FALSE;
  jpeg_start_compress(&info, TRUE);
  const std::vector<unsigned char> row(width, 128);
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[] = {const_cast<unsigned char*>(row.data())};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

std::string repeat_last_scan(const std::string& jpeg, int repeats) {
  const std::size_t last = jpeg.rfind("\xFF\xDA");
  const std::size_t end = jpeg.size() - 2;  // the end-of-image marker
  const std::string scan = jpeg.substr(last, end - last);
  std::string out = jpeg.substr(0, end);
  out.reserve(jpeg.size() + scan.size() * static_cast<std::size_t>(repeats));
  for (int i = 0; i < repeats; ++i) out += scan;
  return out + jpeg.substr(end);
}

std::string jpeg_claiming(uint16_t width, uint16_t height, bool progressive, int components) {
  return jpeg_coded_claiming(width, height, progressive, components, JpegCoding::kHuffman);
}

std::string gif_claiming(uint16_t screen_width, uint16_t screen_height, uint16_t frame_width, uint16_t frame_height,
                         bool interlaced) {
  std::string out = "GIF89a";
  put_le(out, screen_width, 2);
  put_le(out, screen_height, 2);
  out += std::string("\x80\0\0", 3);
  out += std::string("\0\0\0\xFF\xFF\xFF", 6);
  out += ',';
  put_le(out, 0, 2);
  put_le(out, 0, 2);
  put_le(out, frame_width, 2);
  put_le(out, frame_height, 2);
  out.push_back(interlaced ? '\x40' : '\0');
  out += std::string("\x02\x02\x44\x01\0;", 6);
  return out;
}

namespace {

// A lossless WebP header of width x height followed by a few bytes.
std::string webp_lossless(uint16_t width, uint16_t height) {
  std::string chunk = "VP8L";
  std::string body;
  body += '\x2F';
  put_le(body, static_cast<uint32_t>(width - 1) | static_cast<uint32_t>(height - 1) << 14, 4);
  body += std::string(24, '\x55');
  put_le(chunk, static_cast<uint32_t>(body.size()), 4);
  chunk += body;
  std::string out = "RIFF";
  put_le(out, static_cast<uint32_t>(4 + chunk.size()), 4);
  return out + "WEBP" + chunk;
}

// A lossy WebP key frame of width x height whose first partition is 64
// zero bytes and whose token data is missing.
std::string webp_lossy(uint16_t width, uint16_t height) {
  constexpr uint32_t kPartition = 64;
  std::string body;
  const uint32_t tag = 0 | (0 << 1) | (1 << 4) | (kPartition << 5);  // key frame, version 0, shown
  put_le(body, tag, 3);
  body += "\x9d\x01\x2a";
  put_le(body, width, 2);
  put_le(body, height, 2);
  body += std::string(kPartition, '\0');
  std::string chunk = "VP8 ";
  put_le(chunk, static_cast<uint32_t>(body.size()), 4);
  chunk += body;
  std::string out = "RIFF";
  put_le(out, static_cast<uint32_t>(4 + chunk.size()), 4);
  return out + "WEBP" + chunk;
}

}  // namespace

std::string tiff_file(const std::vector<TiffEntry>& entries, std::string_view data) {
  std::string out("II*\0", 4);
  put_le(out, 8, 4);
  put_le(out, static_cast<uint32_t>(entries.size()), 2);
  for (const TiffEntry& entry : entries) {
    put_le(out, entry.tag, 2);
    put_le(out, entry.type, 2);
    put_le(out, 1, 4);
    put_le(out, entry.value, 4);
  }
  put_le(out, 0, 4);
  return out + std::string(data);
}

uint32_t tiff_data_at(std::size_t entries) { return static_cast<uint32_t>(8 + 2 + entries * 12 + 4); }

std::string tiff_claiming(uint32_t width, uint32_t height) {
  return tiff_file({{256, 4, width}, {257, 4, height}, {258, 3, 8}, {259, 3, 1}, {262, 3, 2}, {273, 4, 8}, {277, 3, 3},
                    {278, 4, height}, {279, 4, 1}},
                   {});
}

std::string bmp_file(uint32_t width, uint32_t height, uint16_t bits, uint32_t compression, std::string_view rows) {
  constexpr uint32_t kHeaderBytes = 54;
  std::string out = "BM";
  put_le(out, static_cast<uint32_t>(kHeaderBytes + rows.size()), 4);
  put_le(out, 0, 4);
  put_le(out, kHeaderBytes, 4);
  for (uint32_t value : {40U, width, height}) put_le(out, value, 4);
  put_le(out, 1, 2);
  put_le(out, bits, 2);
  put_le(out, compression, 4);
  for (int i = 0; i < 5; ++i) put_le(out, 0, 4);
  return out + std::string(rows);
}

double fastest_seconds(const std::function<void()>& run) {
  auto best = std::chrono::steady_clock::duration::max();
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::steady_clock::now() - start);
  }
  return std::chrono::duration<double>(best).count();
}

namespace {

// A 24-bit BMP header without the rows.
std::string bmp(uint32_t width, uint32_t height) { return bmp_file(width, height, 24, 0, {}); }

// One strip of `width` x `height` 16-bit RGB in `compression`, whose
// `stored` bytes are the start of the strip's real data.
std::string tiff_strip(uint32_t width, uint32_t height, uint16_t compression, uint32_t stored) {
  const std::string zeros(64 << 10, '\0');
  std::string data;
  if (compression == 8 || compression == 32946) {  // deflate
    uLongf size = compressBound(zeros.size());
    data.resize(size);
    compress2(reinterpret_cast<Bytef*>(data.data()), &size, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size(),
              9);
    data.resize(size);
  } else if (compression == 32773) {  // PackBits: runs of 128 zero bytes
    for (uint32_t i = 0; i < stored / 2; ++i) data += std::string("\x81\0", 2);
  } else {
    data = zeros;  // stored flat, or LZW codes of the byte 0
  }
  data.resize(stored, '\0');
  const std::vector<TiffEntry> entries = {{256, 4, width},  {257, 4, height}, {258, 3, 16},    {259, 3, compression},
                                          {262, 3, 2},      {273, 4, 0},      {277, 3, 3},     {278, 4, height},
                                          {279, 4, stored}, {284, 3, 1},      {339, 3, 1}};
  std::vector<TiffEntry> placed = entries;
  placed[5].value = tiff_data_at(entries.size());
  return tiff_file(placed, data);
}

// A 24-bit BMP header with `compression` and a few bytes of rows.
std::string bmp_compressed(uint32_t width, uint32_t height, uint32_t compression) {
  return bmp_file(width, height, 24, compression, std::string(8, '\x7F'));
}

// A valid lossless WebP of a flat picture: libwebp codes its pixels with
// one-symbol codes, no bits each, so the size in its header is all it takes
// to make it any size.
std::string flat_lossless_webp(uint16_t width, uint16_t height) {
  constexpr int kSide = 16;
  const std::vector<uint8_t> flat(kSide * kSide * 4, 0x80);
  uint8_t* encoded = nullptr;
  const std::size_t size = WebPEncodeLosslessRGBA(flat.data(), kSide, kSide, kSide * 4, &encoded);
  std::string out(reinterpret_cast<const char*>(encoded), size);
  WebPFree(encoded);
  // RIFF header (12 bytes), "VP8L" and its length, the signature byte,
  // then 14 bits each of width - 1 and height - 1.
  constexpr std::size_t kSizeAt = 21;
  uint32_t fields = 0;
  for (int i = 3; i >= 0; --i) fields = fields << 8 | static_cast<uint8_t>(out[kSizeAt + i]);
  fields = (fields & ~0x0FFFFFFFU) | static_cast<uint32_t>(width - 1) | static_cast<uint32_t>(height - 1) << 14;
  std::string sides;
  put_le(sides, fields, 4);
  out.replace(kSizeAt, 4, sides);
  return out;
}

}  // namespace

std::vector<HostileKind> hostile_pictures() {
  std::vector<HostileKind> kinds;
  HostileKind tiff{"TIFF strip", {}};
  // Compression: 1 none, 5 LZW, 8 and 32946 deflate, 32773 PackBits.
  for (const auto& [compression, stored, width] :
       std::vector<std::tuple<uint16_t, uint32_t, uint32_t>>{{8, 48, 7300},   {32946, 48, 7300}, {8, 200, 4000},
                                                              {5, 48, 7300},   {5, 400, 3000},    {32773, 48, 7300},
                                                              {32773, 300, 5000}, {1, 48, 7300},  {1, 400, 2000}}) {
    tiff.files.push_back({"TIFF compression " + std::to_string(compression) + " " + std::to_string(stored) +
                              " bytes for " + std::to_string(width) + "x" + std::to_string(width),
                          "png", tiff_strip(width, width, compression, stored)});
  }
  kinds.push_back(std::move(tiff));
  HostileKind bmp{"BMP compression", {}};
  const uint32_t values[] = {1, 2, 4, 5, 6, 0x7FFFFFFF, 0x80000000, 0xC0000000, 0xFFFFFFFF};
  for (std::size_t i = 0; i < std::size(values); ++i) {
    const bool wide = i % 2 == 1;
    bmp.files.push_back({"BMP compression " + std::to_string(values[i]) + (wide ? " 60000x1000" : " 8192x8192"), "png",
                         bmp_compressed(wide ? 60000 : 8192, wide ? 1000 : 8192, values[i])});
  }
  kinds.push_back(std::move(bmp));
  HostileKind jpeg{"JPEG", {}};
  const std::pair<uint16_t, uint16_t> jpeg_sizes[] = {{16384, 4096}, {8192, 8192}, {16384, 8192}};
  for (const auto& [width, height] : jpeg_sizes) {
    const std::string size = " " + std::to_string(width) + "x" + std::to_string(height);
    jpeg.files.push_back({"arithmetic JPEG" + size, "jpg",
                          jpeg_coded_claiming(width, height, false, 1, JpegCoding::kArithmetic)});
    jpeg.files.push_back({"arithmetic RGB JPEG" + size, "jpg",
                          jpeg_coded_claiming(width, height, false, 3, JpegCoding::kArithmetic)});
    jpeg.files.push_back({"progressive JPEG" + size, "jpg",
                          jpeg_coded_claiming(width, height, true, 1, JpegCoding::kHuffman)});
  }
  kinds.push_back(std::move(jpeg));
  HostileKind webp{"lossless WebP", {}};
  const std::pair<uint16_t, uint16_t> webp_sizes[] = {{16383, 6152}, {16383, 8192}, {12000, 11000},
                                                      {10000, 10000}, {9000, 9000},  {16383, 4500},
                                                      {8500, 8500},   {12000, 6000}, {16000, 5000}};
  for (const auto& [width, height] : webp_sizes) {
    webp.files.push_back({"lossless WebP " + std::to_string(width) + "x" + std::to_string(height), "webp",
                          flat_lossless_webp(width, height)});
  }
  kinds.push_back(std::move(webp));
  kinds.push_back({"TIFF codec", tiff_codec_claims()});
  HostileKind claims{"header claims", picture_claims(16384, 16384)};
  claims.files.resize(9);
  kinds.push_back(std::move(claims));
  return kinds;
}

std::vector<PictureClaim> picture_claims(uint16_t width, uint16_t height) {
  return {
      {"PNG", "png", png(width, height, false)},
      {"interlaced PNG", "png", png(width, height, true)},
      {"baseline JPEG", "jpg", jpeg_claiming(width, height, false, 1)},
      {"progressive JPEG", "jpg", jpeg_claiming(width, height, true, 1)},
      {"GIF", "gif", gif_claiming(width, height, width, height, false)},
      {"interlaced GIF", "gif", gif_claiming(width, height, width, height, true)},
      {"GIF screen around a 1x1 frame", "gif", gif_claiming(width, height, 1, 1, false)},
      {"lossless WebP", "webp", webp_lossless(width, height)},
      {"lossy WebP", "webp", webp_lossy(width, height)},
      {"TIFF named .png", "png", tiff_claiming(width, height)},
      {"BMP named .png", "png", bmp(width, height)},
  };
}

}  // namespace tarvo::documents::testing

namespace tarvo::documents::testing {

std::vector<PictureClaim> tiff_codec_claims() {
  constexpr uint32_t kSide = 8192;
  const auto strip = [](uint16_t compression, uint16_t samples, std::string data) {
    const std::vector<TiffEntry> entries = {
        {256, 4, kSide}, {257, 4, kSide},   {258, 3, 8},
        {259, 3, compression}, {262, 3, samples == 1 ? 1U : 2U}, {273, 4, tiff_data_at(9)},
        {277, 3, samples},     {278, 4, kSide}, {279, 4, static_cast<uint32_t>(data.size())}};
    return tiff_file(entries, data);
  };
  // An 8x8 grey JPEG whose frame says 8192x8192 and whose scan data stops
  // after 4 bytes.
  std::string jpeg = jpeg_claiming(kSide, kSide, false, 1);
  jpeg.resize(jpeg.find("\xFF\xDA") + 2 + 10 + 4);
  std::vector<PictureClaim> files;
  files.push_back({"TIFF JPEG strip cut after 4 bytes of scan data", "png", strip(7, 1, jpeg)});
  // Compression: 34925 LZMA, 50000 Zstandard, 50001 WebP, 34712 JPEG 2000,
  // 9 JBIG, 6 old-style JPEG, 32909 PixarLog, 34676 SGI log.
  for (const uint16_t compression : {34925, 50000, 50001, 34712, 9, 6, 32909, 34676}) {
    files.push_back({"TIFF compression " + std::to_string(compression), "png",
                     strip(compression, 3, std::string(120, '\x5A'))});
  }
  return files;
}

}  // namespace tarvo::documents::testing
