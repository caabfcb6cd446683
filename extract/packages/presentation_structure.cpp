// PPTX and ODP presentations as slide units: the slide parts in the order the
// presentation lists them, each with its notes slide (PPTX), or the pages of
// content.xml with their notes (ODP).

#include "extract/packages/presentation_structure.hpp"

#include "common/try.hpp"
#include "common/text/unicode.hpp"
#include "extract/packages/package_order.hpp"
#include "extract/packages/package_xml.hpp"
#include "extract/packages/word_structure.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace tarvo::extract {

namespace {

constexpr std::string_view kSlideKind = "slide";
constexpr std::string_view kOdpContentPart = "content.xml";
constexpr std::string_view kNoOdpContent = "ODP has no content.xml";
constexpr std::string_view kUntitledSlide = "Slide {}";
constexpr std::string_view kNotesRelationship = "notesSlide";

// The slides so far, numbered consecutively as they are added.
class SlideUnits {
 public:
  // A slide without a kept paragraph is still a unit, titled by its number.
  // False once the budget is spent: the slide is left out.
  bool add(const std::vector<std::string>& paragraphs) {
    std::size_t bytes = 0;
    for (const std::string& paragraph : paragraphs) bytes += paragraph.size() + 1;
    if (!budget_.admit(bytes)) return false;
    StructuredUnit unit;
    unit.number = static_cast<std::uint32_t>(units_.size() + 1);
    unit.label = unit_label(kSlideKind, unit.number);
    bool kept_any = false;
    for (const std::string& paragraph : paragraphs) {
      if (common::trim_white_space_view(paragraph).empty()) continue;
      if (kept_any) {
        unit.body += '\n';
      } else {
        // a title is one line: the breaks of its paragraph part words
        unit.title = paragraph;
        std::replace(unit.title.begin(), unit.title.end(), '\n', ' ');
      }
      unit.body += paragraph;
      kept_any = true;
    }
    if (!kept_any) unit.title = fmt::format(kUntitledSlide, unit.number);
    units_.push_back(std::move(unit));
    return true;
  }

  bool full() const { return budget_.full(); }

  tl::expected<StructuredDocument, ExtractionError> build() && {
    std::vector<SectionCandidate> candidates = unit_sections(units_, section_source::kSlide);
    auto document = build_structured_document(kSlideKind, std::move(units_), std::move(candidates));
    if (document) document->cut = budget_.spent();
    return document;
  }

 private:
  std::vector<StructuredUnit> units_;
  UnitBudget budget_;
};

// A paragraph's text is its "t" runs, not the white space written between
// them; a "br" between its runs is the line break the slide shows, in a
// table cell as anywhere else.
std::string pptx_paragraph_text(const pugi::xml_node& paragraph) {
  std::string text;
  for_each_descendant(paragraph, [&](const pugi::xml_node& element) {
    if (is_element(element, "br") && is_element(element.parent(), "p")) {
      text += '\n';
    } else if (is_element(element, "t")) {
      if (const std::optional<std::string_view> run_text = first_child_text(element)) text += *run_text;
    }
  });
  return text;
}

// Every "p" of the slide part, tables and grouped shapes included.
std::vector<std::string> pptx_paragraphs(const XmlPart& slide) {
  std::vector<std::string> paragraphs;
  for_each_descendant(slide.document(), [&](const pugi::xml_node& element) {
    if (is_element(element, "p")) paragraphs.push_back(pptx_paragraph_text(element));
  });
  return paragraphs;
}

// The notes slide's placeholders that repeat on every page, not its notes.
constexpr std::array<std::string_view, 5> kNotesFurniture = {"sldImg", "sldNum", "hdr", "ftr", "dt"};

bool is_notes_furniture(const pugi::xml_node& shape) {
  const pugi::xml_node placeholder = first_descendant(shape, "ph");
  if (!placeholder) return false;
  const std::string_view type = first_attribute(placeholder, "type").value();
  return std::find(kNotesFurniture.begin(), kNotesFurniture.end(), type) != kNotesFurniture.end();
}

// The paragraphs of the slide's speaker notes, as the ODP reader keeps them
// with its page. Notes that cannot be read or parsed are passed over: the
// slide is the document, and a damaged notes page must not cost it.
std::vector<std::string> pptx_notes_paragraphs(const common::ZipArchive& archive, std::string_view slide_path) {
  std::vector<std::string> paragraphs;
  const std::optional<std::string> notes_path = related_package_part(archive, slide_path, kNotesRelationship);
  if (!notes_path) return paragraphs;
  const auto text = read_package_part(archive, *notes_path);
  if (!text || !*text) return paragraphs;
  const auto notes = parse_xml_part(**text);
  if (!notes) return paragraphs;
  for_each_descendant(notes->document(), [&](const pugi::xml_node& shape) {
    if (!is_element(shape, "sp") || is_notes_furniture(shape)) return;
    for_each_descendant(shape, [&](const pugi::xml_node& element) {
      if (is_element(element, "p")) paragraphs.push_back(pptx_paragraph_text(element));
    });
  });
  return paragraphs;
}

// Every paragraph below the page, its speaker notes and table cells
// included, read as OpenDocument text reads them: breaks, tabs and spaces
// as the characters they stand for, a comment's author and date left out.
std::vector<std::string> odp_paragraphs(const pugi::xml_node& page) {
  std::vector<std::string> paragraphs;
  for (OdtParagraph& paragraph : read_odt_paragraphs(page)) paragraphs.push_back(std::move(paragraph.text));
  return paragraphs;
}

}  // namespace

tl::expected<StructuredDocument, ExtractionError> extract_pptx_units(const std::filesystem::path& path) {
  const common::ZipArchive archive = TRY(open_package(path));
  const std::vector<OrderedPart> slides = TRY(package_part_order(archive, kPresentationListing));
  SlideUnits units;
  // A slide the presentation lists again is read once; nothing for one the
  // archive lacks, which is skipped and takes no number.
  std::map<std::string, std::optional<std::vector<std::string>>> read;
  for (const OrderedPart& slide : slides) {
    if (units.full()) break;
    auto known = read.find(slide.path);
    if (known == read.end()) {
      std::optional<std::vector<std::string>> paragraphs;
      if (const std::optional<std::string> text = TRY(read_package_part(archive, slide.path))) {
        const XmlPart part = TRY(parse_xml_part(*text));
        paragraphs = pptx_paragraphs(part);
        std::vector<std::string> notes = pptx_notes_paragraphs(archive, slide.path);
        paragraphs->insert(paragraphs->end(), std::make_move_iterator(notes.begin()),
                           std::make_move_iterator(notes.end()));
      }
      known = read.emplace(slide.path, std::move(paragraphs)).first;
    }
    if (!known->second) continue;
    if (!units.add(*known->second)) break;
  }
  return std::move(units).build();
}

tl::expected<StructuredDocument, ExtractionError> extract_odp_units(const std::filesystem::path& path) {
  const common::ZipArchive archive = TRY(open_package(path));
  const std::optional<std::string> text = TRY(read_package_part(archive, kOdpContentPart));
  if (!text) return tl::unexpected(ExtractionError::parse(std::string(kNoOdpContent)));
  const XmlPart content = TRY(parse_xml_part(*text));
  SlideUnits units;
  for_each_descendant(content.document(), [&](const pugi::xml_node& element) {
    if (!units.full() && is_element(element, "page")) units.add(odp_paragraphs(element));
  });
  return std::move(units).build();
}

}  // namespace tarvo::extract
