// The extraction readers on the test corpus (LibreOffice's exports of one
// rich document to DOCX, ODT, PPTX, ODP, XLSX, ODS, EPUB and PDF, an e-book
// with its chapters at the archive root, a cairo PDF) beside the outside
// tool that reads the same file: pdftotext for PDFs, LibreOffice's text or
// CSV export for office files (its PDF export for presentations, which it
// exports no text of), the XHTML script for e-books. Rounds interleave in
// one run; prints min and median of each (per call), then judges the
// tool's median time over each reader's against the target of at least 2x.
// The readers run in this warm process, so the office and e-book tools are
// timed warm too: LibreOffice started once and kept running, each export
// handed to it by `soffice --convert-to` (the hand-over and the conversion,
// not an office's start), and the e-book script's calls timed inside one
// interpreter after its first.
//
// Then PDFs of large pages the bench writes (a map-like page of some 100 MB
// of drawing and label content in four streams, and pages of one 30 MB
// stream each): the plain reader beside pdftotext, against at least 3.5x,
// and each reader's peak memory, measured in a child run of this program
// so that no other reading's heap counts, against 1.5 times the largest
// page's content plus the file and the reader's peak on a one-label PDF.
//
// With --against, the readers of this build beside those of another build
// of this bench (the previous tree's), on the same corpus and PDFs of large
// pages: each reading is timed in a child run of either program, the two
// back to back in each round, and no reader may take more than 1.05 times
// the other build's time (the median of the rounds' ratios).
//
//   tarvo_extract_bench                   the whole bench
//   tarvo_extract_bench --large-pdfs      the PDFs of large pages alone
//   tarvo_extract_bench --against <other tarvo_extract_bench>
//                                         this build's readers beside the other's
//   tarvo_extract_bench --peak plain|structured <file>
//                                         one reading's peak growth in KiB
//   tarvo_extract_bench --reader-seconds plain|structured <file> <calls>
//                                         one reader's seconds per call

#include "bench/support/scratch_dir.hpp"
#include "bench/support/series.hpp"
#include "bench/support/verdict.hpp"
#include "extract/document_text.hpp"
#include "extract/structured/structured_document.hpp"
#include "extract/tests/corpus/document_corpus.hpp"
#include "platform/process/child_process.hpp"
#include "tests/support/peak_memory.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
// A sample is the mean of this many calls in a row, where one call is short
// enough to drown in the machine's noise: the readers, pdftotext, the e-book
// script and an export handed to the running LibreOffice.
constexpr int kShortCalls = 10;
constexpr auto kOfficeReady = std::chrono::seconds(60);
constexpr double kTargetRatio = 2.0;
constexpr double kPdfTargetRatio = 3.5;
constexpr int kLargeRounds = 3;
constexpr double kMaxPeakOverContent = 1.5;

using tarvo::bench::Series;

// What a failing bench ends before it exits: std::exit unwinds no stack,
// and a child in a session of its own would outlive the bench.
std::function<void()>& failure_cleanup() {
  static std::function<void()> cleanup;
  return cleanup;
}

[[noreturn]] void bench_failure(const std::string& what) {
  std::fprintf(stderr, "extract_bench: %s\n", what.c_str());
  if (const std::function<void()> cleanup = std::exchange(failure_cleanup(), nullptr)) cleanup();
  std::exit(1);
}

double seconds_of(const std::function<void()>& work, int calls) {
  const auto start = Clock::now();
  for (int call = 0; call < calls; ++call) work();
  return std::chrono::duration<double>(Clock::now() - start).count() / calls;
}

// How the outside tool is timed: a run of its own per call, an export handed
// to the running office, or the e-book script timing its own calls.
enum class Peer { Run, Office, TimedScript };

struct FileSeries {
  fs::path path;
  tarvo::extract::testing::OutsideTool tool;
  Peer peer = Peer::Run;
  Series structured;
  Series plain;
  Series outside;
};

void print(const Series& series) {
  std::printf("  %-40s min %9.3f ms   median %9.3f ms\n", series.name.c_str(), series.min() * 1e3,
              series.median() * 1e3);
}

void judge_ratio(const std::string& file, const std::string& what, const Series& tool, const Series& reader) {
  tarvo::bench::judge_at_least(file + ": " + what + ", median", tool.median() / reader.median(), kTargetRatio);
}

// --- LibreOffice kept running ---

// The paths of the Unix sockets that the processes of group `group` hold:
// the running office's single-instance pipe, which LibreOffice makes in /tmp
// whatever TMPDIR says and leaves there when it is killed.
std::vector<fs::path> group_socket_paths(pid_t group) {
  std::set<std::string> inodes;
  std::error_code error;
  for (const fs::directory_entry& process : fs::directory_iterator("/proc", error)) {
    const std::string pid = process.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat_file(process.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    // After the command's closing parenthesis: state, parent, group.
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string state;
    long parent = 0;
    long process_group = 0;
    if (!(fields >> state >> parent >> process_group) || process_group != group) continue;
    for (const fs::directory_entry& fd : fs::directory_iterator(process.path() / "fd", error)) {
      const std::string target = fs::read_symlink(fd.path(), error).string();
      if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
    }
  }
  // "Num RefCount Protocol Flags Type St Inode Path" after a heading line.
  std::ifstream table("/proc/net/unix");
  std::vector<fs::path> paths;
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream columns(line);
    std::string skipped;
    std::string inode;
    std::string path;
    for (int column = 0; column < 6; ++column) columns >> skipped;
    if (columns >> inode >> path && path.starts_with("/") && inodes.contains(inode)) paths.emplace_back(path);
  }
  return paths;
}

// LibreOffice on the corpus's profile for the length of the bench, its
// output read and dropped (it prints a line per conversion handed to it).
// Ending it kills its group and removes the pipe it leaves behind.
class RunningOffice {
 public:
  explicit RunningOffice(const fs::path& work) {
    const fs::path kept = work / "kept-open.txt";
    std::ofstream(kept) << "Kept open so that the office keeps running.\n";
    const tarvo::extract::testing::OutsideTool command = tarvo::extract::testing::office_instance(work, kept);
    auto started = tarvo::platform::spawn_piped_child(
        {.program = command.program, .arguments = command.arguments, .environment = command.environment,
         .pipe_error = true});
    if (!started) bench_failure("LibreOffice did not start: " + started.error());
    child_.emplace(std::move(*started));
    failure_cleanup() = [this] { end(); };
    // Nothing is written to it.
    (void)child_->take_input();
    drains_.emplace_back(drain, child_->take_output());
    drains_.emplace_back(drain, child_->take_error());
    const auto deadline = Clock::now() + kOfficeReady;
    while ((pipes_ = group_socket_paths(child_->pid())).empty()) {
      if (child_->try_wait()) bench_failure("LibreOffice ended before it was ready");
      if (Clock::now() > deadline) bench_failure("LibreOffice made no pipe within a minute");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  RunningOffice(const RunningOffice&) = delete;
  RunningOffice& operator=(const RunningOffice&) = delete;
  ~RunningOffice() {
    failure_cleanup() = nullptr;
    end();
  }

  // Whether it still runs on the pipe it made: an export that found no
  // office would have started one of its own and been timed as a start.
  bool serving() {
    return !child_->try_wait() && group_socket_paths(child_->pid()) == pipes_;
  }

 private:
  void end() {
    child_->stop();
    drains_.clear();
    std::error_code error;
    for (const fs::path& pipe : std::exchange(pipes_, {})) {
      if (fs::is_socket(fs::symlink_status(pipe, error))) fs::remove(pipe, error);
    }
  }

  static void drain(tarvo::platform::PipeEnd pipe) {
    char buffer[4096];
    while (::read(pipe.fd(), buffer, sizeof buffer) > 0) {
    }
  }

  std::optional<tarvo::platform::PipedChild> child_;
  std::vector<std::jthread> drains_;
  std::vector<fs::path> pipes_;
};

// Where an office tool's export of `file` goes: the --outdir folder, the
// file's stem and the extension before the filter's name.
fs::path exported_path(const tarvo::extract::testing::OutsideTool& tool, const fs::path& file) {
  std::string extension;
  fs::path folder;
  for (std::size_t at = 0; at + 1 < tool.arguments.size(); ++at) {
    if (tool.arguments[at] == "--convert-to") extension = tool.arguments[at + 1].substr(0, tool.arguments[at + 1].find(':'));
    if (tool.arguments[at] == "--outdir") folder = tool.arguments[at + 1];
  }
  return folder / (file.stem().string() + "." + extension);
}

// --- PDFs of large pages ---

// A font whose every glyph is 600 thousandths wide, so the readers follow
// the text position as they do for most real files.
std::string measured_font() {
  std::string widths;
  for (int code = 32; code <= 126; ++code) widths += "600 ";
  return "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding "
         "/FirstChar 32 /LastChar 126 /Widths [" + widths + "] >> >> >>";
}

// About `bytes` of page content as a scanned map with its vector overlay
// draws it: most of the bytes image tiles set inline, then paths, and a
// label at a place of its own every twenty objects drawn, the numbers
// varying as real ones do. Some twenty content objects a kilobyte, so a
// page of 100 MB stays within the readers' budget of content objects and is
// read whole by both sides.
std::string map_content(std::size_t bytes, std::uint64_t seed) {
  constexpr std::size_t kTileBytes = 4096;
  const std::string tile(kTileBytes, 'b');
  std::string content;
  content.reserve(bytes + kTileBytes + 256);
  std::uint64_t n = seed;
  while (content.size() < bytes) {
    ++n;
    const unsigned x = static_cast<unsigned>(n * 37 % 540) + 36;
    const unsigned y = static_cast<unsigned>(n * 91 % 720) + 36;
    switch (n % 20) {
      case 0:
      case 1:
        content += "q 64 0 0 64 " + std::to_string(x) + " " + std::to_string(y) +
                   " cm BI /W 64 /H 64 /BPC 8 /CS /G ID\n" + tile + "\nEI Q\n";
        break;
      case 2:
        content += "BT /F1 6 Tf 1 0 0 1 " + std::to_string(n % 600) + "." + std::to_string(n % 7) + " " +
                   std::to_string(n / 600 % 780) + " Tm (Depth sounding " + std::to_string(n % 10000) +
                   " along the eastern harbour channel) Tj ET\n";
        break;
      default:
        content += std::to_string(x) + ".2581 " + std::to_string(y) + ".7719 m " + std::to_string(x + n % 13) +
                   ".4402 " + std::to_string(y + n % 17) + ".1093 l " + std::to_string(x + n % 29) + ".9917 " +
                   std::to_string(y + n % 7) + ".5530 l S\n";
        break;
    }
  }
  return content;
}

struct LargePdf {
  fs::path path;
  // The largest page's content, decoded.
  std::uint64_t largest_page_bytes = 0;
};

// Each page is a list of stream sizes; streams are stored compressed.
LargePdf write_large_pdf(const fs::path& path, const std::vector<std::vector<std::size_t>>& pages) {
  QPDF pdf;
  pdf.emptyPDF();
  LargePdf written{.path = path};
  std::uint64_t seed = 0;
  for (const std::vector<std::size_t>& streams : pages) {
    QPDFObjectHandle contents = QPDFObjectHandle::newArray();
    std::uint64_t page_bytes = 0;
    for (const std::size_t bytes : streams) {
      std::string content = map_content(bytes, seed);
      seed += content.size();
      page_bytes += content.size();
      contents.appendItem(pdf.makeIndirectObject(QPDFObjectHandle::newStream(&pdf, content)));
    }
    written.largest_page_bytes = std::max(written.largest_page_bytes, page_bytes);
    QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
    page.replaceKey("/Contents", contents);
    page.replaceKey("/Resources", QPDFObjectHandle::parse(measured_font()));
    pdf.addPage(pdf.makeIndirectObject(page), false);
  }
  QPDFWriter writer(pdf, path.c_str());
  writer.setCompressStreams(true);
  writer.setStreamDataMode(qpdf_s_compress);
  writer.write();
  return written;
}

// This program run again to read one file, so the peak is that reading's.
std::uint64_t child_peak_kib(const fs::path& self, std::string_view reader, const fs::path& file) {
  auto run = tarvo::platform::run_child_process(
      {self, {"--peak", std::string(reader), file.string()}, {}, std::chrono::seconds(600)});
  if (!run || !run->succeeded()) bench_failure("the peak run failed on " + file.string());
  return std::stoull(run->stdout_bytes);
}

int peak_main(std::string_view reader, const fs::path& file) {
  if (!tarvo::assistant::testing::reset_peak()) return 1;
  const std::uint64_t before = tarvo::assistant::testing::status_kib("VmRSS");
  const bool read = reader == "structured" ? static_cast<bool>(tarvo::extract::extract_structured_units(file))
                                           : static_cast<bool>(tarvo::extract::extract_document_text(file));
  if (!read) return 1;
  const std::uint64_t peak = tarvo::assistant::testing::status_kib("VmHWM");
  std::printf("%llu\n", static_cast<unsigned long long>(peak > before ? peak - before : 0));
  return 0;
}

void bench_large_pdfs(const fs::path& self, const fs::path& dir) {
  std::printf("PDFs of large pages\n");
  const LargePdf small = write_large_pdf(dir / "one-label.pdf", {{5000}});
  const std::vector<LargePdf> files = {
      write_large_pdf(dir / "map-page.pdf", {{25u << 20, 25u << 20, 25u << 20, 25u << 20}}),
      write_large_pdf(dir / "plan-pages.pdf", {{30u << 20}, {30u << 20}, {30u << 20}}),
  };
  for (const LargePdf& file : files) {
    Series plain{"plain text reader", {}};
    Series structured{"structured reader", {}};
    Series outside{"pdftotext", {}};
    const tarvo::extract::testing::OutsideTool tool = tarvo::extract::testing::outside_tool(file.path, dir);
    for (int round = 0; round <= kLargeRounds; ++round) {
      const double plain_seconds = seconds_of([&] {
        if (!tarvo::extract::extract_document_text(file.path)) bench_failure("no text from " + file.path.string());
      }, 1);
      const double structured_seconds = seconds_of([&] {
        if (!tarvo::extract::extract_structured_units(file.path)) bench_failure("no units from " + file.path.string());
      }, 1);
      const double outside_seconds = seconds_of([&] {
        auto run = tarvo::platform::run_child_process(
            {tool.program, tool.arguments, tool.environment, std::chrono::seconds(600)});
        if (!run || !run->succeeded()) {
          bench_failure("pdftotext failed on " + file.path.string() + ": " +
                        (run ? "exit " + std::to_string(run->exit_code) + " " + run->stderr_bytes.substr(0, 500)
                             : run.error()));
        }
      }, 1);
      if (round == 0) continue;
      plain.seconds.push_back(plain_seconds);
      structured.seconds.push_back(structured_seconds);
      outside.seconds.push_back(outside_seconds);
    }
    std::printf("%s: %.1f MB of content on its largest page, file %.1f MB\n", file.path.filename().string().c_str(),
                static_cast<double>(file.largest_page_bytes) / 1e6,
                static_cast<double>(fs::file_size(file.path)) / 1e6);
    print(plain);
    print(structured);
    print(outside);
    const std::string name = file.path.filename().string();
    tarvo::bench::judge_at_least(name + ": pdftotext / plain text reader, median", outside.median() / plain.median(),
                                 kPdfTargetRatio);
    for (const std::string_view reader : {"plain", "structured"}) {
      const std::uint64_t baseline_kib = child_peak_kib(self, reader, small.path);
      const std::uint64_t peak_kib = child_peak_kib(self, reader, file.path);
      const double bound_kib = kMaxPeakOverContent * static_cast<double>(file.largest_page_bytes) / 1024 +
                               static_cast<double>(fs::file_size(file.path)) / 1024 + static_cast<double>(baseline_kib);
      char figure[160];
      std::snprintf(figure, sizeof figure, "%s: %s reader memory peak (1.5 x page + file + %.1f MiB baseline)",
                    name.c_str(), std::string(reader).c_str(), static_cast<double>(baseline_kib) / 1024);
      tarvo::bench::judge_at_most(figure, static_cast<double>(peak_kib) / 1024, bound_kib / 1024, " MiB");
    }
  }
}

// --- this build's readers beside another build's ---

constexpr double kMaxSlowerThanBaseline = 1.05;
constexpr int kCompareRounds = 9;
constexpr int kLargeCompareRounds = 5;
// Calls per sample: the corpus files read in well under 10 ms each.
constexpr int kCompareCalls = 30;

// One reader alone in its process, so that neither reader's heap is the
// other's starting point.
int reader_seconds_main(std::string_view reader, const fs::path& file, int calls) {
  const auto read = [&] {
    const bool read = reader == "structured" ? static_cast<bool>(tarvo::extract::extract_structured_units(file))
                                             : static_cast<bool>(tarvo::extract::extract_document_text(file));
    if (!read) bench_failure("nothing read from " + file.string());
  };
  // One call first, so that neither build pays for its cold start.
  read();
  std::printf("%.9f\n", seconds_of(read, calls));
  return 0;
}

double child_reader_seconds(const fs::path& program, std::string_view reader, const fs::path& file, int calls) {
  auto run = tarvo::platform::run_child_process(
      {program, {"--reader-seconds", std::string(reader), file.string(), std::to_string(calls)}, {},
       std::chrono::seconds(900)});
  if (!run || !run->succeeded()) bench_failure(program.string() + " --reader-seconds failed on " + file.string());
  double seconds = 0;
  if (std::sscanf(run->stdout_bytes.c_str(), "%lf", &seconds) != 1) {
    bench_failure(program.string() + " printed no reader seconds");
  }
  return seconds;
}

struct ReaderSeconds {
  double structured = 0;
  double plain = 0;
};

ReaderSeconds child_reader_seconds(const fs::path& program, const fs::path& file, int calls) {
  return {.structured = child_reader_seconds(program, "structured", file, calls),
          .plain = child_reader_seconds(program, "plain", file, calls)};
}

// Both builds read `file` in turn each round; false when this build's
// median is over the bound for either reader.
bool compare_file(const fs::path& self, const fs::path& baseline, const fs::path& file, int rounds, int calls) {
  Series ours_structured{"structured reader, this build", {}};
  Series theirs_structured{"structured reader, the other build", {}};
  Series ours_plain{"plain text reader, this build", {}};
  Series theirs_plain{"plain text reader, the other build", {}};
  // Each round's two readings run back to back, so their ratio is the
  // figure least moved by what else the machine is doing.
  Series structured_ratio{"structured", {}};
  Series plain_ratio{"plain", {}};
  for (int round = 0; round < rounds; ++round) {
    // Which side goes first alternates, so neither always reads a file the
    // other has just brought into the caches.
    const bool ours_first = round % 2 == 0;
    const ReaderSeconds first = child_reader_seconds(ours_first ? self : baseline, file, calls);
    const ReaderSeconds second = child_reader_seconds(ours_first ? baseline : self, file, calls);
    const ReaderSeconds& ours = ours_first ? first : second;
    const ReaderSeconds& theirs = ours_first ? second : first;
    ours_structured.seconds.push_back(ours.structured);
    theirs_structured.seconds.push_back(theirs.structured);
    ours_plain.seconds.push_back(ours.plain);
    theirs_plain.seconds.push_back(theirs.plain);
    structured_ratio.seconds.push_back(ours.structured / theirs.structured);
    plain_ratio.seconds.push_back(ours.plain / theirs.plain);
  }
  const std::string name = file.filename().string();
  std::printf("%s\n", name.c_str());
  for (const Series* series : {&ours_structured, &theirs_structured, &ours_plain, &theirs_plain}) print(*series);
  const bool structured =
      tarvo::bench::judge_at_most(name + ": structured reader, this build / the other, median of the rounds",
                                  structured_ratio.median(), kMaxSlowerThanBaseline);
  const bool plain = tarvo::bench::judge_at_most(name + ": plain text reader, this build / the other, median of the rounds",
                                                 plain_ratio.median(), kMaxSlowerThanBaseline);
  return structured && plain;
}

int compare_main(const fs::path& self, const fs::path& baseline, const fs::path& dir) {
  auto corpus = tarvo::extract::testing::make_document_corpus(dir);
  if (!corpus) bench_failure(corpus.error());
  std::printf("extract_bench --against %s: %d rounds, a sample the mean of %d calls after one\n",
              baseline.string().c_str(), kCompareRounds, kCompareCalls);
  bool met = true;
  for (const auto& file : *corpus) met = compare_file(self, baseline, file.path, kCompareRounds, kCompareCalls) && met;
  const std::vector<LargePdf> large = {
      write_large_pdf(dir / "map-page.pdf", {{25u << 20, 25u << 20, 25u << 20, 25u << 20}}),
      write_large_pdf(dir / "plan-pages.pdf", {{30u << 20}, {30u << 20}, {30u << 20}}),
  };
  for (const LargePdf& file : large) met = compare_file(self, baseline, file.path, kLargeCompareRounds, 1) && met;
  return met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--peak") return peak_main(argv[2], argv[3]);
  if (argc == 5 && std::string_view(argv[1]) == "--reader-seconds") {
    return reader_seconds_main(argv[2], argv[3], std::max(1, std::atoi(argv[4])));
  }
  const fs::path self = fs::canonical("/proc/self/exe");
  tarvo::bench::ScratchDir dir(TARVO_BENCH_SCRATCH_DIR, "tarvo-extract-bench-");
  if (argc == 2 && std::string_view(argv[1]) == "--large-pdfs") {
    bench_large_pdfs(self, dir.path());
    return tarvo::bench::verdict_exit_code();
  }
  if (argc == 3 && std::string_view(argv[1]) == "--against") return compare_main(self, fs::absolute(argv[2]), dir.path());
  auto corpus = tarvo::extract::testing::make_document_corpus(dir.path());
  if (!corpus) bench_failure(corpus.error());

  std::vector<FileSeries> files;
  for (const auto& file : *corpus) {
    const std::string name = file.path.filename().string();
    files.push_back({.path = file.path,
                     .tool = tarvo::extract::testing::outside_tool(file.path, dir.path()),
                     .structured = {"structured reader", {}},
                     .plain = {"plain text reader", {}},
                     .outside = {file.tool, {}}});
    FileSeries& added = files.back();
    if (added.tool.program.filename() == "soffice") {
      added.peer = Peer::Office;
      added.outside.name += " (running office)";
    } else if (file.path.extension() == ".epub") {
      added.peer = Peer::TimedScript;
      added.tool = tarvo::extract::testing::timed_epub_script(file.path, kShortCalls);
      added.outside.name += " (calls in one interpreter)";
    }
  }
  std::optional<RunningOffice> office;
  office.emplace(dir.path());
  const auto run_tool = [](const FileSeries& file) {
    auto run = tarvo::platform::run_child_process(
        {file.tool.program, file.tool.arguments, file.tool.environment, std::chrono::seconds(120)});
    if (!run || !run->succeeded()) bench_failure(file.tool.program.string() + " failed on " + file.path.string());
    return std::move(run->stdout_bytes);
  };
  const auto outside_seconds = [&](const FileSeries& file) {
    switch (file.peer) {
      case Peer::TimedScript: {
        double seconds = 0;
        if (std::sscanf(run_tool(file).c_str(), "%lf", &seconds) != 1) {
          bench_failure("the e-book script printed no seconds for " + file.path.string());
        }
        return seconds;
      }
      case Peer::Office: {
        const fs::path exported = exported_path(file.tool, file.path);
        return seconds_of([&] {
          fs::remove(exported);
          run_tool(file);
          if (!fs::exists(exported)) bench_failure("LibreOffice wrote no " + exported.string());
        }, kShortCalls);
      }
      case Peer::Run:
        break;
    }
    return seconds_of([&] { run_tool(file); }, kShortCalls);
  };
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
      const double outside = outside_seconds(file);
      if (round == 0) continue;
      file.structured.seconds.push_back(structured);
      file.plain.seconds.push_back(plain);
      file.outside.seconds.push_back(outside);
    }
  }
  if (!office->serving()) bench_failure("the running LibreOffice ended during the rounds");
  office.reset();
  std::printf("extract_bench: %d rounds after a warm-up; a sample is the mean of %d calls\n", kRounds, kShortCalls);
  for (const FileSeries& file : files) {
    std::printf("%s\n", file.path.filename().string().c_str());
    print(file.structured);
    print(file.plain);
    print(file.outside);
    const std::string name = file.path.filename().string();
    judge_ratio(name, "tool / structured reader", file.outside, file.structured);
    judge_ratio(name, "tool / plain text reader", file.outside, file.plain);
  }
  bench_large_pdfs(self, dir.path());
  return tarvo::bench::verdict_exit_code();
}
