#pragma once

// Pictures whose cost lies in what the format library inflates beside the
// pixels it hands over (every channel of an OpenEXR file, an animation's
// canvases, stb_image's float samples, a JPEG's scans), made by the tests
// with the format libraries themselves. Shared by the decoder's tests and
// the chat turn that views them.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::documents::testing {

struct CostlyPicture {
  std::string name;
  std::string bytes;
  // Empty when the picture decodes within the budget; else a part of the
  // text it is refused with.
  std::string refusal;
};

// OpenEXR files of 16384x16 pixels with 100, 250, 1,000 and 1,900 float
// channels, one with 40 half channels that decodes, an animated WebP whose
// first frame is a flat lossless 5700x5700, a flat Radiance HDR of
// 5000x5000, a progressive JPEG of 1024x1024 coding one AC coefficient a
// scan (64 scans) and one that repeats a scan 3000 times.
std::vector<CostlyPicture> costly_pictures();

// An OpenEXR file written by the library: `width` x `height`, ZIP
// compressed, the channels R, G, B and A and `extra` more, each `half` or
// float, R, G and B 0.25 linear and A 1. A `claimed_width` other than 0
// widens the header's windows to it after the library has written the
// file, so a reader of the header sees what a file that wide with these
// channels costs.
std::string exr_with_channels(int width, int height, int extra, bool half, int claimed_width = 0);

// An animation of two frames, the first a flat lossless `side` x `side`
// (a lossless bitstream of single-symbol codes, which costs no bits a
// pixel), assembled by libwebp's mux.
std::string animated_flat_webp(int side);

// A flat Radiance HDR picture in run-length rows.
std::string flat_hdr(int width, int height);

// A decode of `bytes` on a thread of its own whose Stop is requested once
// it holds picture memory (or after `wait`): its outcome ("decoded" or the
// refusal's text) and the time from the request to its end. Returns once
// the picture memory is whole again (a library call the decode left
// behind holds its share until it ends).
struct StoppedDecode {
  std::string outcome;
  std::chrono::steady_clock::duration after_stop{};
};
StoppedDecode decode_stopped_part_way(const std::string& bytes, std::chrono::steady_clock::duration wait);

}  // namespace tarvo::documents::testing
