#pragma once

// Small files that claim large pictures, one or more per format the decoder
// reads: a header that announces `width` x `height` and, after it, a few
// bytes of picture data or none. Shared by the decoder's tests and the chat
// turn that views them.

#include <cstdint>
#include <string>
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
// An uncompressed 8-bit RGB TIFF whose one strip the file does not hold.
std::string tiff_claiming(uint32_t width, uint32_t height);

}  // namespace tarvo::documents::testing
