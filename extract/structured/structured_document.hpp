#pragma once

// The addressable form of one document: numbered units (lines, paragraphs,
// pages, slides, sheets or chapters), each with a label, a short title and
// its whole text, and an outline of sections laid over the unit numbers.
// The structured index keeps it per file for the document tools; the
// document context builder reads it to brief the model on one document.
//
// Each reader hands its units and section candidates to
// build_structured_document, which keeps the outline's invariants: ids run
// 1, 2, 3 ..., start units never decrease, every section lies within the
// units, and a parent has a smaller id and level than its child.

#include "extract/extraction_error.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::extract {

// Units without a heading among them get sections of this many units.
inline constexpr std::uint32_t kRangeSectionUnits = 20;
// A unit's title is the first this-many characters of a line or paragraph.
inline constexpr std::size_t kUnitTitleCharacters = 72;

inline constexpr std::string_view kNoReadableContent = "document has no readable content";
inline constexpr std::string_view kPrefaceTitle = "Preface";

// How a section was found.
namespace section_source {
inline constexpr std::string_view kHeading = "heading";
inline constexpr std::string_view kFormat = "format";
inline constexpr std::string_view kBookmark = "bookmark";
inline constexpr std::string_view kTextHeading = "text_heading";
inline constexpr std::string_view kPageTitle = "page_title";
inline constexpr std::string_view kRange = "range";
inline constexpr std::string_view kSlide = "slide";
inline constexpr std::string_view kSheet = "sheet";
inline constexpr std::string_view kChapter = "chapter";
}  // namespace section_source

struct StructuredUnit {
  // From 1, unique and ascending; a PDF page keeps its page number, so
  // numbers skip where pages were not read.
  std::uint32_t number = 0;
  // The kind and the number: "line 3", "page 12".
  std::string label;
  std::string title;
  std::string body;

  friend bool operator==(const StructuredUnit&, const StructuredUnit&) = default;
};

// A heading as a reader found it, before the outline is laid.
struct SectionCandidate {
  std::string title;
  // 1 is outermost; 0 counts as 1.
  std::uint32_t level = 1;
  std::uint32_t start_unit = 0;
  std::string_view source;
};

struct StructuredSection {
  // Position in the outline, from 1.
  std::uint32_t id = 0;
  std::optional<std::uint32_t> parent_id;
  std::uint32_t level = 1;
  std::string title;
  std::uint32_t start_unit = 0;
  // Inclusive.
  std::uint32_t end_unit = 0;
  std::string source;

  friend bool operator==(const StructuredSection&, const StructuredSection&) = default;
};

struct StructuredDocument {
  // "line", "paragraph", "page", "slide", "sheet" or "chapter".
  std::string unit_kind;
  // Never empty.
  std::vector<StructuredUnit> units;
  // In id order.
  std::vector<StructuredSection> sections;
  // The reader stopped at one of its bounds (the units below, a PDF's
  // decoding budget) before the document's end: the units are a prefix.
  bool cut = false;
};

// What the units of one document may hold in all; a reader stops at either
// and keeps the units it has, so a small package listing one part thousands
// of times, or naming one long text from thousands of cells, costs bounded
// memory.
inline constexpr std::uint32_t kMaxStructuredUnits = 10'000;
inline constexpr std::uint64_t kMaxStructuredBodyBytes = std::uint64_t{32} << 20;

// The count of one document's units and body bytes against the limits above.
class UnitBudget {
 public:
  // Whether a unit with this body still fits; counts it when it does.
  bool admit(std::size_t body_bytes) {
    if (units_ >= kMaxStructuredUnits || body_bytes > bytes_left()) {
      refused_ = true;
      return false;
    }
    ++units_;
    bytes_ += body_bytes;
    return true;
  }
  bool full() const { return units_ >= kMaxStructuredUnits || bytes_ >= kMaxStructuredBodyBytes; }
  // What the next body may still hold, for readers that gather it in pieces.
  std::uint64_t bytes_left() const { return kMaxStructuredBodyBytes - bytes_; }
  // A unit was refused, or the limits are reached: what the reader kept may
  // end before the document does.
  bool spent() const { return refused_ || full(); }

 private:
  std::uint32_t units_ = 0;
  std::uint64_t bytes_ = 0;
  bool refused_ = false;
};

// For the document context builder: a PDF is read with page sampling, so a
// long one costs at most sixteen pages; every other file as
// extract_structured_units reads it.
tl::expected<StructuredDocument, ExtractionError> extract_structured_document(const std::filesystem::path& path);

// For the structured index: the reader chosen by the lower-cased extension
// (md, markdown, txt, pdf, docx, odt, pptx, odp, xlsx, ods, epub); any other
// fails with "unsupported structured document: {extension}".
tl::expected<StructuredDocument, ExtractionError> extract_structured_units(const std::filesystem::path& path);

// Every reader but the PDF reader ends here. Fails with kNoReadableContent
// when there are no units; candidates with a blank title or start unit 0 are
// dropped, and when none remains the units get range sections of
// kRangeSectionUnits ("lines 1-20").
tl::expected<StructuredDocument, ExtractionError> build_structured_document(std::string_view unit_kind,
                                                                            std::vector<StructuredUnit> units,
                                                                            std::vector<SectionCandidate> candidates);

// The sections build_structured_document lays over `unit_count` units (at
// least one) of the kind from the candidates.
std::vector<StructuredSection> structured_sections(std::string_view unit_kind, std::uint32_t unit_count,
                                                   std::vector<SectionCandidate> candidates);

// One top-level section per unit, titled as the unit: the outline of
// slides, sheets and chapters.
std::vector<SectionCandidate> unit_sections(const std::vector<StructuredUnit>& units, std::string_view source);

// The outline over units 1..unit_bound: a "Preface" first when the first
// candidate starts after unit 1, candidates that start beyond the bound or
// before the one taken last dropped, parents by level, and each section
// ending before the next one of its level or higher.
std::vector<StructuredSection> finalize_sections(const std::vector<SectionCandidate>& candidates,
                                                 std::uint32_t unit_bound);

// The text of a plain text or Markdown file, one unit per line; a line
// beginning with "#" is a heading of as many levels as it has "#"s.
tl::expected<StructuredDocument, ExtractionError> extract_line_units(const std::filesystem::path& path);

// A plain text or Markdown file as extract_line_units reads it, with its
// lines left in place in its text rather than copied out as units: a long
// text has hundreds of thousands of lines, and a unit for each (three
// strings) costs several times the text, where a reader that looks at the
// lines once (the document context builder) needs only where they lie.
struct LineDocument {
  std::string text;
  // Where each line starts in the text and its length in bytes, unit 1
  // first; never empty.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> lines;
  // As build_structured_document lays them over the lines.
  std::vector<StructuredSection> sections;

  // The body of unit `index` + 1.
  std::string_view line(std::size_t index) const {
    return std::string_view(text).substr(lines[index].first, lines[index].second);
  }
};

// The file read as extract_line_units reads it, failing as it does.
tl::expected<LineDocument, ExtractionError> read_line_document(const std::filesystem::path& path);

// Whether extract_structured_document reads the file at `path` (by its
// extension) with extract_line_units.
bool reads_line_units(const std::filesystem::path& path);

// The unit label and title templates: "line 3", and the title's first
// kUnitTitleCharacters characters.
std::string unit_label(std::string_view unit_kind, std::uint32_t number);
std::string unit_title_from_text(std::string_view text);

}  // namespace tarvo::extract
