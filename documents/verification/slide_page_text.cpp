// Words are compared as their letters and digits, so punctuation a line
// break or a glyph mapping changes does not count; a word a page holds more
// often than its slide (a slide number, a footer) is no loss.

#include "documents/verification/slide_page_text.hpp"

#include "common/files/zip.hpp"
#include "documents/presentation/package/slide_walk.hpp"
#include "documents/verification/package_audit.hpp"
#include "platform/process/child_process.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kNamedWords = 5;

std::map<std::string, std::size_t> word_counts(std::string_view text) {
  std::map<std::string, std::size_t> counts;
  std::string word;
  auto finish = [&] {
    if (!word.empty()) ++counts[word];
    word.clear();
  };
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\f' || byte == '\v') {
      finish();
    } else if (byte >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      word += c;
    }
  }
  finish();
  return counts;
}

}  // namespace

std::vector<std::string> words_off_pages(const std::vector<std::string>& slides, std::string_view pages) {
  std::vector<std::string> findings;
  for (std::size_t s = 0; s < slides.size(); ++s) {
    const std::size_t feed = pages.find('\f');
    const std::string_view page = pages.substr(0, feed);
    pages.remove_prefix(feed == std::string_view::npos ? pages.size() : feed + 1);
    const auto shown = word_counts(page);
    std::size_t lost = 0;
    std::string named;
    std::size_t listed = 0;
    for (const auto& [word, count] : word_counts(slides[s])) {
      const auto found = shown.find(word);
      const std::size_t on_page = found == shown.end() ? 0 : found->second;
      if (on_page >= count) continue;
      lost += count - on_page;
      if (listed++ < kNamedWords) named += fmt::format("{}\"{}\"", named.empty() ? "" : ", ", word);
    }
    if (lost == 0) continue;
    findings.push_back(fmt::format(
        "Slide {}: {} word{} of the slide {} not on its rendered page ({}): a table or text box grows past the "
        "slide's edge. Fit it (smaller text, fewer rows, or split it over two slides) and render again.",
        s + 1, lost, lost == 1 ? "" : "s", lost == 1 ? "is" : "are", named));
  }
  return findings;
}

tl::expected<std::vector<std::string>, std::string> slide_texts(const fs::path& pptx) {
  // only the slides are inflated, each within the bound of an audited part,
  // so a deck of large pictures is read as a small one is
  auto archive = common::ZipArchive::open_file(pptx);
  if (!archive) return tl::unexpected(archive.error().message);
  std::vector<std::pair<std::uint64_t, std::string>> parts;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    const auto number = slide_part_number(archive->entries()[i].name);
    if (!number) continue;
    auto bytes = archive->read_entry(i, kAuditPartLimit);
    if (!bytes) return tl::unexpected(archive->entries()[i].name + ": " + bytes.error().message);
    parts.emplace_back(*number, std::move(*bytes));
  }
  std::stable_sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> slides;
  for (const auto& [number, bytes] : parts) {
    auto objects = read_slide_objects(bytes);
    if (!objects) return tl::unexpected(objects.error());
    std::string text;
    for (const SlideObject& object : *objects) text += object.text + "\n";
    slides.push_back(std::move(text));
  }
  return slides;
}

tl::expected<std::vector<std::string>, std::string> slide_words_off_page(const fs::path& pptx, const fs::path& pdf,
                                                                         const fs::path& pdftotext,
                                                                         std::chrono::milliseconds deadline) {
  auto slides = slide_texts(pptx);
  if (!slides) return tl::unexpected(slides.error());
  auto run = platform::run_child_process(
      {pdftotext, {"-enc", "UTF-8", pdf.string(), "-"}, platform::child_environment({}), deadline});
  if (!run) return tl::unexpected("start pdftotext: " + run.error());
  if (!run->succeeded()) return tl::unexpected("pdftotext failed: " + run->stderr_bytes);
  // pages and slides are paired only when every slide became one page (a
  // hidden slide is not rendered); the page count check speaks otherwise
  if (static_cast<std::size_t>(std::count(run->stdout_bytes.begin(), run->stdout_bytes.end(), '\f')) != slides->size())
    return std::vector<std::string>{};
  return words_off_pages(*slides, run->stdout_bytes);
}

}  // namespace tarvo::documents
