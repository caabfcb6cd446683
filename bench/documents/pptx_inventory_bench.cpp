// The object inventory of a 100-slide package written by the deck writer
// (20 objects per slide, 10 distinct photos of about 200 KB) beside the
// baseline of reading every entry through the tree's ZIP reader and
// parsing each slide part with pugixml, which builds a tree and reports no
// tag end offsets. The inventory should stay within 2 times the baseline.
// Same run, min and median of 10.

#include "documents/presentation/model/pptx_package.hpp"
#include "documents/presentation/package/object_inventory.hpp"
#include "documents/presentation/package/slide_walk.hpp"
#include "bench/documents/noise_photo.hpp"
#include "bench/support/verdict.hpp"
#include "bench/support/run_statistics.hpp"
#include "bench/support/scratch_dir.hpp"
#include "common/files/zip.hpp"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <fstream>
#include <string>

namespace {

// Times a single pptx_objects_read call against a hand-written loop over the same .pptx file. Both
// benchmarks get the file from package(), which builds it on first use, inside the folder that
// scratch() keeps for the rest of the process. They call package() above their timed loops, so
// whichever runs first pays for the build outside its timing. main() has to run the benchmarks
// before it asks for the ratio, because the run is what fills KeptTimes.
constexpr int kSlides = 100;
constexpr int kObjectsPerSlide = 20;
constexpr int kPhotos = 10;
// 1 << 27 is 134,217,728 bytes (128 MiB), handed to read_entry for each entry; photos of about 200
// KB stay far below it.
constexpr std::size_t kEntryLimit = std::size_t{1} << 27;

namespace fs = std::filesystem;
using nlohmann::json;
using tarvo::bench::ScratchDir;

ScratchDir& scratch() {
  static ScratchDir dir(fs::temp_directory_path(), "tarvo-inventory-bench-");
  return dir;
}

const fs::path& package() {
  static const fs::path path = [] {
    for (int i = 0; i < kPhotos; ++i) {
      // The stream is a temporary, closed and flushed at the end of this statement, so the photos
      // are complete on disk before the deck that names their paths is built.
      std::ofstream(scratch().path() / ("photo" + std::to_string(i) + ".jpg"), std::ios::binary)
          << tarvo::bench::noise_photo(520, 400, static_cast<std::uint32_t>(i));
    }
    json slides = json::array();
    for (int s = 0; s < kSlides; ++s) {
      json elements = json::array();
      // Stops one short of 20 to leave a place for the image. With four boxes to a row, e = 18
      // gives x = 20 + 2 * 120 = 260 and y = 20 + 4 * 100 = 420. The rightmost boxes end at 380 +
      // 110 = 490, clear of the photo at 520.
      for (int e = 0; e + 1 < kObjectsPerSlide; ++e) {
        elements.push_back({{"type", "text"}, {"x", 20 + (e % 4) * 120}, {"y", 20 + (e / 4) * 100}, {"width", 110},
                            {"height", 40}, {"text", "Point " + std::to_string(e) + " & more"}, {"size", 12}});
      }
      elements.push_back({{"type", "image"}, {"x", 520}, {"y", 100}, {"width", 400}, {"height", 300},
                          {"path", (scratch().path() / ("photo" + std::to_string(s % kPhotos) + ".jpg")).string()},
                          {"alt", "Photo"}, {"fit", "cover"}});
      slides.push_back({{"elements", elements}});
    }
    const auto deck = tarvo::documents::deserialize_presentation_slides(json{{"title", "Bench"}, {"slides", slides}});
    const auto bytes = tarvo::documents::pptx_package_write(deck.value());
    const fs::path out = scratch().path() / "deck.pptx";
    std::ofstream(out, std::ios::binary) << bytes.value();
    return out;
  }();
  return path;
}

void BM_Inventory(benchmark::State& state) {
  const std::string path = package().string();
  std::uint64_t total = 0;
  for (auto _ : state) {
    auto inventory = tarvo::documents::pptx_objects_read(path, std::nullopt, 0, 100);
    if (!inventory) {
      state.SkipWithError(inventory.error().c_str());
      // Without this break the line after the check would read a value from a failed result.
      break;
    }
    total = (*inventory)["total_objects"];
  }
  state.counters["objects"] = static_cast<double>(total);
  state.counters["package_mb"] = static_cast<double>(fs::file_size(package())) / 1e6;
}

void BM_ZipAndPugixml(benchmark::State& state) {
  const fs::path& path = package();
  std::size_t parsed = 0;
  for (auto _ : state) {
    auto archive = tarvo::common::ZipArchive::open_file(path);
    if (!archive) {
      state.SkipWithError(archive.error().message.c_str());
      break;
    }
    // Reset in each pass, so the counter shows the slides of one pass and not a sum over passes.
    parsed = 0;
    for (std::size_t i = 0; i < archive->size(); ++i) {
      auto bytes = archive->read_entry(i, kEntryLimit);
      if (!bytes) {
        state.SkipWithError(bytes.error().message.c_str());
        return;
      }
      // The test comes after the read on purpose of the comparison: photos and other parts are
      // inflated too, and just the XML parse is limited to slides.
      if (!tarvo::documents::slide_part_number(archive->entries()[i].name)) continue;
      pugi::xml_document document;
      if (!document.load_buffer(bytes->data(), bytes->size())) {
        state.SkipWithError("pugixml");
        return;
      }
      benchmark::DoNotOptimize(document.first_child());
      ++parsed;
    }
  }
  state.counters["slides"] = static_cast<double>(parsed);
}

void ten_runs(benchmark::internal::Benchmark* bench) { tarvo::bench::single_runs(bench, 10)->UseRealTime(); }

BENCHMARK(BM_ZipAndPugixml)->Apply(ten_runs);
BENCHMARK(BM_Inventory)->Apply(ten_runs);

}  // namespace

int main(int argc, char** argv) {
  tarvo::bench::KeptTimes times;
  tarvo::bench::run_benchmarks(argc, argv, times);
  // The two names must match the functions registered above. A limit of 2 lets the inventory take
  // 100 ms where the baseline takes 50 ms.
  times.judge_ratio("inventory over zip and pugixml", "BM_Inventory", "BM_ZipAndPugixml", 2);
  return tarvo::bench::verdict_exit_code();
}
