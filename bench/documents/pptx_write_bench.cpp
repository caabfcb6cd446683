// pptx_package_write of a 40-slide deck (12 distinct photos of about 1.5 MB
// shown 24 times, 4 native charts, 400 text boxes) beside writing the same
// final parts, taken from a first run, with the ZIP writer alone: the
// writer's own work (skeleton, slide XML, image checks and digests, chart
// workbooks) should stay within 1.5 times that unavoidable deflate. Same
// run, min and median of 5.

#include "documents/presentation/model/pptx_package.hpp"
#include "bench/documents/noise_photo.hpp"
#include "bench/support/verdict.hpp"
#include "bench/support/run_statistics.hpp"
#include "bench/support/scratch_dir.hpp"
#include "common/files/zip.hpp"
#include "common/files/zip_writer.hpp"

#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tarvo::bench::ScratchDir;

// Compares building a whole package from a deck with merely zipping the parts such a build yields.
// deck() makes the photos and the spec once; final_parts() writes that deck once, unpacks the
// result and keeps names and bytes in memory. The baseline therefore depends on a successful
// pptx_package_write, though that first write happens before its timed loop. Both sides thus
// handle the same content, and the ratio shows what the writer adds to the compression.
constexpr int kSlides = 40;
constexpr int kPhotos = 12;
// Summed while deck() builds its spec, so it stays 0 until deck() has been called.
std::size_t photo_total = 0;

std::string photo_bytes(std::uint32_t seed) { return tarvo::bench::noise_photo(1440, 1080, seed); }

// Row 1, column 3 gives x = 20 + 3 * 190 = 590, y = 70 and the number 1 * 5 + 3 = 8. The lower row
// ends at 70 + 40 = 110, above the charts and photos, which start at 150.
json text_box(int row, int column) {
  return {{"type", "text"}, {"x", 20 + column * 190}, {"y", 20 + row * 50}, {"width", 180}, {"height", 40},
          {"text", "Point " + std::to_string(row * 5 + column) + " of the quarterly story"}, {"size", 14}};
}

json chart(int slide) {
  return {{"type", "chart"}, {"x", 500}, {"y", 150}, {"width", 400}, {"height", 300},
          {"chart", {{"kind", slide % 2 ? "line" : "column"}, {"title", "Revenue"},
                     {"categories", json::array({"Q1", "Q2", "Q3", "Q4"})},
                     {"series", json::array({{{"name", "2025"}, {"values", json::array({1, 2, 3, 4})}},
                                             {{"name", "2026"}, {"values", json::array({2, 3, 4, 5})}}})}}}};
}

const tarvo::documents::PresentationSpec& deck() {
  // Static like the spec, so the folder with the photos lasts beyond the call that builds the
  // deck, whose image elements refer to those files by path.
  static ScratchDir dir(fs::temp_directory_path(), "tarvo-pptx-bench-");
  static const tarvo::documents::PresentationSpec spec = [] {
    std::vector<fs::path> photos;
    for (int i = 0; i < kPhotos; ++i) {
      photos.push_back(dir.path() / ("photo" + std::to_string(i) + ".jpg"));
      const std::string bytes = photo_bytes(static_cast<std::uint32_t>(i));
      photo_total += bytes.size();
      std::ofstream(photos.back(), std::ios::binary) << bytes;
    }
    json slides = json::array();
    int shown = 0;
    for (int s = 0; s < kSlides; ++s) {
      json elements = json::array();
      for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 5; ++column) elements.push_back(text_box(row, column));
      }
      // Picks slides 5, 15, 25 and 35, which gives the four charts.
      if (s % 10 == 5) elements.push_back(chart(s));
      // Skips the last slide of every five and stops after 24 images, so the last photo lands on
      // slide 28. The index wraps at 12: photo 0 appears on slide 0 and, with shown at 12, again
      // on slide 15.
      if (s % 5 != 4 && shown < 2 * kPhotos) {
        elements.push_back({{"type", "image"}, {"x", 20}, {"y", 150}, {"width", 400}, {"height", 300},
                            {"path", photos[static_cast<std::size_t>(shown % kPhotos)].string()}, {"alt", "Photo"},
                            {"fit", "cover"}});
        ++shown;
      }
      slides.push_back({{"notes", "Talk track"}, {"elements", elements}});
    }
    return tarvo::documents::deserialize_presentation_slides(json{{"title", "Bench"}, {"slides", slides}}).value();
  }();
  return spec;
}

// The final parts of the package, in its order.
const std::vector<std::pair<std::string, std::string>>& final_parts() {
  static const auto parts = [] {
    std::vector<std::pair<std::string, std::string>> out;
    auto bytes = tarvo::documents::pptx_package_write(deck());
    // A failed write leaves the list empty, as does an archive that does not open, since the loop
    // below then makes no pass. The benchmark checks for that.
    if (!bytes) return out;
    auto archive = tarvo::common::ZipArchive::open_bytes(std::move(*bytes));
    for (std::size_t i = 0; archive && i < archive->size(); ++i) {
      // 64u << 20 is 64 MiB. An entry whose read fails is kept under its name with empty bytes.
      out.emplace_back(archive->entries()[i].name, archive->read_entry(i, 64u << 20).value_or(""));
    }
    return out;
  }();
  return parts;
}

void BM_PptxPackageWrite(benchmark::State& state) {
  const auto& spec = deck();
  for (auto _ : state) {
    auto bytes = tarvo::documents::pptx_package_write(spec);
    if (!bytes) state.SkipWithError(bytes.error().c_str());
    benchmark::DoNotOptimize(bytes);
  }
  // Mean size of one photo in units of a million bytes; deck() above has already filled the total.
  state.counters["photo_mb"] = static_cast<double>(photo_total) / kPhotos / 1e6;
}

void BM_ZipWriterAlone(benchmark::State& state) {
  const auto& parts = final_parts();
  // No return is needed: once the state is marked as skipped, the timed loop makes no passes.
  if (parts.empty()) state.SkipWithError("the first run failed");
  for (auto _ : state) {
    // A new writer for each pass, because finish() is called on an rvalue and uses the writer up.
    tarvo::common::ZipWriter writer;
    for (const auto& [name, bytes] : parts) {
      if (!writer.add(name, bytes)) state.SkipWithError("entry failed");
    }
    benchmark::DoNotOptimize(std::move(writer).finish());
  }
}

void five_runs(benchmark::internal::Benchmark* bench) { tarvo::bench::single_runs(bench, 5)->UseRealTime(); }

BENCHMARK(BM_ZipWriterAlone)->Apply(five_runs);
BENCHMARK(BM_PptxPackageWrite)->Apply(five_runs);

}  // namespace

int main(int argc, char** argv) {
  tarvo::bench::KeptTimes times;
  tarvo::bench::run_benchmarks(argc, argv, times);
  // With a limit of 1.5, parts that take 200 ms to zip allow the package write 300 ms.
  times.judge_ratio("package write over the zip writer alone", "BM_PptxPackageWrite", "BM_ZipWriterAlone", 1.5);
  return tarvo::bench::verdict_exit_code();
}
