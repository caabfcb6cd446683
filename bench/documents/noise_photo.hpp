#pragma once

// A JPEG of noise for the deck benchmarks: noise does not compress, so the
// photo stays near its encoded size however the package is written.

#include "documents/images/image_encode.hpp"

#include <cstdint>
#include <random>
#include <string>

namespace tarvo::bench {

inline std::string noise_photo(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  tarvo::documents::RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(std::size_t{image.width} * image.height * 4);
  std::mt19937 random(seed);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = (i % 4 == 3) ? 255 : random() & 0xFF;
  return tarvo::documents::encode_jpeg(image, 92).value();
}

}  // namespace tarvo::bench
