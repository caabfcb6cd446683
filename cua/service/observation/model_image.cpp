#include "cua/service/observation/model_image.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <cmath>
#include <limits>

namespace tarvo::cua::service {
namespace {

CuaError screen_capture(std::string text) { return CuaError::with_text(CuaError::Kind::kScreenCapture, std::move(text)); }

bool positive(float value) { return std::isfinite(value) && value > 0; }

// Nearest integer, halves away from zero, saturated into u32.
std::uint32_t saturating_u32(float value) {
  const float r = std::round(value);
  if (!(r > 0)) return 0;
  if (r >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

struct Tap {
  std::uint32_t first = 0;
  std::vector<float> weights;
};

// The source pixels and weights behind each output pixel along one axis.
std::vector<Tap> triangle_taps(std::uint32_t source, std::uint32_t target) {
  std::vector<Tap> taps(target);
  const double ratio = static_cast<double>(source) / target;
  const double scale = std::max(ratio, 1.0);
  const double support = scale;
  for (std::uint32_t out = 0; out < target; ++out) {
    const double centre = (out + 0.5) * ratio;
    const auto left = static_cast<std::int64_t>(std::floor(centre - support));
    const auto right = static_cast<std::int64_t>(std::ceil(centre + support));
    const std::uint32_t first = static_cast<std::uint32_t>(std::clamp<std::int64_t>(left, 0, source - 1));
    const std::uint32_t last = static_cast<std::uint32_t>(std::clamp<std::int64_t>(right, 0, source - 1));
    Tap tap{first, {}};
    double sum = 0;
    for (std::uint32_t i = first; i <= last; ++i) {
      const double t = std::fabs((i + 0.5 - centre) / scale);
      const double w = std::max(0.0, 1.0 - t);
      tap.weights.push_back(static_cast<float>(w));
      sum += w;
    }
    if (sum <= 0) {
      tap.first = std::min(static_cast<std::uint32_t>(centre), source - 1);
      tap.weights.assign(1, 1.0f);
    } else {
      for (float& w : tap.weights) w = static_cast<float>(w / sum);
    }
    taps[out] = std::move(tap);
  }
  return taps;
}

std::uint8_t to_byte(float value) { return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0l, 255l)); }

constexpr std::uint32_t kProbeSide = 96;

std::optional<platform::RgbaPicture> probe_copy(const std::vector<std::uint8_t>& png) {
  auto decoded = platform::decode_png_rgba(png);
  if (!decoded) return std::nullopt;
  return resize_triangle(*decoded, kProbeSide, kProbeSide);
}

const std::uint8_t* pixel(const platform::RgbaPicture& picture, std::uint32_t x, std::uint32_t y) {
  return picture.pixels.data() + (static_cast<std::size_t>(y) * picture.width + x) * 4;
}

// The luminance the flags use.
int luma(const std::uint8_t* p) { return (54 * p[0] + 183 * p[1] + 19 * p[2]) >> 8; }

// The grey of the detail ratio (Rec. 709 weights).
int grey(const std::uint8_t* p) {
  return static_cast<int>(std::lround(0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]));
}

}  // namespace

float screenshot_detail_ratio(const std::vector<std::uint8_t>& png) {
  const auto copy = probe_copy(png);
  if (!copy) return 0.0f;
  std::uint32_t pairs = 0;
  std::uint32_t edges = 0;
  for (std::uint32_t y = 0; y < kProbeSide; ++y) {
    for (std::uint32_t x = 0; x < kProbeSide; ++x) {
      const int here = grey(pixel(*copy, x, y));
      if (x > 0) {
        ++pairs;
        edges += std::abs(here - grey(pixel(*copy, x - 1, y))) >= 19 ? 1 : 0;
      }
      if (y > 0) {
        ++pairs;
        edges += std::abs(here - grey(pixel(*copy, x, y - 1))) >= 19 ? 1 : 0;
      }
    }
  }
  return static_cast<float>(edges) / static_cast<float>(std::max(pairs, 1u));
}

bool screenshot_flat_content(const std::vector<std::uint8_t>& png) {
  const auto copy = probe_copy(png);
  if (!copy) return true;
  std::array<std::uint16_t, 144> blocks{};
  std::uint32_t pairs = 0;
  std::uint32_t edges = 0;
  std::uint32_t colourful = 0;
  for (std::uint32_t y = 0; y < kProbeSide; ++y) {
    for (std::uint32_t x = 0; x < kProbeSide; ++x) {
      const std::uint8_t* p = pixel(*copy, x, y);
      if (std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) >= 16) ++colourful;
      const int here = luma(p);
      std::uint16_t& block = blocks[(y / 8) * 12 + x / 8];
      const auto compare = [&](const std::uint8_t* other) {
        ++pairs;
        if (std::abs(here - luma(other)) >= 19) {
          ++edges;
          if (block < 65535) ++block;
        }
      };
      if (x > 0) compare(pixel(*copy, x - 1, y));
      if (y > 0) compare(pixel(*copy, x, y - 1));
    }
  }
  const auto busy = std::count_if(blocks.begin(), blocks.end(), [](std::uint16_t count) { return count > 3; });
  return static_cast<float>(edges) / static_cast<float>(std::max(pairs, 1u)) < 0.02f &&
         static_cast<float>(colourful) / 9216.0f < 0.002f && static_cast<float>(busy) / 144.0f <= 0.25f;
}

bool screenshot_uniform_region(const std::vector<std::uint8_t>& png) {
  const auto copy = probe_copy(png);
  if (!copy) return true;
  constexpr std::uint32_t kBand = 18;
  int lowest = 255;
  int highest = 0;
  std::uint32_t top_pairs = 0, top_edges = 0, lower_pairs = 0, lower_edges = 0;
  for (std::uint32_t y = 0; y < kProbeSide; ++y) {
    for (std::uint32_t x = 0; x < kProbeSide; ++x) {
      const int here = luma(pixel(*copy, x, y));
      if (y >= kBand) {
        lowest = std::min(lowest, here);
        highest = std::max(highest, here);
      }
      const auto count = [&](bool top, int other) {
        const bool edge = std::abs(here - other) >= 13;
        if (top) {
          ++top_pairs;
          top_edges += edge ? 1 : 0;
        } else {
          ++lower_pairs;
          lower_edges += edge ? 1 : 0;
        }
      };
      if (x > 0) count(y < kBand, luma(pixel(*copy, x - 1, y)));
      // The pair across the band's edge counts for neither.
      if (y > 0 && y != kBand) count(y < kBand, luma(pixel(*copy, x, y - 1)));
    }
  }
  if (highest - lowest > 16) return false;
  const float lower = static_cast<float>(lower_edges) / static_cast<float>(std::max(lower_pairs, 1u));
  const float top = static_cast<float>(top_edges) / static_cast<float>(std::max(top_pairs, 1u));
  return lower < 0.0025f && top > lower + 0.012f;
}

tl::expected<void, CuaError> validate_capture_frame(const WindowCapture& capture) {
  if (capture.png.empty() || capture.width == 0 || capture.height == 0 || !positive(capture.window_width) ||
      !positive(capture.window_height) || !positive(capture.scale)) {
    return tl::unexpected(screen_capture("capture returned an empty frame or invalid geometry"));
  }
  if (!platform::has_png_signature(capture.png)) {
    return tl::unexpected(screen_capture("capture returned invalid PNG bytes"));
  }
  auto size = platform::png_header_size(capture.png);
  if (!size) return tl::unexpected(screen_capture("capture returned invalid image bytes: " + size.error()));
  if (size->first != capture.width || size->second != capture.height) {
    return tl::unexpected(screen_capture("capture pixel dimensions do not match frame metadata"));
  }
  return {};
}

std::pair<std::uint32_t, std::uint32_t> model_image_size(const WindowCapture& capture, std::uint32_t long_edge) {
  const std::uint32_t tw = saturating_u32(capture.window_width);
  const std::uint32_t th = saturating_u32(capture.window_height);
  const std::uint32_t base_w = tw == 0 ? 1 : std::min(tw, std::max(capture.width, 1u));
  const std::uint32_t base_h = th == 0 ? 1 : std::min(th, std::max(capture.height, 1u));
  const std::uint32_t longest = std::max(base_w, base_h);
  if (long_edge == 0 || longest <= long_edge) return {base_w, base_h};
  const float k = static_cast<float>(long_edge) / static_cast<float>(longest);
  return {std::max(1u, saturating_u32(static_cast<float>(base_w) * k)),
          std::max(1u, saturating_u32(static_cast<float>(base_h) * k))};
}

platform::RgbaPicture resize_triangle(const platform::RgbaPicture& source, std::uint32_t width, std::uint32_t height) {
  const std::vector<Tap> across = triangle_taps(source.width, width);
  const std::vector<Tap> down = triangle_taps(source.height, height);
  // Along the rows first, into floats, then down the columns.
  std::vector<float> rows(static_cast<std::size_t>(width) * source.height * 4);
  for (std::uint32_t y = 0; y < source.height; ++y) {
    const std::uint8_t* in = source.pixels.data() + static_cast<std::size_t>(y) * source.width * 4;
    float* out = rows.data() + static_cast<std::size_t>(y) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      const Tap& tap = across[x];
      float sum[4] = {0, 0, 0, 0};
      for (std::size_t i = 0; i < tap.weights.size(); ++i) {
        const std::uint8_t* p = in + (tap.first + i) * 4;
        for (int c = 0; c < 4; ++c) sum[c] += tap.weights[i] * p[c];
      }
      for (int c = 0; c < 4; ++c) out[x * 4 + c] = sum[c];
    }
  }
  platform::RgbaPicture result{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    const Tap& tap = down[y];
    std::uint8_t* out = result.pixels.data() + static_cast<std::size_t>(y) * width * 4;
    for (std::uint32_t x = 0; x < width * 4; ++x) {
      float sum = 0;
      for (std::size_t i = 0; i < tap.weights.size(); ++i) {
        sum += tap.weights[i] * rows[(tap.first + i) * static_cast<std::size_t>(width) * 4 + x];
      }
      out[x] = to_byte(sum);
    }
  }
  return result;
}

ModelImage scale_screenshot_for_model(const WindowCapture& capture, std::uint32_t long_edge) {
  const auto [width, height] = model_image_size(capture, long_edge);
  const ModelImage unchanged{capture.png, capture.width, capture.height};
  if (width == capture.width && height == capture.height) return unchanged;
  auto decoded = platform::decode_png_rgba(capture.png);
  if (!decoded) return unchanged;
  auto encoded = platform::encode_png_fast(resize_triangle(*decoded, width, height));
  if (!encoded) return unchanged;
  return ModelImage{std::move(*encoded), width, height};
}

}  // namespace tarvo::cua::service
