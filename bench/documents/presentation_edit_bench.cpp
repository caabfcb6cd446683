// One text edit of an authored deck end to end (draft load and file guard,
// applying the edit, saving the file, storing the draft again, the element
// index the tool returns) beside saving the same deck alone: a 100-slide
// deck of 20 elements per slide showing 20 distinct photos of about 1 MB.
// The edit's own work should stay within 1.3 times the save. Same run, min
// and median of 5.

#include "documents/presentation/model/deck_file.hpp"
#include "documents/presentation/edits/authoring_draft.hpp"
#include "documents/presentation/edits/edits_apply.hpp"
#include "bench/documents/noise_photo.hpp"
#include "bench/support/verdict.hpp"
#include "bench/support/run_statistics.hpp"
#include "bench/support/scratch_dir.hpp"
#include "store/migrate.hpp"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace {

// Measures a round of editing against a plain save of the same deck. deck() builds the photos and
// the spec once, and both benchmarks fetch it before their timed loops. The edit side keeps its
// state in two places, a .pptx file and a draft in a store, and each round reads the previous
// state through presentation_edits_apply and then writes both again. The spec itself is const and
// stays as built, so the edits do not change what the baseline saves.
constexpr int kSlides = 100;
constexpr int kElementsPerSlide = 20;
constexpr int kPhotos = 20;  // of about 1 MB each
std::size_t photo_total = 0;

namespace fs = std::filesystem;
using nlohmann::json;
using tarvo::bench::ScratchDir;

// One folder for the photos, both output files and the store's database; the differing file names
// keep the two benchmarks from overwriting each other's deck.
ScratchDir& scratch() {
  static ScratchDir dir(fs::temp_directory_path(), "tarvo-edit-bench-");
  return dir;
}

const tarvo::documents::PresentationSpec& deck() {
  static const tarvo::documents::PresentationSpec spec = [] {
    for (int i = 0; i < kPhotos; ++i) {
      // The loop index is the seed, so the photos differ from one another yet come out the same in
      // each run.
      const std::string bytes = tarvo::bench::noise_photo(1200, 880, static_cast<std::uint32_t>(i));
      photo_total += bytes.size();
      std::ofstream(scratch().path() / ("photo" + std::to_string(i) + ".jpg"), std::ios::binary) << bytes;
    }
    json slides = json::array();
    for (int s = 0; s < kSlides; ++s) {
      json elements = json::array();
      // Makes 19 text boxes, e from 0 to 18; the image added after the loop is the 20th element.
      for (int e = 0; e + 1 < kElementsPerSlide; ++e) {
        elements.push_back({{"type", "text"}, {"x", 20 + (e % 4) * 120}, {"y", 20 + (e / 4) * 100}, {"width", 110},
                            {"height", 40}, {"text", "Point " + std::to_string(e)}, {"size", 12}});
      }
      // s % 20 repeats each photo on five slides: photo 7 is shown on slides 7, 27, 47, 67 and 87.
      elements.push_back({{"type", "image"}, {"x", 520}, {"y", 100}, {"width", 400}, {"height", 300},
                          {"path", (scratch().path() / ("photo" + std::to_string(s % kPhotos) + ".jpg")).string()},
                          {"alt", "Photo"}, {"fit", "cover"}});
      slides.push_back({{"elements", elements}});
    }
    return tarvo::documents::deserialize_presentation_slides(json{{"title", "Bench"}, {"slides", slides}}).value();
  }();
  return spec;
}

void BM_SaveAlone(benchmark::State& state) {
  const auto& spec = deck();
  const fs::path path = scratch().path() / "alone.pptx";
  for (auto _ : state) {
    if (auto saved = tarvo::documents::save_pptx_file(path, spec); !saved) state.SkipWithError(saved.error().c_str());
  }
  state.counters["photo_mb"] = static_cast<double>(photo_total) / kPhotos / 1e6;
}

void BM_TextEdit(benchmark::State& state) {
  const auto& spec = deck();
  auto opened = tarvo::store::open_store_at(scratch().path() / "tarvo.db");
  if (!opened || !tarvo::store::migrate_store(*opened)) {
    state.SkipWithError("store");
    return;
  }
  // A reference into opened, which must therefore outlive the timed loop.
  tarvo::store::Connection& store = opened->connection;
  const fs::path path = scratch().path() / "edited.pptx";
  // The first round needs a saved file and a stored draft of the same deck to start from; making
  // them here keeps that cost out of the timing.
  if (!tarvo::documents::save_pptx_file(path, spec) || !tarvo::documents::save_presentation_draft(store, path, spec)) {
    state.SkipWithError("first save");
    return;
  }
  int round = 0;
  for (auto _ : state) {
    // The additional pair of braces makes "edits" an array holding one object. Counting up round
    // changes the text each time, "Edit 1" and then "Edit 2", so no round within a call repeats
    // the previous text.
    const json request = {{"edits", {{{"slide", 50}, {"element", 1}, {"kind", "text"}, {"text", "Edit " + std::to_string(++round)}}}}};
    auto edited = tarvo::documents::presentation_edits_apply(store, path, request);
    if (!edited) {
      state.SkipWithError(edited.error().c_str());
      break;
    }
    // File and draft are both written from the edited deck, which is the state the next round
    // begins with. If the file cannot be saved, the draft is not stored.
    if (!tarvo::documents::save_pptx_file(path, *edited) ||
        !tarvo::documents::save_presentation_draft(store, path, *edited)) {
      state.SkipWithError("save");
      break;
    }
    // The index is not used further, so this keeps its cost in the measured round.
    benchmark::DoNotOptimize(tarvo::documents::deck_element_index(*edited));
  }
}

void five_runs(benchmark::internal::Benchmark* bench) { tarvo::bench::single_runs(bench, 5)->UseRealTime(); }

BENCHMARK(BM_SaveAlone)->Apply(five_runs);
BENCHMARK(BM_TextEdit)->Apply(five_runs);

}  // namespace

int main(int argc, char** argv) {
  tarvo::bench::KeptTimes times;
  tarvo::bench::run_benchmarks(argc, argv, times);
  // A limit of 1.3 leaves the edit 30% on top of a save: 1300 ms where saving alone takes 1000 ms.
  times.judge_ratio("text edit over saving alone", "BM_TextEdit", "BM_SaveAlone", 1.3);
  return tarvo::bench::verdict_exit_code();
}
