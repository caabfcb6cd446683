// The model of a structured document as its readers build it: unit labels
// and titles, the section candidates of a list of units, and the finished
// document with its sections closed.

#include "extract/structured/structured_document.hpp"

#include "common/text/unicode.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tarvo::extract {

namespace {

// Turns the section candidates of a document into a closed outline and joins it with the units as
// the finished document. An empty unit list is refused first. Candidates without a usable title or
// start are then dropped, and if none is left, fixed ranges of units stand in for them. The rest
// are numbered, nested and closed in one pass each. Candidates are expected in reading order,
// because one that starts before the last one kept is skipped. A section's id is its position plus
// one, so the id also finds it in the vector.
bool is_blank(std::string_view text) { return common::trim_white_space_view(text).empty(); }

// For each section, the index of the first later one whose level is at most
// its own (the section that ends it), found right to left with a stack so a
// long outline costs one pass.
std::vector<std::optional<std::size_t>> closing_sections(const std::vector<StructuredSection>& sections) {
  std::vector<std::optional<std::size_t>> closing(sections.size());
  std::vector<std::size_t> later;
  // Levels 1, 2, 2, 1 trace as follows: the last section has no closer, the third is closed by the
  // fourth, the second by the third. The first pops both level 2 entries and is closed by the
  // fourth.
  for (std::size_t i = sections.size(); i-- > 0;) {
    while (!later.empty() && sections[later.back()].level > sections[i].level) later.pop_back();
    if (!later.empty()) closing[i] = later.back();
    later.push_back(i);
  }
  return closing;
}

}  // namespace

std::string unit_label(std::string_view unit_kind, std::uint32_t number) {
  return fmt::format("{} {}", unit_kind, number);
}

std::string unit_title_from_text(std::string_view text) {
  return std::string(common::scalar_prefix(text, kUnitTitleCharacters));
}

std::vector<SectionCandidate> unit_sections(const std::vector<StructuredUnit>& units, std::string_view source) {
  std::vector<SectionCandidate> candidates;
  candidates.reserve(units.size());
  for (const StructuredUnit& unit : units) {
    // Every unit opens a section at level 1, so the list stays flat and each section ends where
    // the next unit with a title begins.
    candidates.push_back({.title = unit.title, .level = 1, .start_unit = unit.number, .source = source});
  }
  return candidates;
}

std::vector<StructuredSection> finalize_sections(const std::vector<SectionCandidate>& candidates,
                                                 std::uint32_t unit_bound) {
  std::vector<StructuredSection> sections;
  // Units ahead of the first candidate would otherwise belong to no section.
  if (!candidates.empty() && candidates.front().start_unit > 1) {
    sections.push_back({.id = 1,
                        .parent_id = std::nullopt,
                        .level = 1,
                        .title = std::string(kPrefaceTitle),
                        .start_unit = 1,
                        .end_unit = unit_bound,
                        .source = std::string(section_source::kRange)});
  }
  // Ids of the sections that may still enclose the next one; the Preface
  // encloses nothing.
  std::vector<std::uint32_t> open;
  std::optional<std::uint32_t> last_start;
  for (const SectionCandidate& candidate : candidates) {
    if (is_blank(candidate.title) || candidate.start_unit == 0 || candidate.start_unit > unit_bound) continue;
    // Equal starts pass, since several headings may share a unit; only a step backwards is
    // dropped.
    if (last_start && candidate.start_unit < *last_start) continue;
    last_start = candidate.start_unit;
    // Level 0 counts as 1, the outermost level.
    const std::uint32_t level = std::max<std::uint32_t>(candidate.level, 1);
    while (!open.empty() && sections[open.back() - 1].level >= level) open.pop_back();
    // Taken before the push, so the first section gets 1 and sections[id - 1] is the section
    // itself. The parent lookup on the open stack relies on this.
    const std::uint32_t id = static_cast<std::uint32_t>(sections.size() + 1);
    sections.push_back({.id = id,
                        .parent_id = open.empty() ? std::nullopt : std::optional<std::uint32_t>(open.back()),
                        .level = level,
                        .title = candidate.title,
                        .start_unit = candidate.start_unit,
                        .end_unit = unit_bound,
                        .source = std::string(candidate.source)});
    open.push_back(id);
  }
  // Closing needs the whole list, so until here every end_unit holds the document's last unit,
  // which is also right for sections nothing closes.
  const auto closing = closing_sections(sections);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (!closing[i]) continue;
    const std::uint32_t next_start = sections[*closing[i]].start_unit;
    // A section starting at 3 whose closer starts at 7 ends at 6. If both start at 3, the bare
    // result would be 2, so the end is held at the start. Starts are at least 1, so the
    // subtraction cannot wrap.
    sections[i].end_unit = std::max(next_start - 1, sections[i].start_unit);
  }
  return sections;
}

std::vector<StructuredSection> structured_sections(std::string_view unit_kind, std::uint32_t unit_count,
                                                   std::vector<SectionCandidate> candidates) {
  // Filtering comes before the emptiness test, so a list of nothing but blank titles also falls
  // back to ranges.
  std::erase_if(candidates,
                [](const SectionCandidate& candidate) { return is_blank(candidate.title) || candidate.start_unit == 0; });
  if (candidates.empty()) {
    // Counted in 64 bits, because a 32-bit start could wrap near the largest unit count and never
    // end the loop. A count of 0 yields no ranges.
    for (std::uint64_t start = 1; start <= unit_count; start += kRangeSectionUnits) {
      const std::uint64_t end = std::min<std::uint64_t>(start + kRangeSectionUnits - 1, unit_count);
      candidates.push_back({.title = fmt::format("{}s {}-{}", unit_kind, start, end),
                            .level = 1,
                            .start_unit = static_cast<std::uint32_t>(start),
                            .source = section_source::kRange});
    }
  }
  return finalize_sections(candidates, unit_count);
}

tl::expected<StructuredDocument, ExtractionError> build_structured_document(std::string_view unit_kind,
                                                                            std::vector<StructuredUnit> units,
                                                                            std::vector<SectionCandidate> candidates) {
  if (units.empty()) return tl::unexpected(ExtractionError::parse(std::string(kNoReadableContent)));
  StructuredDocument document;
  document.unit_kind = std::string(unit_kind);
  // The unit count bounds the sections and has to be read before the units are moved into the
  // document.
  document.sections = structured_sections(unit_kind, static_cast<std::uint32_t>(units.size()), std::move(candidates));
  document.units = std::move(units);
  return document;
}

}  // namespace tarvo::extract
