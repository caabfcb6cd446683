// Plain text and Markdown as line units: every line a unit, empty lines
// included, and a line that begins with "#" a heading of as many levels as
// it has "#"s.

#include "extract/structured/structured_document.hpp"

#include "common/files/regular_file.hpp"
#include "common/text/unicode.hpp"

namespace tarvo::extract {

namespace {

// The structured index refuses larger files before it reads them; the
// limit here keeps any other caller from reading a huge file whole.
constexpr std::size_t kMaxLineDocumentBytes = std::size_t{100} << 20;

constexpr std::string_view kLineKind = "line";

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return lines;
}

}  // namespace

tl::expected<StructuredDocument, ExtractionError> extract_line_units(const std::filesystem::path& path) {
  std::string text;
  {
    auto bytes = common::read_regular_file(path, kMaxLineDocumentBytes);
    if (!bytes) return tl::unexpected(ExtractionError::io(bytes.error().message));
    text = common::lossy_utf8(*bytes);
  }

  // A long text has a unit for each of its lines: the list is made once at
  // its size rather than grown by copies.
  const std::vector<std::string_view> lines = split_lines(text);
  std::vector<StructuredUnit> units;
  units.reserve(lines.size());
  std::vector<SectionCandidate> candidates;
  for (const std::string_view line : lines) {
    const auto number = static_cast<std::uint32_t>(units.size() + 1);
    if (line.starts_with('#')) {
      const std::size_t level = line.find_first_not_of('#');
      const std::string_view rest = level == std::string_view::npos ? std::string_view() : line.substr(level);
      candidates.push_back({.title = common::trim_white_space(rest),
                            .level = static_cast<std::uint32_t>(level == std::string_view::npos ? line.size() : level),
                            .start_unit = number,
                            .source = section_source::kHeading});
    }
    units.push_back(
        {.number = number, .label = unit_label(kLineKind, number), .title = unit_title_from_text(line), .body = std::string(line)});
  }
  return build_structured_document(kLineKind, std::move(units), std::move(candidates));
}

}  // namespace tarvo::extract
