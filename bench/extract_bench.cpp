// The extraction readers on the test corpus (LibreOffice's exports of one
// rich document to DOCX, ODT, PPTX, ODP, XLSX, ODS, EPUB and PDF, an e-book
// with its chapters at the archive root, a cairo PDF) beside the outside
// tool that reads the same file: pdftotext for PDFs, LibreOffice's text or
// CSV export for office files (its PDF export for presentations, which it
// exports no text of), the XHTML script for e-books. Rounds interleave in
// one run; prints min and median of each (per call) and the tool's time
// over each reader's, against the target of at least 2x.

#include "bench/scratch_dir.hpp"
#include "bench/series.hpp"
#include "extract/document_text.hpp"
#include "extract/structured_document.hpp"
#include "extract/tests/corpus/document_corpus.hpp"
#include "platform/process/child_process.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
// A sample is the mean of this many calls in a row, where one call is short
// enough to drown in the machine's noise: the readers, pdftotext and the
// e-book script. A LibreOffice export (about a second) is one call.
constexpr int kShortCalls = 10;
constexpr double kTargetRatio = 2.0;

using tarvo::bench::Series;

[[noreturn]] void bench_failure(const std::string& what) {
  std::fprintf(stderr, "extract_bench: %s\n", what.c_str());
  std::exit(1);
}

double seconds_of(const std::function<void()>& work, int calls) {
  const auto start = Clock::now();
  for (int call = 0; call < calls; ++call) work();
  return std::chrono::duration<double>(Clock::now() - start).count() / calls;
}

struct FileSeries {
  fs::path path;
  tarvo::extract::testing::OutsideTool tool;
  int tool_calls = kShortCalls;
  Series structured;
  Series plain;
  Series outside;
};

void print(const Series& series) {
  std::printf("  %-40s min %9.3f ms   median %9.3f ms\n", series.name.c_str(), series.min() * 1e3,
              series.median() * 1e3);
}

void print_ratio(const std::string& what, const Series& tool, const Series& reader) {
  const double at_min = tool.min() / reader.min();
  const double at_median = tool.median() / reader.median();
  std::printf("  %-40s min %8.1fx   median %8.1fx   target >= %.0fx: %s\n", what.c_str(), at_min, at_median,
              kTargetRatio, at_median >= kTargetRatio ? "met" : "MISSED");
}

}  // namespace

int main() {
  tarvo::bench::ScratchDir dir(TARVO_BENCH_SCRATCH_DIR, "tarvo-extract-bench-");
  auto corpus = tarvo::extract::testing::make_document_corpus(dir.path());
  if (!corpus) bench_failure(corpus.error());

  std::vector<FileSeries> files;
  for (const auto& file : *corpus) {
    const std::string name = file.path.filename().string();
    files.push_back({.path = file.path,
                     .tool = tarvo::extract::testing::outside_tool(file.path, dir.path()),
                     .tool_calls = kShortCalls,
                     .structured = {"structured reader", {}},
                     .plain = {"plain text reader", {}},
                     .outside = {file.tool, {}}});
    if (files.back().tool.program.filename() == "soffice") files.back().tool_calls = 1;
  }
  // Round 0 warms the page cache, the readers' code and the tools' start-up
  // files on both sides, and is not counted.
  for (int round = 0; round <= kRounds; ++round) {
    for (FileSeries& file : files) {
      const double structured = seconds_of([&] {
        if (!tarvo::extract::extract_structured_units(file.path)) bench_failure("no units from " + file.path.string());
      }, kShortCalls);
      const double plain = seconds_of([&] {
        if (!tarvo::extract::extract_document_text(file.path)) bench_failure("no text from " + file.path.string());
      }, kShortCalls);
      const double outside = seconds_of([&] {
        auto run = tarvo::platform::run_child_process(
            {file.tool.program, file.tool.arguments, file.tool.environment, std::chrono::seconds(120)});
        if (!run || !run->succeeded()) bench_failure(file.tool.program.string() + " failed on " + file.path.string());
      }, file.tool_calls);
      if (round == 0) continue;
      file.structured.seconds.push_back(structured);
      file.plain.seconds.push_back(plain);
      file.outside.seconds.push_back(outside);
    }
  }
  std::printf("extract_bench: %d rounds after a warm-up; a sample is the mean of %d calls (one for LibreOffice)\n",
              kRounds, kShortCalls);
  for (const FileSeries& file : files) {
    std::printf("%s\n", file.path.filename().string().c_str());
    print(file.structured);
    print(file.plain);
    print(file.outside);
    print_ratio("tool / structured reader", file.outside, file.structured);
    print_ratio("tool / plain text reader", file.outside, file.plain);
  }
  return 0;
}
