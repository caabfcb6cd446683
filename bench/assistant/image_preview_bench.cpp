// A large photo made into a model preview, side by side with the least any
// preview of it costs: one decode of the file plus one quality-90 JPEG
// encode at the 1536-pixel side limit. The photo (4000 x 3000) is too
// detailed for a 100 KB budget at 1536 pixels, so the preview also pays for
// scaling and for the smaller renditions it tries; it should stay within
// two and a half times the baseline. Compare the min and median rows.

#include <benchmark/benchmark.h>

#include "bench/support/verdict.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "common/text/base64.hpp"
#include "documents/images/image_decode.hpp"
#include "documents/images/image_encode.hpp"
#include "documents/images/image_scale.hpp"
#include "documents/images/model_image_preview.hpp"

namespace {

using tarvo::documents::RgbaImage;

constexpr uint32_t kPhotoWidth = 4000;
constexpr uint32_t kPhotoHeight = 3000;
constexpr uint64_t kBudget = 100'000;

// Smooth light falloff with a coarse grain of 4-pixel cells, like foliage
// or gravel: it survives the first scaling and costs JPEG bytes there, and
// averages out in the smaller renditions.
const std::string& photo() {
  static const std::string jpeg = [] {
    RgbaImage image{kPhotoWidth, kPhotoHeight, std::vector<uint8_t>(std::size_t{kPhotoWidth} * kPhotoHeight * 4)};
    uint8_t* pixel = image.pixels.data();
    for (uint32_t y = 0; y < kPhotoHeight; ++y) {
      for (uint32_t x = 0; x < kPhotoWidth; ++x, pixel += 4) {
        const uint32_t cell = ((x / 4) * 73'856'093u) ^ ((y / 4) * 19'349'663u);
        const int grain = static_cast<int>((cell * 2'654'435'761u) >> 27) - 16;
        const int light = static_cast<int>((x / 16 + y / 12) % 200);
        pixel[0] = static_cast<uint8_t>(std::clamp(light + 30 + grain, 0, 255));
        pixel[1] = static_cast<uint8_t>(std::clamp(static_cast<int>(y * 200 / kPhotoHeight) + 20 + grain, 0, 255));
        pixel[2] = static_cast<uint8_t>(std::clamp(220 - light + grain, 0, 255));
        pixel[3] = 255;
      }
    }
    auto encoded = tarvo::documents::encode_jpeg(image, 92);
    if (!encoded) {
      std::fprintf(stderr, "cannot encode the benchmark photo: %s\n", encoded.error().c_str());
      std::abort();
    }
    return *encoded;
  }();
  return jpeg;
}

double minimum(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

// The rendition taken: its byte count and its longer side.
void describe_preview(benchmark::State& state, const tarvo::documents::EncodedPreview& preview) {
  const auto marker = preview.data_url.find(";base64,");
  const auto bytes = tarvo::common::base64_decode(std::string_view(preview.data_url).substr(marker + 8));
  if (!bytes) return;
  const std::string_view encoded(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  const auto image = tarvo::documents::decode_rgba_image(encoded);
  if (!image) return;
  state.counters["bytes"] = static_cast<double>(preview.byte_count);
  state.counters["side"] = std::max(image->width, image->height);
}

void BM_PreviewOfLargePhotoTo100KB(benchmark::State& state) {
  const std::string& jpeg = photo();
  std::optional<tarvo::documents::EncodedPreview> preview;
  for (auto _ : state) {
    preview = tarvo::documents::encode_model_image_preview(jpeg, kBudget, false);
    if (!preview) {
      state.SkipWithError("no preview fitted the budget");
      return;
    }
    benchmark::DoNotOptimize(preview);
  }
  describe_preview(state, *preview);
}

void BM_DecodePlusOneEncodeAt1536(benchmark::State& state) {
  const std::string& jpeg = photo();
  const auto decoded = tarvo::documents::decode_rgba_image(jpeg);
  if (!decoded) {
    state.SkipWithError("the photo does not decode");
    return;
  }
  const RgbaImage side_limit = tarvo::documents::scale_rgba_image(*decoded, 1536, 1152);
  for (auto _ : state) {
    auto again = tarvo::documents::decode_rgba_image(jpeg);
    auto encoded = tarvo::documents::encode_jpeg(side_limit, 90);
    benchmark::DoNotOptimize(again);
    benchmark::DoNotOptimize(encoded);
  }
}

}  // namespace

BENCHMARK(BM_PreviewOfLargePhotoTo100KB)
    ->Repetitions(9)
    ->ComputeStatistics("min", minimum)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePlusOneEncodeAt1536)
    ->Repetitions(9)
    ->ComputeStatistics("min", minimum)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  tarvo::bench::KeptTimes times;
  tarvo::bench::run_benchmarks(argc, argv, times);
  times.judge_ratio("preview over decode plus encode", "BM_PreviewOfLargePhotoTo100KB", "BM_DecodePlusOneEncodeAt1536", 2.5);
  return tarvo::bench::verdict_exit_code();
}
