// Document delivery beside the bare programs it drives, in one run: the
// verification gate on a 20-page document beside soffice converting it in a
// warm profile plus pdftoppm rendering every page at the same resolution,
// and the workbook writer beside a bare libxlsxwriter loop over the same
// 20,000 x 20 cells.

#include "documents/office/workbook_file.hpp"
#include "documents/verification/page_rasterisation.hpp"
#include "documents/verification/verification_gate.hpp"
#include "bench/documents/report_html.hpp"
#include "bench/support/verdict.hpp"
#include "bench/support/run_statistics.hpp"
#include "bench/support/scratch_dir.hpp"
#include "platform/process/child_process.hpp"
#include "tests/support/process_home.hpp"

#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <cstdlib>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvo::bench::ScratchDir;

constexpr int kPages = 20;
constexpr int kRows = 20000;
constexpr int kColumns = 20;

bool run(const std::string& program, std::vector<std::string> arguments) {
  auto done = tarvo::platform::run_child_process(
      {program, std::move(arguments), tarvo::platform::child_environment({}), 600s});
  return done && done->succeeded();
}

std::vector<std::string> convert_arguments(const fs::path& profile, const std::string& format, const fs::path& out,
                                           const fs::path& input, std::vector<std::string> extra = {}) {
  std::vector<std::string> arguments{"-env:UserInstallation=file://" + profile.string(), "--headless"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  for (std::string a : {std::string("--convert-to"), format, std::string("--outdir"), out.string(), input.string()}) {
    arguments.push_back(std::move(a));
  }
  return arguments;
}

// A 20-page DOCX made by LibreOffice from HTML, once.
const fs::path& document() {
  static ScratchDir dir(fs::temp_directory_path(), "tarvo-delivery-bench-");
  static const fs::path made = [] {
    tarvo::bench::write_report_html(dir.path() / "report.html", kPages);
    if (!run("/usr/bin/soffice", convert_arguments(dir.path() / "profile", "docx:MS Word 2007 XML", dir.path(),
                                                   dir.path() / "report.html", {"--infilter=HTML (StarWriter)"}))) {
      std::abort();
    }
    return dir.path() / "report.docx";
  }();
  return made;
}

void BM_verify_document_run(benchmark::State& state) {
  for (auto _ : state) {
    auto verification = tarvo::documents::verify_document_run(document());
    if (!verification || verification->page_count != kPages) state.SkipWithError("verification failed");
  }
}

// The peer keeps one profile across its runs, warmed by one conversion
// before timing, as the gate keeps its own: a fresh profile in every run
// would time LibreOffice's first start, not the conversion.
void BM_bare_soffice_and_pdftoppm(benchmark::State& state) {
  const std::string dpi = std::to_string(tarvo::documents::docx_raster_dpi(document()).value_or(120));
  ScratchDir kept(fs::temp_directory_path(), "tarvo-bare-profile-");
  const fs::path profile = kept.path() / "profile";
  if (!run("/usr/bin/soffice", convert_arguments(profile, "pdf", kept.path(), document()))) {
    state.SkipWithError("the peer's warm-up conversion failed");
    return;
  }
  for (auto _ : state) {
    ScratchDir work(fs::temp_directory_path(), "tarvo-bare-");
    const bool ok = run("/usr/bin/soffice", convert_arguments(profile, "pdf", work.path(), document())) &&
                    run("/usr/bin/pdftoppm",
                        {"-png", "-r", dpi, (work.path() / "report.pdf").string(), (work.path() / "page").string()});
    if (!ok) state.SkipWithError("bare run failed");
  }
}

tarvo::documents::WorkbookSpec large_workbook() {
  tarvo::documents::WorksheetSpec sheet;
  sheet.name = "Data";
  for (int r = 0; r < kRows; ++r) {
    std::vector<tarvo::documents::Cell> row;
    for (int c = 0; c < kColumns; ++c) {
      if (r == 0 || c == 0) row.emplace_back(tarvo::documents::TextCell{"r" + std::to_string(r) + "c" + std::to_string(c)});
      else row.emplace_back(tarvo::documents::NumberCell{r * 0.5 + c, std::nullopt});
    }
    sheet.rows.push_back(std::move(row));
  }
  return {{std::move(sheet)}};
}

void BM_save_xlsx_file(benchmark::State& state) {
  static const auto workbook = large_workbook();
  ScratchDir dir(fs::temp_directory_path(), "tarvo-xlsx-");
  for (auto _ : state) {
    auto saved = tarvo::documents::save_xlsx_file(dir.path() / "large.xlsx", workbook);
    if (!saved) state.SkipWithError(saved.error().c_str());
  }
}

void BM_bare_libxlsxwriter(benchmark::State& state) {
  ScratchDir dir(fs::temp_directory_path(), "tarvo-xlsx-bare-");
  const std::string file = (dir.path() / "large.xlsx").string();
  for (auto _ : state) {
    lxw_workbook* workbook = workbook_new(file.c_str());
    lxw_worksheet* worksheet = workbook_add_worksheet(workbook, "Data");
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kColumns; ++c) {
        if (r == 0 || c == 0) {
          const std::string text = "r" + std::to_string(r) + "c" + std::to_string(c);
          worksheet_write_string(worksheet, r, c, text.c_str(), nullptr);
        } else {
          worksheet_write_number(worksheet, r, c, r * 0.5 + c, nullptr);
        }
      }
    }
    if (workbook_close(workbook) != LXW_NO_ERROR) state.SkipWithError("libxlsxwriter failed");
  }
}

void five_runs(benchmark::internal::Benchmark* bench) { tarvo::bench::single_runs(bench, 5)->UseRealTime(); }

}  // namespace

BENCHMARK(BM_verify_document_run)->Apply(five_runs);
BENCHMARK(BM_bare_soffice_and_pdftoppm)->Apply(five_runs);
BENCHMARK(BM_save_xlsx_file)->Apply(five_runs);
BENCHMARK(BM_bare_libxlsxwriter)->Apply(five_runs);

int main(int argc, char** argv) {
  // The gate keeps its run folders in the program's state folder, and
  // soffice its settings under the home: folders of the run's own, gone
  // with it.
  const tarvo::testing::PrivateHome home;
  tarvo::bench::KeptTimes times;
  tarvo::bench::run_benchmarks(argc, argv, times);
  times.judge_ratio("verification gate over soffice and pdftoppm", "BM_verify_document_run", "BM_bare_soffice_and_pdftoppm", 1.3);
  times.judge_ratio("workbook writer over bare libxlsxwriter", "BM_save_xlsx_file", "BM_bare_libxlsxwriter", 1.5);
  return tarvo::bench::verdict_exit_code();
}
