// PDFs as page units: which pages are read (all of them, or a sample of
// long documents for the document context), and where the outline comes
// from: the bookmarks, else headings or titles guessed from the page text,
// else ranges of ten pages.

#include "extract/pdf/pdf_structure.hpp"

#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"
#include "extract/pdf/pdf_text.hpp"

#include <fmt/format.h>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFOutlineObjectHelper.hh>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::extract {

namespace {

constexpr std::string_view kPageKind = "page";
constexpr std::string_view kPageTitleTemplate = "Page {}";
constexpr std::string_view kRangeTitleTemplate = "Pages {}-{}";

constexpr std::string_view kPdfEncrypted = "PDF is encrypted; a password is required";
constexpr std::string_view kPdfWithoutPages = "PDF has no pages";

// A sample is this many pages spread evenly from the first to the last,
// plus the start pages of up to this many bookmarks spread over the outline.
constexpr std::uint64_t kSpreadPages = 8;
constexpr std::size_t kBookmarkPages = 8;

// A heading is looked for among a page's first lines only, so body text
// further down is not mistaken for one.
constexpr std::size_t kHeadingSearchLines = 24;
constexpr std::size_t kMinHeadingBytes = 5;
constexpr std::size_t kMaxHeadingBytes = 110;
constexpr std::array<std::string_view, 4> kHeadingKeywords = {"chapter ", "section ", "part ", "appendix "};
// "2.1", "1.", "2024": the numbering that opens a heading.
constexpr std::size_t kMaxHeadingNumberBytes = 8;

constexpr std::size_t kMinPageTitleCharacters = 5;
constexpr std::size_t kMaxPageTitleCharacters = 80;
constexpr std::size_t kMaxPageTitleWords = 12;
// A first line ending so is a sentence or a label, not a title.
constexpr std::string_view kSentenceEndings = ".:;?!";
// Instructions are titled "Step 2: Configure ...", commas and colons alike.
constexpr std::string_view kStepPrefix = "step ";
// Page numbers in a header ("Page 3 of 10") are no title.
constexpr std::string_view kPageNumberPrefix = "page ";

constexpr std::uint32_t kRangePages = 10;

bool is_blank(std::string_view text) { return common::trim_white_space_view(text).empty(); }

bool is_encrypted(QPDF& reader) {
  try {
    return reader.getTrailer().getKey("/Encrypt").isDictionary();
  } catch (const std::exception&) {
    return false;
  }
}

// The bookmarks in outline order, each naming a page of the document and
// with a title that is not blank. A damaged outline counts as none: half
// of an outline would misplace the sections of the rest.
std::vector<SectionCandidate> bookmark_candidates(QPDF& reader, const std::vector<QPDFObjectHandle>& pages) {
  std::map<QPDFObjGen, std::uint32_t> page_numbers;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    page_numbers.emplace(pages[i].getObjGen(), static_cast<std::uint32_t>(i + 1));
  }
  std::vector<SectionCandidate> candidates;
  try {
    QPDFOutlineDocumentHelper outline(reader);
    // The lists of entries on the way down, each with the next of its
    // entries to visit, the deepest last, so the walk goes in outline order
    // without recursing. The entries stay in the lists qpdf made: a copy of
    // one would need qpdf's own data at start (see
    // desktop/startup/deferred_libraries.cpp).
    struct Entries {
      std::vector<QPDFOutlineObjectHelper> list;
      std::size_t next = 0;
    };
    std::vector<Entries> path;
    path.push_back({.list = outline.getTopLevelOutlines()});
    while (!path.empty()) {
      if (path.back().next == path.back().list.size()) {
        path.pop_back();
        continue;
      }
      QPDFOutlineObjectHelper& entry = path.back().list[path.back().next++];
      const auto level = static_cast<std::uint32_t>(path.size());
      QPDFObjectHandle page = entry.getDestPage();
      const auto number = page.isIndirect() ? page_numbers.find(page.getObjGen()) : page_numbers.end();
      std::string title = entry.getTitle();
      if (number != page_numbers.end() && !is_blank(title)) {
        candidates.push_back({.title = std::move(title),
                              .level = level,
                              .start_unit = number->second,
                              .source = section_source::kBookmark});
      }
      // The last use of `entry`: the list it is in may move.
      if (auto kids = entry.getKids(); !kids.empty()) path.push_back({.list = std::move(kids)});
    }
  } catch (const std::exception&) {
    return {};
  }
  return candidates;
}

std::vector<std::uint32_t> pages_to_read(std::uint32_t page_count, bool sample_pages,
                                         const std::vector<SectionCandidate>& bookmarks) {
  std::vector<std::uint32_t> pages;
  if (!sample_pages || page_count <= kMaxSampledPages) {
    for (std::uint32_t page = 1; page <= page_count; ++page) pages.push_back(page);
    return pages;
  }
  for (std::uint64_t k = 0; k < kSpreadPages; ++k) {
    pages.push_back(static_cast<std::uint32_t>(1 + (std::uint64_t{page_count} - 1) * k / (kSpreadPages - 1)));
  }
  const std::size_t count = bookmarks.size();
  if (count <= kBookmarkPages) {
    for (const SectionCandidate& bookmark : bookmarks) pages.push_back(bookmark.start_unit);
  } else {
    for (std::size_t i = 0; i < kBookmarkPages; ++i) {
      pages.push_back(bookmarks[i * (count - 1) / (kBookmarkPages - 1)].start_unit);
    }
  }
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  return pages;
}

// The lines of a page's text, split at line feeds with a carriage return
// before one dropped; the text after the last line feed is the last line.
class PageLines {
 public:
  explicit PageLines(std::string_view body) : rest_(body) {}

  std::optional<std::string_view> next() {
    if (done_) return std::nullopt;
    const std::size_t end = rest_.find('\n');
    if (end == std::string_view::npos) {
      done_ = true;
      return rest_;
    }
    std::string_view line = rest_.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    rest_.remove_prefix(end + 1);
    return line;
  }

 private:
  std::string_view rest_;
  bool done_ = false;
};

bool is_heading_number(std::string_view word) {
  if (word.empty() || word.size() > kMaxHeadingNumberBytes || word.front() < '0' || word.front() > '9') return false;
  return std::all_of(word.begin(), word.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// `line` is trimmed.
bool is_heading_line(std::string_view line) {
  if (line.size() < kMinHeadingBytes || line.size() > kMaxHeadingBytes || line.back() == '.') return false;
  const std::string lower = common::ascii_lower(line);
  for (const std::string_view keyword : kHeadingKeywords) {
    if (lower.compare(0, keyword.size(), keyword) == 0) return true;
  }
  const std::vector<std::string_view> words = common::split_white_space(line);
  return !words.empty() && is_heading_number(words.front());
}

std::optional<std::string> page_heading(std::string_view body) {
  PageLines lines(body);
  for (std::size_t seen = 0; seen < kHeadingSearchLines; ++seen) {
    const std::optional<std::string_view> line = lines.next();
    if (!line) break;
    const std::string_view trimmed = common::trim_white_space_view(*line);
    if (is_heading_line(trimmed)) return std::string(trimmed);
  }
  return std::nullopt;
}

bool has_letter(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = common::next_scalar(text, i);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    if (c >= 0xAA && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  }
  return false;
}

// `line` is trimmed and not empty.
bool is_page_title(std::string_view line) {
  const std::size_t characters = common::scalar_count(line);
  if (characters < kMinPageTitleCharacters || !has_letter(line)) return false;
  const std::string lower = common::ascii_lower(line);
  if (lower.compare(0, kPageNumberPrefix.size(), kPageNumberPrefix) == 0) return false;
  if (lower.compare(0, kStepPrefix.size(), kStepPrefix) == 0) return true;
  // The endings are ASCII, so the last byte tells the last character.
  return characters <= kMaxPageTitleCharacters && common::split_white_space(line).size() <= kMaxPageTitleWords &&
         line.find(',') == std::string_view::npos && kSentenceEndings.find(line.back()) == std::string_view::npos;
}

std::optional<std::string> page_title(std::string_view body) {
  PageLines lines(body);
  while (const std::optional<std::string_view> line = lines.next()) {
    const std::string_view trimmed = common::trim_white_space_view(*line);
    if (trimmed.empty()) continue;
    if (is_page_title(trimmed)) return std::string(trimmed);
    return std::nullopt;
  }
  return std::nullopt;
}

// One candidate per page that `find` names, `source` for all; a title that
// repeats the one made last (a running header) is made once.
template <typename Find>
std::vector<SectionCandidate> guessed_candidates(const std::vector<StructuredUnit>& units, Find find,
                                                 std::string_view source) {
  std::vector<SectionCandidate> candidates;
  for (const StructuredUnit& unit : units) {
    std::optional<std::string> title = find(unit.body);
    if (!title || (!candidates.empty() && candidates.back().title == *title)) continue;
    candidates.push_back({.title = std::move(*title), .level = 1, .start_unit = unit.number, .source = source});
  }
  return candidates;
}

std::vector<SectionCandidate> range_candidates(std::uint32_t unit_count) {
  std::vector<SectionCandidate> candidates;
  for (std::uint64_t start = 1; start <= unit_count; start += kRangePages) {
    const std::uint64_t end = std::min<std::uint64_t>(start + kRangePages - 1, unit_count);
    candidates.push_back({.title = fmt::format(kRangeTitleTemplate, start, end),
                          .level = 1,
                          .start_unit = static_cast<std::uint32_t>(start),
                          .source = section_source::kRange});
  }
  return candidates;
}

std::vector<SectionCandidate> section_candidates(std::vector<SectionCandidate> bookmarks,
                                                 const std::vector<StructuredUnit>& units) {
  if (!bookmarks.empty()) return bookmarks;
  auto candidates = guessed_candidates(units, page_heading, section_source::kTextHeading);
  if (candidates.empty()) candidates = guessed_candidates(units, page_title, section_source::kPageTitle);
  if (candidates.empty()) candidates = range_candidates(static_cast<std::uint32_t>(units.size()));
  return candidates;
}

}  // namespace

tl::expected<StructuredDocument, ExtractionError> extract_pdf_structure(const std::filesystem::path& path,
                                                                        bool sample_pages) {
  auto document = load_pdf_document(path);
  if (!document) return tl::unexpected(ExtractionError::parse(std::move(document.error().message)));
  if (is_encrypted(document->reader())) return tl::unexpected(ExtractionError::parse(std::string(kPdfEncrypted)));
  const auto page_count = static_cast<std::uint32_t>(document->pages().size());
  if (page_count == 0) return tl::unexpected(ExtractionError::parse(std::string(kPdfWithoutPages)));

  std::vector<SectionCandidate> bookmarks = bookmark_candidates(document->reader(), document->pages());
  PdfTextExtractor extractor(*document);
  std::vector<StructuredUnit> units;
  for (const std::uint32_t page : pages_to_read(page_count, sample_pages, bookmarks)) {
    // A page that fails is counted by the extractor and reported below;
    // the others still make the document.
    units.push_back({.number = page,
                     .label = unit_label(kPageKind, page),
                     .title = fmt::format(kPageTitleTemplate, page),
                     .body = extractor.page_text(page).value_or(std::string())});
  }
  extractor.warn_if_incomplete(path);
  if (std::all_of(units.begin(), units.end(), [](const StructuredUnit& unit) { return is_blank(unit.body); })) {
    return tl::unexpected(ExtractionError::parse(std::string(kPdfNeedsOcr)));
  }

  StructuredDocument structured;
  structured.unit_kind = std::string(kPageKind);
  structured.sections = finalize_sections(section_candidates(std::move(bookmarks), units), page_count);
  structured.units = std::move(units);
  structured.cut = extractor.exhausted();
  return structured;
}

}  // namespace tarvo::extract
