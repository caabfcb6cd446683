#pragma once

// Small files that claim large pictures, one or more per format the decoder
// reads: a header that announces `width` x `height` and, after it, a few
// bytes of picture data or none. Shared by the decoder's tests and the chat
// turn that views them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents::testing {

struct PictureClaim {
  std::string name;       // the format and what is odd about the file
  std::string extension;  // one view_image accepts: png, jpg, gif or webp
  std::string bytes;
};

std::vector<PictureClaim> picture_claims(uint16_t width, uint16_t height);

// The builders behind them. An 8x8 JPEG of `components` (1 grey, 3 RGB)
// whose frame header claims width x height: a baseline one without its
// Huffman tables (the decoder's standard ones are the encoder's), a
// progressive one with its scans as written.
std::string jpeg_claiming(uint16_t width, uint16_t height, bool progressive, int components);
// A GIF with a two-colour table, a screen of `screen_*` and a frame of
// `frame_*` at the origin whose LZW data is a clear code and the end.
std::string gif_claiming(uint16_t screen_width, uint16_t screen_height, uint16_t frame_width, uint16_t frame_height,
                         bool interlaced);
// A little-endian TIFF of one directory whose entries each hold one value,
// followed by `data`, which starts at tiff_data_at(the number of entries).
struct TiffEntry {
  uint16_t tag;
  uint16_t type;  // 3 short, 4 long
  uint32_t value;
};
std::string tiff_file(const std::vector<TiffEntry>& entries, std::string_view data);
uint32_t tiff_data_at(std::size_t entries);

// An uncompressed 8-bit RGB TIFF whose one strip the file does not hold.
std::string tiff_claiming(uint32_t width, uint32_t height);

// A BMP with a 40-byte info header and `rows` after it.
std::string bmp_file(uint32_t width, uint32_t height, uint16_t bits, uint32_t compression, std::string_view rows);

// A flat grey progressive JPEG of width x height as libjpeg writes it
// (arithmetic-coded when `arithmetic`). Its scans are libjpeg's simple
// progression, or `script`: one {Ss, Se, Ah, Al} per scan.
struct JpegScan {
  int ss, se, ah, al;
};
std::string progressive_flat_jpeg(uint16_t width, uint16_t height, bool arithmetic,
                                  const std::vector<JpegScan>& script = {});
// `jpeg` with its last scan (header and data) repeated `repeats` more times
// before the end of the image.
std::string repeat_last_scan(const std::string& jpeg, int repeats);

// Nine small TIFFs of one 8192x8192 strip in codecs whose output has no
// bound from their data or that libtiff cannot decode (LZMA, Zstandard,
// WebP, JPEG 2000, JBIG, old-style JPEG, PixarLog, SGI log), and a JPEG
// strip whose scan data ends after 4 bytes.
std::vector<PictureClaim> tiff_codec_claims();

// The fastest of three runs, in seconds.
double fastest_seconds(const std::function<void()>& run);

// Hostile files of a few hundred bytes at most, nine of each kind, whose
// headers claim what their data cannot make: TIFF strips of a few bytes in
// each compression, BMPs with compression values stb_image would take as
// flat, arithmetic-coded and progressive JPEGs and lossless WebPs claiming
// large pictures, TIFF strips in codecs without a bound, and the header
// claims above.
struct HostileKind {
  std::string kind;
  std::vector<PictureClaim> files;
};
std::vector<HostileKind> hostile_pictures();

}  // namespace tarvo::documents::testing
