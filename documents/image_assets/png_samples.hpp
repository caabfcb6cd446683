#pragma once

// PNG pictures that keep their sample layout: grey, grey with alpha, RGB or
// RGBA at 8 or 16 bits per channel. Imagery taken into documents is
// normalised to PNG without losing what the source held, so a 16-bit scan
// stays 16-bit; the tree's RGBA decoder is for showing pictures, not for
// re-encoding them.

#include <tl/expected.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents {

struct SampleImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 4;  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
  std::uint8_t bit_depth = 8;  // 8 or 16; 16-bit samples are big-endian
  std::vector<std::uint8_t> samples;  // rows top to bottom, no gaps
  // The share of the picture budget (documents/images/picture_memory.hpp)
  // the samples hold, given back with their last copy; empty for samples
  // made other ways.
  std::shared_ptr<const void> held_memory{};
};

// The PNG's layout once palettes and sub-byte grey are expanded to 8 bits
// and a transparency chunk to an alpha channel; fails with the decoder's
// text. The caller has checked the picture's size from its header.
tl::expected<SampleImage, std::string> decode_png_samples(std::string_view bytes);

// A PNG of exactly that layout, with libpng's default compression; the
// encoder's text on failure.
tl::expected<std::string, std::string> encode_png_samples(const SampleImage& image);

}  // namespace tarvo::documents
