// The document runtime where a user waits, side by side in one run:
// convert_file's Markdown → PDF beside LibreOffice's own HTML → PDF of the
// same text (the page the program renders from that Markdown), without and
// with tables, and
// verify_document of a 4-page DOCX beside a warm `soffice --convert-to pdf`
// and `pdftoppm` at the resolution the gate uses, and convert_file's DOCX →
// PDF (LibreOffice's PDF read back against the document before it is called
// converted) beside a warm `soffice --convert-to pdf` of the same document. Every LibreOffice here,
// ours and the peer's, runs with a home, XDG folders and a profile in one
// private folder, and the peer's profile is warmed before it is timed.
// The repetitions of all lines are interleaved at random, so the two sides
// of a line take turns. TARVO_BENCH_EXTRA_MS adds a sleep to our side of
// each line, to show the verdict failing.

#include "bench/support/run_statistics.hpp"
#include "bench/support/scratch_dir.hpp"
#include "bench/support/verdict.hpp"
#include "documents/verification/page_rasterisation.hpp"
#include "documents/verification/verification_gate.hpp"
#include "documents/verification/verified_pdf_export.hpp"
#include "documents/writers/document_file_writer.hpp"
#include "documents/writers/markdown_html.hpp"
#include "platform/process/child_process.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvo::bench::ScratchDir;

constexpr int kSections = 40;
constexpr int kDocxPages = 4;

// The private folder of the whole run: home, XDG folders, profiles, files.
const fs::path& scratch() {
  static ScratchDir dir(fs::temp_directory_path(), "tarvo-runtime-bench-");
  return dir.path();
}

std::vector<tarvo::platform::EnvironmentChange> private_environment() {
  const fs::path home = scratch() / "home";
  return {{"HOME", home.string()},
          {"XDG_CONFIG_HOME", (home / "config").string()},
          {"XDG_CACHE_HOME", (home / "cache").string()},
          {"XDG_DATA_HOME", (home / "data").string()},
          {"XDG_STATE_HOME", (home / "state").string()},
          {"XDG_RUNTIME_DIR", home.string()}};
}

bool run(const std::string& program, std::vector<std::string> arguments) {
  auto done = tarvo::platform::run_child_process(
      {program, std::move(arguments), tarvo::platform::child_environment(private_environment()), 600s});
  return done && done->succeeded();
}

bool soffice(const std::string& format, const fs::path& out, const fs::path& input) {
  return run("/usr/bin/soffice", {"-env:UserInstallation=file://" + (scratch() / "peer-profile").string(), "--headless",
                                  "--norestore", "--convert-to", format, "--outdir", out.string(), input.string()});
}

void our_extra_time() {
  static const long extra = [] {
    const char* value = std::getenv("TARVO_BENCH_EXTRA_MS");
    return value == nullptr ? 0L : std::strtol(value, nullptr, 10);
  }();
  if (extra > 0) std::this_thread::sleep_for(std::chrono::milliseconds(extra));
}

// A report as a user asks for one: headings, paragraphs with emphasis and
// links, lists with nested items, a quote and a code sample.
const std::string& report_markdown() {
  static const std::string text = [] {
    std::string out = "# Quarterly report\n\n";
    for (int s = 1; s <= kSections; ++s) {
      out += "## Section " + std::to_string(s) + "\n\n";
      for (int p = 0; p < 2; ++p) {
        out += "Revenue grew in the **northern region** while costs held *steady*; see the "
               "[forecast](https://example.org/forecast) for the assumptions behind these figures, which the "
               "finance team reviewed with each regional lead before the close of the quarter.\n\n";
      }
      out += "- Travel\n  - Trains\n  - Flights\n- Office supplies\n\n";
      if (s % 10 == 0) out += "> Figures are provisional until the audit.\n\n```\ntotal = sum(regions)\n```\n\n";
    }
    return out;
  }();
  return text;
}

// The same report with tables added.
const std::string& tabled_markdown() {
  static const std::string text = [] {
    std::string out = report_markdown();
    for (int s = 1; s <= kSections / 10; ++s) out += "| Region | Sales |\n| --- | --- |\n| North | 12 |\n| South | 9 |\n\n";
    return out;
  }();
  return text;
}

fs::path as_html(const std::string& markdown, const std::string& name) {
  const fs::path path = scratch() / (name + ".html");
  std::ofstream(path) << tarvo::documents::markdown_html_page(markdown, name);
  return path;
}

const fs::path& markdown_as_html() {
  static const fs::path made = as_html(report_markdown(), "report");
  return made;
}

const fs::path& tabled_as_html() {
  static const fs::path made = as_html(tabled_markdown(), "tabled");
  return made;
}

// A 4-page Word document of headings and paragraphs, made by LibreOffice;
// throws when LibreOffice cannot make it (it is missing, or fails), which
// leaves both sides of its line unmeasured.
const fs::path& four_page_docx() {
  static const fs::path made = [] {
    const fs::path html = scratch() / "four.html";
    std::ofstream out(html);
    out << "<html><body>";
    for (int page = 1; page <= kDocxPages; ++page) {
      out << "<h1" << (page > 1 ? " style=\"page-break-before: always\"" : "") << ">Part " << page << "</h1>";
      for (int p = 0; p < 5; ++p) {
        out << "<p>Page " << page << " of the quarterly report: revenue grew in the northern region while costs "
            << "held steady, and the finance team reviewed each figure with the regional leads.</p>";
      }
    }
    out << "</body></html>";
    out.close();
    fs::create_directories(scratch() / "docx");
    if (!run("/usr/bin/soffice", {"-env:UserInstallation=file://" + (scratch() / "maker-profile").string(),
                                  "--headless", "--infilter=HTML (StarWriter)", "--convert-to",
                                  "docx:MS Word 2007 XML", "--outdir", (scratch() / "docx").string(), html.string()})) {
      throw std::runtime_error("LibreOffice could not make the 4-page DOCX");
    }
    return scratch() / "docx" / "four.docx";
  }();
  return made;
}

void BM_convert_markdown_to_pdf(benchmark::State& state) {
  const std::vector<std::string> roots = {scratch().string()};
  for (auto _ : state) {
    auto written = tarvo::documents::write_document_file(scratch() / "ours.pdf", report_markdown(), roots);
    our_extra_time();
    if (!written) state.SkipWithError(written.error().c_str());
  }
}

void BM_convert_tabled_markdown_to_pdf(benchmark::State& state) {
  const std::vector<std::string> roots = {scratch().string()};
  for (auto _ : state) {
    auto written = tarvo::documents::write_document_file(scratch() / "ours-tabled.pdf", tabled_markdown(), roots);
    our_extra_time();
    if (!written) state.SkipWithError(written.error().c_str());
  }
}

void libreoffice_to_pdf(benchmark::State& state, const fs::path& html) {
  const fs::path out = scratch() / "peer-pdf";
  fs::create_directories(out);
  if (!soffice("pdf", out, html)) state.SkipWithError("warming LibreOffice failed");
  for (auto _ : state) {
    if (!soffice("pdf", out, html)) state.SkipWithError("LibreOffice failed");
  }
}

void BM_libreoffice_html_to_pdf(benchmark::State& state) { libreoffice_to_pdf(state, markdown_as_html()); }
void BM_libreoffice_tabled_html_to_pdf(benchmark::State& state) { libreoffice_to_pdf(state, tabled_as_html()); }

// The 4-page document, or the benchmark skipped with why there is none.
bool has_four_page_docx(benchmark::State& state) {
  try {
    four_page_docx();
    return true;
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return false;
  }
}

void BM_verify_document_4_pages(benchmark::State& state) {
  if (!has_four_page_docx(state)) return;
  for (auto _ : state) {
    auto verification = tarvo::documents::verify_document_run(four_page_docx());
    our_extra_time();
    if (!verification || verification->page_count != kDocxPages) {
      state.SkipWithError(verification ? verification->message.c_str() : verification.error().c_str());
    }
  }
}

void BM_warm_soffice_and_pdftoppm(benchmark::State& state) {
  if (!has_four_page_docx(state)) return;
  const std::string dpi = std::to_string(tarvo::documents::docx_raster_dpi(four_page_docx()).value_or(120));
  const fs::path out = scratch() / "peer-pages";
  fs::create_directories(out);
  if (!soffice("pdf", out, four_page_docx())) state.SkipWithError("warming LibreOffice failed");
  for (auto _ : state) {
    const bool ok = soffice("pdf", out, four_page_docx()) &&
                    run("/usr/bin/pdftoppm", {"-png", "-r", dpi, (out / "four.pdf").string(), (out / "page").string()});
    if (!ok) state.SkipWithError("LibreOffice or pdftoppm failed");
  }
}

void BM_convert_docx_to_pdf(benchmark::State& state) {
  const fs::path out = scratch() / "ours-docx.pdf";
  for (auto _ : state) {
    auto written = tarvo::documents::export_audited_pdf(four_page_docx(), out);
    our_extra_time();
    if (!written) state.SkipWithError(written.error().c_str());
  }
}

void BM_warm_soffice_docx_to_pdf(benchmark::State& state) {
  const fs::path out = scratch() / "peer-docx";
  fs::create_directories(out);
  if (!soffice("pdf", out, four_page_docx())) state.SkipWithError("warming LibreOffice failed");
  for (auto _ : state) {
    if (!soffice("pdf", out, four_page_docx())) state.SkipWithError("LibreOffice failed");
  }
}

void seven_runs(benchmark::internal::Benchmark* bench) { tarvo::bench::single_runs(bench, 7)->UseRealTime(); }

BENCHMARK(BM_convert_markdown_to_pdf)->Apply(seven_runs);
BENCHMARK(BM_libreoffice_html_to_pdf)->Apply(seven_runs);
BENCHMARK(BM_convert_tabled_markdown_to_pdf)->Apply(seven_runs);
BENCHMARK(BM_libreoffice_tabled_html_to_pdf)->Apply(seven_runs);
BENCHMARK(BM_verify_document_4_pages)->Apply(seven_runs);
BENCHMARK(BM_warm_soffice_and_pdftoppm)->Apply(seven_runs);
BENCHMARK(BM_convert_docx_to_pdf)->Apply(seven_runs);
BENCHMARK(BM_warm_soffice_docx_to_pdf)->Apply(seven_runs);

// A line whose side did not run (or failed) is missed, not left out.
bool judge(const tarvo::bench::KeptTimes& times, std::string_view figure, const std::string& ours,
           const std::string& peer, double limit) {
  for (const std::string* side : {&ours, &peer}) {
    if (const std::string why = times.why_not_run(*side); !why.empty()) return tarvo::bench::judge_unmeasured(figure, why);
  }
  std::printf("%.*s: ours %.0f ms, peer %.0f ms\n", static_cast<int>(figure.size()), figure.data(),
              times.median_ms(ours), times.median_ms(peer));
  return times.judge_ratio(figure, ours, peer, limit);
}

}  // namespace

int main(int argc, char** argv) {
  // The program's own folders (the kept LibreOffice profile's temporary
  // folder among them) stay inside the run's private folder too.
  for (const auto& change : private_environment()) ::setenv(change.name.c_str(), change.value->c_str(), 1);
  fs::create_directories(scratch() / "home");
  ::setenv("TMPDIR", scratch().c_str(), 1);
  // Each side's runs take turns with its peer's, so a machine under load
  // weighs on both alike rather than on whichever ran in its busy spell.
  std::vector<char*> arguments(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  arguments.push_back(interleave.data());
  tarvo::bench::KeptTimes times;
  tarvo::bench::run_benchmarks(static_cast<int>(arguments.size()), arguments.data(), times);
  bool met = judge(times, "Markdown to PDF over LibreOffice's HTML to PDF", "BM_convert_markdown_to_pdf",
                   "BM_libreoffice_html_to_pdf", 1.0);
  met = judge(times, "Markdown with tables to PDF over LibreOffice's HTML to PDF", "BM_convert_tabled_markdown_to_pdf",
              "BM_libreoffice_tabled_html_to_pdf", 1.0) && met;
  met = judge(times, "verify_document of 4 pages over warm soffice and pdftoppm", "BM_verify_document_4_pages",
              "BM_warm_soffice_and_pdftoppm", 1.0) && met;
  met = judge(times, "DOCX to PDF, read back, over warm soffice", "BM_convert_docx_to_pdf", "BM_warm_soffice_docx_to_pdf",
              1.1) && met;
  return met ? tarvo::bench::verdict_exit_code() : 1;
}
