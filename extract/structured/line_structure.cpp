// Plain text and Markdown as line units: every line a unit, empty lines
// included, and a line that begins with "#" a heading of as many levels as
// it has "#"s. The lines are found once, in place in the text; the units
// are made from them only for a reader that asks for units.

#include "extract/structured/structured_document.hpp"

#include "common/files/regular_file.hpp"
#include "common/text/unicode.hpp"

#include <algorithm>
#include <utility>

namespace tarvo::extract {

namespace {

// The structured index refuses larger files before it reads them; the
// limit here keeps any other caller from reading a huge file whole.
constexpr std::size_t kMaxLineDocumentBytes = std::size_t{100} << 20;

constexpr std::string_view kLineKind = "line";

// Each line's start and length, split at line feeds, a carriage return
// before one removed; a final line feed ends the last line rather than
// starting an empty one.
std::vector<std::pair<std::uint32_t, std::uint32_t>> split_lines(std::string_view text) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> lines;
  lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t feed = text.find('\n', at);
    std::string_view line = text.substr(at, feed == std::string_view::npos ? std::string_view::npos : feed - at);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(line.size()));
    if (feed == std::string_view::npos) break;
    at = feed + 1;
  }
  return lines;
}

}  // namespace

tl::expected<LineDocument, ExtractionError> read_line_document(const std::filesystem::path& path) {
  LineDocument document;
  {
    auto bytes = common::read_regular_file(path, kMaxLineDocumentBytes);
    if (!bytes) return tl::unexpected(ExtractionError::io(bytes.error().message));
    // Well-formed text is kept as read rather than copied.
    document.text = common::is_valid_utf8(*bytes) ? std::move(*bytes) : common::lossy_utf8(*bytes);
  }
  document.lines = split_lines(document.text);
  if (document.lines.empty()) return tl::unexpected(ExtractionError::parse(std::string(kNoReadableContent)));

  std::vector<SectionCandidate> candidates;
  for (std::size_t index = 0; index < document.lines.size(); ++index) {
    const std::string_view line = document.line(index);
    if (!line.starts_with('#')) continue;
    const std::size_t level = line.find_first_not_of('#');
    const std::string_view rest = level == std::string_view::npos ? std::string_view() : line.substr(level);
    candidates.push_back({.title = common::trim_white_space(rest),
                          .level = static_cast<std::uint32_t>(level == std::string_view::npos ? line.size() : level),
                          .start_unit = static_cast<std::uint32_t>(index + 1),
                          .source = section_source::kHeading});
  }
  document.sections =
      structured_sections(kLineKind, static_cast<std::uint32_t>(document.lines.size()), std::move(candidates));
  return document;
}

tl::expected<StructuredDocument, ExtractionError> extract_line_units(const std::filesystem::path& path) {
  auto lines = read_line_document(path);
  if (!lines) return tl::unexpected(std::move(lines).error());
  StructuredDocument document;
  document.unit_kind = std::string(kLineKind);
  document.units.reserve(lines->lines.size());
  for (std::size_t index = 0; index < lines->lines.size(); ++index) {
    const auto number = static_cast<std::uint32_t>(index + 1);
    const std::string_view line = lines->line(index);
    document.units.push_back({.number = number,
                              .label = unit_label(kLineKind, number),
                              .title = unit_title_from_text(line),
                              .body = std::string(line)});
  }
  document.sections = std::move(lines->sections);
  return document;
}

}  // namespace tarvo::extract
