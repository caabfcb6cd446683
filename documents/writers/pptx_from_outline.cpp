// The outline reader keeps its quirks on purpose: once a slide has a title a
// further heading is a bullet, and "----" is not a separator.

#include "documents/writers/pptx_from_outline.hpp"

#include "common/text/unicode.hpp"
#include "documents/writers/document_bytes.hpp"

namespace tarvo::documents {
namespace {

// Splits an outline into slides line by line, fills in what the deck needs and writes it as a
// .pptx. outline_slides keeps one slide in progress and closes it at a separator or at the end of
// the text; pptx_from_outline then sets default titles, drops empty bullets, builds the package in
// memory and only then writes to disk. The trimming helpers step by whole UTF-8 characters, so
// white space outside ASCII is removed without cutting a sequence in half.
std::string_view trim_end(std::string_view line) {
  std::size_t index = line.size();
  while (index > 0) {
    std::size_t start = index - 1;
    while (start > 0 && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) --start;
    std::size_t at = start;
    if (!common::is_white_space(common::next_scalar(line, at))) break;
    index = start;
  }
  return line.substr(0, index);
}

std::string_view trim_start(std::string_view line) {
  std::size_t index = 0;
  while (index < line.size()) {
    std::size_t at = index;
    if (!common::is_white_space(common::next_scalar(line, at))) break;
    index = at;
  }
  return line.substr(index);
}

// Drops leading spaces, "*", "+", "-" and other white space.
std::string_view without_bullet_marks(std::string_view line) {
  // `at` runs ahead of `index`, which moves only past a dropped character, so the first kept one
  // stays whole: "- * item" gives "item".
  std::size_t index = 0;
  while (index < line.size()) {
    std::size_t at = index;
    const char32_t c = common::next_scalar(line, at);
    if (c != U'*' && c != U'+' && c != U'-' && !common::is_white_space(c)) break;
    index = at;
  }
  return line.substr(index);
}

}  // namespace

std::vector<TitleBulletsSlide> outline_slides(std::string_view text) {
  std::vector<TitleBulletsSlide> slides;
  TitleBulletsSlide current;
  auto finish = [&] {
    // Two separators in a row, or one at the very start, leave nothing collected and so add no
    // slide.
    if (!current.title.empty() || !current.bullets.empty()) slides.push_back(std::move(current));
    current = {};
  };
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim_end(text.substr(start, end - start));
    start = end + 1;
    const std::string_view trimmed = trim_start(line);
    if (trimmed == "---") {
      finish();
      continue;
    }
    // Once a title is set, "## More" falls through to the bullets and keeps its "##".
    if (current.title.empty()) {
      if (trimmed.starts_with("# ")) {
        current.title = common::trim_white_space(trimmed.substr(2));
        continue;
      }
      if (trimmed.starts_with("## ")) {
        current.title = common::trim_white_space(trimmed.substr(3));
        continue;
      }
    }
    if (!trimmed.empty()) current.bullets.emplace_back(without_bullet_marks(trimmed));
  }
  finish();
  return slides;
}

tl::expected<std::uint64_t, std::string> pptx_from_outline(const std::filesystem::path& path, std::string_view text) {
  std::vector<TitleBulletsSlide> slides = outline_slides(text);
  if (slides.empty()) return tl::unexpected(std::string(kPptxNoSlides));
  // Taken before the loop below puts "Slide" into empty titles; afterwards "Untitled" could not be
  // reached.
  const std::string title = slides.front().title.empty() ? "Untitled" : slides.front().title;
  for (auto& slide : slides) {
    if (slide.title.empty()) slide.title = "Slide";
    // A line of marks alone, such as "----", arrives here as an empty bullet.
    std::erase_if(slide.bullets, [](const std::string& bullet) { return bullet.empty(); });
  }
  auto package = build_title_bullets_deck(title, slides);
  if (!package) return tl::unexpected("pptx build failed: " + package.error());
  if (auto written = write_document_bytes(path, *package); !written) return tl::unexpected("write failed: " + written.error());
  return package->size();
}

}  // namespace tarvo::documents
