// inspect_pdf_images beside the bare programs it drives, in one run: a
// contact sheet of pages 1 to 12 of a 20-page report made by LibreOffice,
// beside bare pdftoppm rendering the same pages at the same size plus one
// PNG encode of a 1080 x 1080 canvas with the tree's encoder.

#include "documents/images/image_encode.hpp"
#include "documents/pdf_assets/pdf_asset_extract.hpp"
#include "bench/documents/report_html.hpp"
#include "bench/support/verdict.hpp"
#include "bench/support/run_statistics.hpp"
#include "bench/support/scratch_dir.hpp"
#include "platform/process/child_process.hpp"
#include "tests/support/process_home.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvo::bench::ScratchDir;

constexpr int kPages = 20;

bool run(const std::string& program, std::vector<std::string> arguments) {
  auto done = tarvo::platform::run_child_process(
      {program, std::move(arguments), tarvo::platform::child_environment({}), 600s});
  return done && done->succeeded();
}

// A 20-page PDF made by LibreOffice from HTML, once; throws when LibreOffice
// cannot make it (it is missing, or fails), which leaves both sides of the
// line unmeasured.
const fs::path& report() {
  static ScratchDir dir(fs::temp_directory_path(), "tarvo-pdf-assets-bench-");
  static const fs::path made = [] {
    tarvo::bench::write_report_html(dir.path() / "report.html", kPages);
    if (!run("/usr/bin/soffice", {"-env:UserInstallation=file://" + (dir.path() / "profile").string(), "--headless",
                                  "--convert-to", "pdf:writer_pdf_Export", "--outdir", dir.path().string(),
                                  (dir.path() / "report.html").string()})) {
      throw std::runtime_error("LibreOffice could not make the 20-page report");
    }
    return dir.path() / "report.pdf";
  }();
  return made;
}

// The report, or the benchmark skipped with why there is none.
bool has_report(benchmark::State& state) {
  try {
    report();
    return true;
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return false;
  }
}

void BM_inspect_pdf_images_sheet(benchmark::State& state) {
  if (!has_report(state)) return;
  ScratchDir work(fs::temp_directory_path(), "tarvo-sheet-");
  tarvo::documents::PdfAssetRequest request;
  request.source = report();
  request.destination = work.path() / "sheet.png";
  request.mode = "sheet";
  request.page = 1;
  request.end_page = 12;
  request.overwrite = true;
  for (auto _ : state) {
    auto sheet = tarvo::documents::pdf_asset_extract(request);
    if (!sheet) state.SkipWithError(sheet.error().c_str());
  }
}

void BM_bare_pdftoppm_and_png_encode(benchmark::State& state) {
  if (!has_report(state)) return;
  tarvo::documents::RgbaImage canvas{.width = 1080, .height = 1080, .pixels = {}};
  canvas.pixels.resize(std::size_t{1080} * 1080 * 4);
  for (std::size_t i = 0; i < canvas.pixels.size(); ++i) canvas.pixels[i] = static_cast<std::uint8_t>(i % 251);
  for (auto _ : state) {
    ScratchDir work(fs::temp_directory_path(), "tarvo-bare-pages-");
    const bool ok = run("/usr/bin/pdftoppm", {"-png", "-scale-to", "352", "-f", "1", "-l", "12", report().string(),
                                              (work.path() / "page").string()});
    auto png = tarvo::documents::encode_png(canvas);
    if (!ok || !png) state.SkipWithError("bare run failed");
    benchmark::DoNotOptimize(png);
  }
}

void ten_runs(benchmark::internal::Benchmark* bench) { tarvo::bench::single_runs(bench, 10)->UseRealTime(); }

}  // namespace

BENCHMARK(BM_inspect_pdf_images_sheet)->Apply(ten_runs);
BENCHMARK(BM_bare_pdftoppm_and_png_encode)->Apply(ten_runs);

int main(int argc, char** argv) {
  // soffice keeps its settings under the home: one of the run's own.
  const tarvo::testing::PrivateHome home;
  tarvo::bench::KeptTimes times;
  tarvo::bench::run_benchmarks(argc, argv, times);
  times.judge_ratio("contact sheet over pdftoppm plus one encode", "BM_inspect_pdf_images_sheet", "BM_bare_pdftoppm_and_png_encode", 1.3);
  return tarvo::bench::verdict_exit_code();
}
