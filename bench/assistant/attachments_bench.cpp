// Chat attachments side by side with the least their work can cost.
// Importing a 6000 x 4000 JPEG (checks, one decode, the thumbnail, the
// digest and three files put in place) should stay within one and a half
// times one decode of it; the model input part of an 8000 x 6000 PNG (the
// verified read, one decode, the reduction and one encode) within 1.3 times
// one decode plus one encode of the 2048 x 1536 result. Compare the min and
// median rows.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "assistant/attachments/attachment_input.hpp"
#include "assistant/attachments/attachment_store.hpp"
#include "bench/support/scratch_dir.hpp"
#include "bench/support/verdict.hpp"
#include "documents/images/image_decode.hpp"
#include "documents/images/image_encode.hpp"
#include "documents/images/image_scale.hpp"

namespace {

using tarvo::assistant::Attachment;
using tarvo::documents::RgbaImage;

// Smooth light with a coarse grain, like a photo of gravel: it neither
// compresses to nothing nor is pure noise.
RgbaImage photo_pixels(uint32_t width, uint32_t height) {
  RgbaImage image{width, height, std::vector<uint8_t>(std::size_t{width} * height * 4)};
  uint8_t* pixel = image.pixels.data();
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x, pixel += 4) {
      // Dividing both coordinates by 4 gives each 4 x 4 block one hash and so one grain value. The
      // products may wrap, which is well defined for unsigned numbers and keeps the picture the
      // same on each run.
      const uint32_t cell = ((x / 4) * 73'856'093u) ^ ((y / 4) * 19'349'663u);
      // The shift keeps the top 5 of 32 bits, 0 to 31, so the grain lies between -16 and 15.
      const int grain = static_cast<int>((cell * 2'654'435'761u) >> 27) - 16;
      const int light = static_cast<int>((x / 16 + y / 12) % 200);
      // Light runs from 0 to 199, so this channel stays within 14 (0 + 30 - 16) and 244 (199 + 30
      // + 15). The other two also stay inside a byte, and the clamps only matter if the constants
      // change.
      pixel[0] = static_cast<uint8_t>(std::clamp(light + 30 + grain, 0, 255));
      pixel[1] = static_cast<uint8_t>(std::clamp(static_cast<int>(y * 200 / height) + 20 + grain, 0, 255));
      pixel[2] = static_cast<uint8_t>(std::clamp(220 - light + grain, 0, 255));
      pixel[3] = 255;
    }
  }
  return image;
}

[[noreturn]] void fail(const char* what, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", what, why.c_str());
  std::abort();
}

// Encoded once, on the first call, and then shared. The benchmarks fetch the reference ahead of
// their timed loop, so making the picture is not part of the figures.
const std::string& large_jpeg() {
  static const std::string jpeg = [] {
    auto encoded = tarvo::documents::encode_jpeg(photo_pixels(6000, 4000), 92);
    if (!encoded) fail("cannot encode the benchmark JPEG", encoded.error());
    return *encoded;
  }();
  return jpeg;
}

const std::string& large_png() {
  static const std::string png = [] {
    auto encoded = tarvo::documents::encode_png(photo_pixels(8000, 6000));
    if (!encoded) fail("cannot encode the benchmark PNG", encoded.error());
    return *encoded;
  }();
  return png;
}

// One directory for the whole run, made on first use; the import and the input part benchmarks
// both store into it.
tarvo::bench::ScratchDir& scratch() {
  static tarvo::bench::ScratchDir dir(TARVO_BENCH_SCRATCH_DIR, "attachments-bench-");
  return dir;
}

// Needs at least one value, since the end iterator of an empty vector must not be dereferenced;
// the repetitions below supply 7 or 5.
double minimum(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

void BM_ImportJpeg6000x4000(benchmark::State& state) {
  const std::string& jpeg = large_jpeg();
  for (auto _ : state) {
    auto stored = tarvo::assistant::store_attachment(scratch().path(), "photo.jpg", jpeg);
    if (!stored) {
      // SkipWithError does not leave the function by itself, hence the return.
      state.SkipWithError(stored.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(stored);
  }
}

void BM_OneDecodeOfJpeg6000x4000(benchmark::State& state) {
  const std::string& jpeg = large_jpeg();
  for (auto _ : state) {
    auto decoded = tarvo::documents::decode_rgba_image(jpeg);
    benchmark::DoNotOptimize(decoded);
  }
}

void BM_InputPartOfPng8000x6000(benchmark::State& state) {
  // Stored once ahead of the loop, so that only building the part from the stored attachment is
  // timed.
  auto stored = tarvo::assistant::store_attachment(scratch().path(), "plan.png", large_png());
  if (!stored) {
    state.SkipWithError(stored.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto part = tarvo::assistant::attachment_input_part(*stored);
    if (!part) {
      state.SkipWithError(part.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(part);
  }
}

void BM_DecodePlusOneEncodeAt2048x1536(benchmark::State& state) {
  const std::string& png = large_png();
  const auto decoded = tarvo::documents::decode_rgba_image(png);
  if (!decoded) {
    state.SkipWithError("the PNG does not decode");
    return;
  }
  // The reduction is done once, outside the timing, so its cost in the measured input part has to
  // fit in the margin over this baseline. Both sides shrink by the same factor: 8000 / 2048 and
  // 6000 / 1536 are both 3.90625.
  const RgbaImage reduced = tarvo::documents::scale_rgba_image(*decoded, 2048, 1536);
  for (auto _ : state) {
    auto again = tarvo::documents::decode_rgba_image(png);
    auto encoded = tarvo::documents::encode_png(reduced);
    benchmark::DoNotOptimize(again);
    benchmark::DoNotOptimize(encoded);
  }
}

}  // namespace

BENCHMARK(BM_ImportJpeg6000x4000)
    ->Repetitions(7)
    ->ComputeStatistics("min", minimum)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
// Has the same repetition count as the import it is compared with, so both minimums come from
// equally many samples.
BENCHMARK(BM_OneDecodeOfJpeg6000x4000)
    ->Repetitions(7)
    ->ComputeStatistics("min", minimum)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InputPartOfPng8000x6000)
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePlusOneEncodeAt2048x1536)
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  tarvo::bench::KeptTimes times;
  tarvo::bench::run_benchmarks(argc, argv, times);
  // The two names must match the registered functions, so renaming a benchmark means changing them
  // here too. The times are there to judge only after run_benchmarks has been given the object.
  // With a decode of 200 ms, the limit of 1.5 allows an import 300 ms.
  times.judge_ratio("import over one decode", "BM_ImportJpeg6000x4000", "BM_OneDecodeOfJpeg6000x4000", 1.5);
  times.judge_ratio("input part over decode plus encode", "BM_InputPartOfPng8000x6000", "BM_DecodePlusOneEncodeAt2048x1536", 1.3);
  return tarvo::bench::verdict_exit_code();
}
