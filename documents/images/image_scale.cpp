#include "documents/images/image_scale.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace tarvo::documents {
namespace {

constexpr std::size_t kChannels = 4;

// The source pixels that make one target pixel along one axis: a run of
// consecutive pixels from `first`, with weights that add up to 1.
struct Taps {
  uint32_t first = 0;
  std::vector<float> weights;
};

std::vector<Taps> area_taps(uint32_t source, uint32_t target) {
  std::vector<Taps> taps(target);
  const double step = static_cast<double>(source) / target;
  for (uint32_t i = 0; i < target; ++i) {
    const double begin = i * step;
    const double end = std::min<double>(source, (i + 1) * step);
    const auto first = static_cast<uint32_t>(begin);
    const auto last = std::min<uint32_t>(source - 1, static_cast<uint32_t>(std::ceil(end)) - 1);
    taps[i].first = first;
    for (uint32_t s = first; s <= last; ++s) {
      const double covered = std::min<double>(end, s + 1.0) - std::max<double>(begin, s);
      taps[i].weights.push_back(static_cast<float>(std::max(0.0, covered) / step));
    }
  }
  return taps;
}

std::vector<Taps> linear_taps(uint32_t source, uint32_t target) {
  std::vector<Taps> taps(target);
  const double step = static_cast<double>(source) / target;
  for (uint32_t i = 0; i < target; ++i) {
    const double centre = std::clamp((i + 0.5) * step - 0.5, 0.0, static_cast<double>(source - 1));
    const auto first = static_cast<uint32_t>(centre);
    const double fraction = centre - first;
    taps[i].first = first;
    taps[i].weights.push_back(static_cast<float>(1.0 - fraction));
    if (first + 1 < source && fraction > 0.0) taps[i].weights.push_back(static_cast<float>(fraction));
  }
  return taps;
}

std::vector<Taps> axis_taps(uint32_t source, uint32_t target) {
  return target < source ? area_taps(source, target) : linear_taps(source, target);
}

// Weights are never negative, so the sums are too.
uint8_t to_byte(float value) { return static_cast<uint8_t>(std::min(255.0F, value + 0.5F)); }

// Along rows: each target pixel of a row from a run of source pixels of
// the same row.
void resample_rows(const RgbaImage& source, uint32_t width, std::vector<uint8_t>& out) {
  const auto taps = axis_taps(source.width, width);
  for (uint32_t row = 0; row < source.height; ++row) {
    const uint8_t* in = source.pixels.data() + std::size_t{row} * source.width * kChannels;
    uint8_t* target = out.data() + std::size_t{row} * width * kChannels;
    for (uint32_t x = 0; x < width; ++x) {
      float sum[kChannels] = {};
      const uint8_t* pixel = in + std::size_t{taps[x].first} * kChannels;
      for (const float weight : taps[x].weights) {
        for (std::size_t c = 0; c < kChannels; ++c) sum[c] += weight * pixel[c];
        pixel += kChannels;
      }
      for (std::size_t c = 0; c < kChannels; ++c) target[x * kChannels + c] = to_byte(sum[c]);
    }
  }
}

// Along columns, a whole row at a time so that memory is read in order.
void resample_columns(const std::vector<uint8_t>& in, uint32_t width, uint32_t source_height, RgbaImage& out) {
  const auto taps = axis_taps(source_height, out.height);
  const std::size_t row_size = std::size_t{width} * kChannels;
  std::vector<float> sum(row_size);
  for (uint32_t y = 0; y < out.height; ++y) {
    std::fill(sum.begin(), sum.end(), 0.0F);
    const uint8_t* row = in.data() + std::size_t{taps[y].first} * row_size;
    for (const float weight : taps[y].weights) {
      for (std::size_t i = 0; i < row_size; ++i) sum[i] += weight * row[i];
      row += row_size;
    }
    uint8_t* target = out.pixels.data() + std::size_t{y} * row_size;
    for (std::size_t i = 0; i < row_size; ++i) target[i] = to_byte(sum[i]);
  }
}

}  // namespace

RgbaImage scale_rgba_image(const RgbaImage& source, uint32_t width, uint32_t height) {
  RgbaImage scaled;
  if (source.width == 0 || source.height == 0 || width == 0 || height == 0) return scaled;
  if (source.width == width && source.height == height) return source;
  // Rows first into an intermediate picture of the target width and the
  // source height, then columns.
  std::vector<uint8_t> rows(std::size_t{width} * source.height * kChannels);
  resample_rows(source, width, rows);
  scaled.width = width;
  scaled.height = height;
  scaled.pixels.resize(std::size_t{width} * height * kChannels);
  resample_columns(rows, width, source.height, scaled);
  return scaled;
}

}  // namespace tarvo::documents
