/*
 * Turns a PDF into page-*.png files by running the rasteriser as one or several child processes
 * over separate page ranges, then gathers the files in page order. rasterise_document_pages drives
 * this: it picks the resolution, builds the command, splits the pages, waits for the runs and
 * judges them together. A process that cannot be started is an unexpected result, while one that
 * ends badly comes back as an outcome with `failed` set. Gathering takes whatever matching files
 * the folder holds, so pages left there by an earlier run would be counted too.
 */
#include "documents/verification/page_rasterisation.hpp"

#include "common/files/zip.hpp"
#include "common/text/unicode.hpp"
#include "documents/records/preview_pages.hpp"
#include "documents/timing/task_timing.hpp"
#include "documents/verification/pdf_rasteriser.hpp"
#include "extract/pdf/pdf_text.hpp"
#include "platform/process/child_process.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kSlideDpi = 96;
constexpr std::uint32_t kDefaultDpi = 120;
// A word/document.xml past this bound gives no page size, so the default resolution is used
// instead of an error.
constexpr std::size_t kDocumentXmlLimit = 16u << 20;

// Bytes from 0x80 up count as word characters, so a name that follows a non-ASCII UTF-8 letter is
// not taken to start at a boundary.
bool is_word_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The first `name="digits"` inside `element` that starts at a word boundary.
std::optional<double> quoted_number(std::string_view element, std::string_view name) {
  const std::string key = std::string(name) + "=\"";
  for (std::size_t at = element.find(key); at != std::string_view::npos; at = element.find(key, at + 1)) {
    if (at > 0 && is_word_character(element[at - 1])) continue;
    std::size_t end = at + key.size();
    while (end < element.size() && element[end] >= '0' && element[end] <= '9') ++end;
    // The value must be plain digits closed by a quote. For "-5" or "12.5" the search moves on to
    // the next match instead of returning part of the number.
    if (end == at + key.size() || end >= element.size() || element[end] != '"') continue;
    return std::stod(std::string(element.substr(at + key.size(), end - at - key.size())));
  }
  return std::nullopt;
}

std::optional<std::string_view> first_page_size_element(std::string_view xml) {
  constexpr std::string_view kTag = "<w:pgSz";
  for (std::size_t at = xml.find(kTag); at != std::string_view::npos; at = xml.find(kTag, at + 1)) {
    const std::size_t after = at + kTag.size();
    // Skips longer element names that merely begin with the tag.
    if (after < xml.size() && is_word_character(xml[after])) continue;
    const std::size_t close = xml.find('>', after);
    if (close == std::string_view::npos) return std::nullopt;
    return xml.substr(at, close - at + 1);
  }
  return std::nullopt;
}

// The deadline is cut to whole seconds, so 1500 ms reads as "1 s". Standard error is used just
// when the child exited by itself.
std::string end_text(const platform::ChildRun& run, std::chrono::milliseconds deadline) {
  if (run.end == platform::ChildEnd::TimedOut) {
    return fmt::format("timed out after {} s", std::chrono::duration_cast<std::chrono::seconds>(deadline).count());
  }
  if (run.end == platform::ChildEnd::Signalled) return fmt::format("signal: {}", run.signal);
  return common::trim_white_space(common::lossy_utf8(run.stderr_bytes));
}

// Pages split among a few rasteriser runs at once, each a range of its own
// (pdftoppm numbers every file by the document's page count, so the names
// agree); one run over the whole file when the count cannot be read.
constexpr std::uint32_t kRasteriserRuns = 4;

struct PageRange {
  std::uint32_t first = 0;  // 0: the whole document
  std::uint32_t last = 0;
};

// The first `pages % runs` ranges take one page more: 10 pages in 4 runs give 1-3, 4-6, 7-8 and
// 9-10, without gap or overlap.
std::vector<PageRange> page_ranges(const fs::path& pdf) {
  auto document = extract::load_pdf_document(pdf);
  const std::uint32_t pages = document ? static_cast<std::uint32_t>(document->pages().size()) : 0;
  // Capping by the page count keeps a range from being empty. hardware_concurrency may return 0
  // when it does not know, hence the floor of 1.
  const std::uint32_t runs = std::min({kRasteriserRuns, pages, std::max(1u, std::thread::hardware_concurrency())});
  if (runs <= 1) return {PageRange{}};
  std::vector<PageRange> ranges;
  for (std::uint32_t i = 0, first = 1; i < runs; ++i) {
    const std::uint32_t count = pages / runs + (i < pages % runs ? 1 : 0);
    ranges.push_back({first, first + count - 1});
    first += count;
  }
  return ranges;
}

}  // namespace

// Also called for formats other than DOCX; a file without word/document.xml gives none, and the
// caller falls back to its default.
std::optional<std::uint32_t> docx_raster_dpi(const fs::path& document) {
  auto package = common::ZipArchive::open_file(document);
  if (!package) return std::nullopt;
  auto index = package->find("word/document.xml");
  if (!index) return std::nullopt;
  auto xml = package->read_entry(*index, kDocumentXmlLimit);
  if (!xml || !common::is_valid_utf8(*xml)) return std::nullopt;
  auto element = first_page_size_element(*xml);
  if (!element) return std::nullopt;
  auto width = quoted_number(*element, "w:w");
  auto height = quoted_number(*element, "w:h");
  // A zero side would divide by zero below.
  if (!width || !height || *width == 0 || *height == 0) return std::nullopt;
  // Page sizes are in twentieths of a point, 1440 to the inch. A4 is 11906 by 16838: the width
  // allows 193.5 dpi and the height 171.04, so the smaller, rounded to 171, keeps both sides
  // within bounds.
  const double dpi = std::round(std::min(1600.0 / (*width / 1440.0), 2000.0 / (*height / 1440.0)));
  return static_cast<std::uint32_t>(std::clamp(dpi, 0.0, double(std::numeric_limits<std::uint32_t>::max())));
}

tl::expected<std::vector<fs::path>, std::string> collect_rendered_pages(const fs::path& qa_dir) {
  std::error_code error;
  fs::directory_iterator entries(qa_dir, error);
  if (error) return tl::unexpected("read QA output directory: " + error.message());
  std::vector<fs::path> pages;
  for (const fs::directory_entry& entry : entries) {
    const fs::path& path = entry.path();
    const std::string stem = path.stem().string();
    if (path.extension() == ".png" && stem.size() >= 5 && stem.starts_with("page-") && common::is_valid_utf8(stem)) {
      pages.push_back(path);
    }
  }
  // Compares by number, so page 10 follows page 2 even without zero padding. Unnumbered files get
  // a leading 1 and sort last, kept in directory order by the stable sort.
  auto key = [](const fs::path& path) {
    auto number = page_number_from_file_name(path);
    return number ? std::pair{0, *number} : std::pair{1, std::int64_t{0}};
  };
  std::stable_sort(pages.begin(), pages.end(), [&](const fs::path& a, const fs::path& b) { return key(a) < key(b); });
  return pages;
}

// Relationship parts such as "ppt/slides/_rels/slide1.xml.rels" match neither the prefix nor the
// suffix.
std::size_t count_slide_parts(const common::ZipArchive& package) {
  return static_cast<std::size_t>(std::count_if(package.entries().begin(), package.entries().end(), [](const auto& e) {
    return e.name.starts_with("ppt/slides/slide") && e.name.ends_with(".xml");
  }));
}

tl::expected<RasterisedPages, std::string> rasterise_document_pages(const RasteriseInputs& inputs) {
  const std::uint32_t dpi = inputs.format == "pptx" ? kSlideDpi : docx_raster_dpi(inputs.document).value_or(kDefaultDpi);
  auto stage = task_timing_stage("document.rasterize", {{"dpi", dpi}});
  // Resolved before the PDF is loaded for counting, so a missing renderer fails early.
  auto command = pdf_renderer_command(inputs.rasteriser);
  if (!command) return tl::unexpected(command.error());
  const std::vector<PageRange> ranges = page_ranges(inputs.pdf);
  // One slot for each range, filled with a placeholder error. A worker writes just the slot of its
  // own index, so no lock is needed, and the vector must not grow while workers run.
  std::vector<tl::expected<platform::ChildRun, std::string>> runs(ranges.size(), tl::unexpected(std::string()));
  {
    // The jthreads join when this block closes; the results may be read only after that.
    std::vector<std::jthread> workers;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      // `i` is captured by value because the loop goes on changing it; what is captured by
      // reference outlives the block. The deadline applies to each run separately.
      workers.emplace_back([&, i] {
        platform::ChildCommand run{command->program, command->arguments, platform::child_environment({}),
                                   inputs.deadline};
        for (std::string argument : {std::string("-png"), std::string("-r"), std::to_string(dpi)})
          run.arguments.push_back(std::move(argument));
        if (ranges[i].first != 0) {
          for (std::string argument : {std::string("-f"), std::to_string(ranges[i].first), std::string("-l"),
                                       std::to_string(ranges[i].last)})
            run.arguments.push_back(std::move(argument));
        }
        run.arguments.push_back(inputs.pdf.string());
        // The prefix must stay "page": the rasteriser adds "-<number>.png", which
        // collect_rendered_pages looks for.
        run.arguments.push_back((inputs.qa_dir / "page").string());
        runs[i] = platform::run_child_process(run);
      });
    }
  }
  RasterisedPages outcome;
  for (const auto& run : runs) {
    if (!run) return tl::unexpected("start PDF rasterizer: " + run.error());
  }
  // The loop above has ruled out empty results, so the runs can be dereferenced. With several
  // failures, the one with the lowest pages is reported.
  const auto failed = std::find_if(runs.begin(), runs.end(), [](const auto& run) { return !run->succeeded(); });
  const auto& reported = failed == runs.end() ? runs.front() : *failed;
  // A child that was killed or timed out has no exit code of its own and is given -1.
  const int exit_code = reported->end == platform::ChildEnd::Exited ? reported->exit_code : -1;
  stage.finish(failed == runs.end() ? "ok" : "render_error", {{"exit_code", exit_code}});
  if (failed != runs.end()) {
    outcome.failed = true;
    outcome.exit_code = exit_code;
    outcome.failure = end_text(**failed, inputs.deadline);
    return outcome;
  }
  auto pages = collect_rendered_pages(inputs.qa_dir);
  if (!pages) return tl::unexpected(pages.error());
  outcome.pages = std::move(*pages);
  if (inputs.format == "pptx") {
    auto package = common::ZipArchive::open_file(inputs.document);
    if (!package) return tl::unexpected(package.error().message);
    const std::size_t slides = count_slide_parts(*package);
    // A mismatch is a finding, not a failure: the pages that were rendered are still returned.
    if (slides != outcome.pages.size()) {
      outcome.finding = fmt::format("partial presentation render: expected {} slides, got {}", slides, outcome.pages.size());
    }
  }
  return outcome;
}

}  // namespace tarvo::documents
