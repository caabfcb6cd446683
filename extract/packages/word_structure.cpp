// DOCX and ODT documents as paragraph units: one unit per paragraph with
// text, sections from styled headings (or, in a DOCX without any, from short
// bold large paragraphs) and from ODT "h" elements.

#include "extract/packages/word_structure.hpp"

#include "common/text/ascii.hpp"
#include "common/try.hpp"
#include "common/text/unicode.hpp"
#include "extract/packages/package_order.hpp"
#include "extract/packages/package_xml.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvo::extract {

namespace {

constexpr std::string_view kParagraphKind = "paragraph";

constexpr std::string_view kDocxStylePart = "word/styles.xml";
constexpr std::string_view kDocxDocumentPart = "word/document.xml";
constexpr std::string_view kOdtContentPart = "content.xml";
// The page styles of an ODT, whose master pages hold its headers and footers.
constexpr std::string_view kOdtStylesPart = "styles.xml";

// A master page's headers, then its footers, as the DOCX reader has them:
// each paragraph a unit labelled by its kind. The left-page and first-page
// variants are headers and footers too.
struct OdtSideKind {
  std::array<std::string_view, 3> elements;
  std::string_view unit_kind;
};
constexpr std::array<OdtSideKind, 2> kOdtSideKinds = {{
    {.elements = {"header", "header-left", "header-first"}, .unit_kind = "header"},
    {.elements = {"footer", "footer-left", "footer-first"}, .unit_kind = "footer"},
}};

// The parts beside the body whose paragraphs a reader of the page also
// sees: headers and footers by their number, the footnotes and endnotes,
// then the comments. Their paragraphs follow the body's as units labelled
// by their own kind.
struct DocxSidePart {
  std::string_view numbered_prefix;
  std::string_view exact_name;
  std::string_view unit_kind;
};
constexpr std::array<DocxSidePart, 5> kDocxSideParts = {{
    {.numbered_prefix = "word/header", .exact_name = {}, .unit_kind = "header"},
    {.numbered_prefix = "word/footer", .exact_name = {}, .unit_kind = "footer"},
    {.numbered_prefix = {}, .exact_name = "word/footnotes.xml", .unit_kind = "footnote"},
    {.numbered_prefix = {}, .exact_name = "word/endnotes.xml", .unit_kind = "endnote"},
    {.numbered_prefix = {}, .exact_name = "word/comments.xml", .unit_kind = "comment"},
}};

constexpr std::string_view kNoDocxDocument = "DOCX has no word/document.xml";
constexpr std::string_view kNoDocxText = "DOCX has no readable paragraph text; OCR may be required";
constexpr std::string_view kNoOdtContent = "ODT has no content.xml";

constexpr std::string_view kHeadingStylePrefix = "heading";
constexpr std::uint32_t kMaxHeadingLevel = 9;
// Outline levels count from 0; level 9 is Word's "body text", no heading.
constexpr std::uint32_t kBodyTextOutlineLevel = 9;

// A paragraph read as a heading by its direct formatting is short, bold and
// at least 14 point; from 20 point it is a top-level one. Sizes are in
// half-points, as the "sz" element writes them.
constexpr std::size_t kMaxFormatHeadingCharacters = 120;
constexpr std::uint32_t kMinFormatHeadingSize = 28;
constexpr std::uint32_t kTopFormatHeadingSize = 40;

using HeadingStyles = std::unordered_map<std::string, std::uint32_t>;

bool is_blank(std::string_view text) { return common::trim_white_space_view(text).empty(); }

std::optional<std::uint32_t> decimal_attribute(const pugi::xml_node& element, std::string_view name) {
  const pugi::xml_attribute attribute = first_attribute(element, name);
  if (!attribute) return std::nullopt;
  return parse_decimal_u32(attribute.value());
}

// A paragraph's unit, labelled by the kind of text it is: "paragraph" in
// the body, "header", "footer", "comment" beside it.
StructuredUnit text_unit(std::string_view kind, std::uint32_t number, std::string text) {
  return {.number = number,
          .label = unit_label(kind, number),
          .title = unit_title_from_text(text),
          .body = std::move(text)};
}

// --- DOCX styles ---

struct StyleElement {
  pugi::xml_node style;
  // The first "outlineLvl" and "name" elements of its subtree.
  pugi::xml_node outline_level;
  pugi::xml_node name;
};

std::vector<StyleElement> read_style_elements(const pugi::xml_node& top) {
  std::vector<StyleElement> styles;
  std::vector<std::size_t> open;
  walk_subtree(
      top,
      [&](const pugi::xml_node& node) {
        if (is_element(node, "style")) {
          open.push_back(styles.size());
          styles.push_back({.style = node, .outline_level = {}, .name = {}});
        } else if (!open.empty()) {
          StyleElement& current = styles[open.back()];
          if (is_element(node, "outlineLvl") && !current.outline_level) current.outline_level = node;
          if (is_element(node, "name") && !current.name) current.name = node;
        }
      },
      [&](const pugi::xml_node& node) {
        if (!is_element(node, "style")) return;
        const StyleElement done = styles[open.back()];
        open.pop_back();
        if (open.empty()) return;
        // Whatever the enclosing style had not found before this one began
        // comes first in document order from this one's subtree.
        StyleElement& outer = styles[open.back()];
        if (!outer.outline_level) outer.outline_level = done.outline_level;
        if (!outer.name) outer.name = done.name;
      });
  return styles;
}

std::optional<std::uint32_t> style_heading_level(const StyleElement& element) {
  if (element.outline_level) {
    if (const auto outline = decimal_attribute(element.outline_level, "val")) {
      if (*outline >= kBodyTextOutlineLevel) return std::nullopt;
      return *outline + 1;
    }
  }
  if (!element.name) return std::nullopt;
  const pugi::xml_attribute name = first_attribute(element.name, "val");
  if (!name) return std::nullopt;
  return heading_level_from_style_name(name.value());
}

HeadingStyles heading_styles(const pugi::xml_node& top) {
  HeadingStyles styles;
  for (const StyleElement& element : read_style_elements(top)) {
    const pugi::xml_attribute type = first_attribute(element.style, "type");
    if (!type || std::string_view(type.value()) != "paragraph") continue;
    const pugi::xml_attribute id = first_attribute(element.style, "styleId");
    if (!id) continue;
    if (const auto level = style_heading_level(element)) styles.insert_or_assign(id.value(), *level);
  }
  return styles;
}

// --- DOCX paragraphs ---

struct DocxParagraph {
  pugi::xml_node element;
  // The "t" runs whose nearest enclosing paragraph is this one.
  std::string text;
  // Whether it lies inside a table.
  bool in_table = false;
  // Whether its subtree holds a "b" element that is not switched off.
  bool bold = false;
  // The first "sz" element of its subtree.
  pugi::xml_node first_size;
};

bool is_switched_on(const pugi::xml_node& toggle) {
  const pugi::xml_attribute value = first_attribute(toggle, "val");
  if (!value) return true;
  const std::string_view text = value.value();
  return text != "false" && text != "off" && text != "0";
}

// A break or tab inside a run parts the words around it as it does on the
// page; the tab stops of a paragraph's properties, also "tab" elements, are
// no content.
char run_separator(const pugi::xml_node& node) {
  if (!is_element(node.parent(), "r")) return '\0';
  if (is_element(node, "br") || is_element(node, "cr")) return '\n';
  if (is_element(node, "tab")) return '\t';
  return '\0';
}

// Every "p" element of the subtree of `top` (itself included), in document
// order.
std::vector<DocxParagraph> read_docx_paragraphs(const pugi::xml_node& top) {
  std::vector<DocxParagraph> paragraphs;
  std::vector<std::size_t> open;
  std::size_t open_tables = 0;
  walk_subtree(
      top,
      [&](const pugi::xml_node& node) {
        if (is_element(node, "p")) {
          open.push_back(paragraphs.size());
          paragraphs.push_back(
              {.element = node, .text = {}, .in_table = open_tables > 0, .bold = false, .first_size = {}});
          return;
        }
        if (is_element(node, "tbl")) ++open_tables;
        if (open.empty()) return;
        DocxParagraph& current = paragraphs[open.back()];
        if (is_element(node, "t")) {
          if (const auto text = first_child_text(node)) current.text += *text;
        } else if (const char separator = run_separator(node)) {
          current.text.push_back(separator);
        } else if (is_element(node, "b")) {
          current.bold = current.bold || is_switched_on(node);
        } else if (is_element(node, "sz") && !current.first_size) {
          current.first_size = node;
        }
      },
      [&](const pugi::xml_node& node) {
        if (is_element(node, "tbl")) --open_tables;
        if (!is_element(node, "p")) return;
        const std::size_t done = open.back();
        open.pop_back();
        if (open.empty()) return;
        // A nested paragraph is part of the enclosing one's subtree, though
        // its text is its own.
        DocxParagraph& outer = paragraphs[open.back()];
        outer.bold = outer.bold || paragraphs[done].bold;
        if (!outer.first_size) outer.first_size = paragraphs[done].first_size;
      });
  return paragraphs;
}

std::optional<std::uint32_t> styled_heading_level(const pugi::xml_node& paragraph, const HeadingStyles& styles) {
  const pugi::xml_node style = first_child_element(first_child_element(paragraph, "pPr"), "pStyle");
  const pugi::xml_attribute id = first_attribute(style, "val");
  if (!id) return std::nullopt;
  if (const auto mapped = styles.find(id.value()); mapped != styles.end()) return mapped->second;
  return heading_level_from_style_name(id.value());
}

std::optional<std::uint32_t> formatted_heading_level(const DocxParagraph& paragraph) {
  if (paragraph.in_table || !paragraph.bold || !paragraph.first_size) return std::nullopt;
  if (common::scalar_count(paragraph.text) > kMaxFormatHeadingCharacters) return std::nullopt;
  const auto size = decimal_attribute(paragraph.first_size, "val");
  if (!size || *size < kMinFormatHeadingSize) return std::nullopt;
  return *size >= kTopFormatHeadingSize ? 1 : 2;
}

// --- ODT ---

// A comment's author and date lie outside its paragraphs and are no text of
// the paragraph it is anchored in; its paragraphs are units of their own.
bool is_odt_annotation(const pugi::xml_node& node) {
  return is_element(node, "annotation") || is_element(node, "annotation-end");
}

char odt_separator(const pugi::xml_node& node) {
  if (is_element(node, "line-break")) return '\n';
  if (is_element(node, "tab")) return '\t';
  if (is_element(node, "s")) return ' ';
  return '\0';
}

// The paragraphs of the headers, footers and comments, numbered on from
// `units`. A side part that is absent, cannot be read or does not parse adds
// nothing: the body is the document, and one damaged header must not cost it.
void add_docx_side_units(const common::ZipArchive& archive, std::vector<StructuredUnit>& units) {
  for (const DocxSidePart& side : kDocxSideParts) {
    std::vector<std::string> names;
    if (side.numbered_prefix.empty()) {
      names.emplace_back(side.exact_name);
    } else {
      for (OrderedPart& part : numbered_package_parts(archive, side.numbered_prefix)) names.push_back(std::move(part.path));
    }
    for (const std::string& name : names) {
      const auto text = read_package_part(archive, name);
      if (!text || !*text) continue;
      const auto part = parse_xml_part(**text);
      if (!part) continue;
      for (DocxParagraph& paragraph : read_docx_paragraphs(part->document())) {
        if (is_blank(paragraph.text)) continue;
        const auto number = static_cast<std::uint32_t>(units.size() + 1);
        units.push_back(text_unit(side.unit_kind, number, std::move(paragraph.text)));
      }
    }
  }
}

// Whether an element of a master page is a header or footer the page
// shows: one switched off ("display" false) is there only to say that the
// left or first pages repeat the right ones.
bool is_shown_odt_side(const pugi::xml_node& node, const OdtSideKind& kind) {
  if (!is_element(node.parent(), "master-page")) return false;
  const bool named = std::any_of(kind.elements.begin(), kind.elements.end(),
                                 [&](std::string_view name) { return is_element(node, name); });
  if (!named) return false;
  const pugi::xml_attribute display = first_attribute(node, "display");
  return !display || std::string_view(display.value()) != "false";
}

// The master pages' element of a style part, from its start tag to its end
// tag: the style part is mostly the document's styles, which no header
// needs, and its master pages come last and are small, so they alone are
// parsed. Empty when the part has none.
std::string_view master_styles(std::string_view styles) {
  constexpr std::string_view kName = "master-styles";
  const std::size_t first = styles.find(kName);
  const std::size_t last = styles.rfind(kName);
  if (first == std::string_view::npos || last == first) return {};
  const std::size_t start = styles.rfind('<', first);
  const std::size_t end = styles.find('>', last);
  if (start == std::string_view::npos || end == std::string_view::npos) return {};
  return styles.substr(start, end - start + 1);
}

// The paragraphs of the headers and footers of every master page, numbered
// on from `units`. A style part that is absent, cannot be read or does not
// parse adds nothing, as a damaged DOCX header does.
void add_odt_side_units(const common::ZipArchive& archive, std::vector<StructuredUnit>& units) {
  const auto text = read_package_part(archive, kOdtStylesPart);
  if (!text || !*text) return;
  const std::string_view masters = master_styles(**text);
  if (masters.empty()) return;
  const auto part = parse_xml_part(masters);
  if (!part) return;
  for (const OdtSideKind& kind : kOdtSideKinds) {
    for_each_descendant(part->document(), [&](const pugi::xml_node& node) {
      if (!is_shown_odt_side(node, kind)) return;
      for (OdtParagraph& paragraph : read_odt_paragraphs(node)) {
        if (is_blank(paragraph.text)) continue;
        const auto number = static_cast<std::uint32_t>(units.size() + 1);
        units.push_back(text_unit(kind.unit_kind, number, std::move(paragraph.text)));
      }
    });
  }
}

// The XML of a package part that must be there.
tl::expected<XmlPart, ExtractionError> read_required_part(const common::ZipArchive& archive, std::string_view name,
                                                          std::string_view missing) {
  const std::optional<std::string> text = TRY(read_package_part(archive, name));
  if (!text) return tl::unexpected(ExtractionError::parse(std::string(missing)));
  return parse_xml_part(*text);
}

}  // namespace

std::vector<OdtParagraph> read_odt_paragraphs(const pugi::xml_node& top) {
  constexpr std::size_t kNoParagraph = static_cast<std::size_t>(-1);
  std::vector<OdtParagraph> paragraphs;
  // Innermost last: the paragraph whose text the walk is in, or kNoParagraph
  // inside a comment's metadata.
  std::vector<std::size_t> owners;
  walk_subtree(
      top,
      [&](const pugi::xml_node& node) {
        if (is_element(node, "h")) {
          owners.push_back(paragraphs.size());
          paragraphs.push_back({.text = {}, .heading_level = decimal_attribute(node, "outline-level").value_or(1)});
        } else if (is_element(node, "p")) {
          owners.push_back(paragraphs.size());
          paragraphs.push_back({.text = {}, .heading_level = std::nullopt});
        } else if (is_odt_annotation(node)) {
          owners.push_back(kNoParagraph);
        } else if (!owners.empty() && owners.back() != kNoParagraph) {
          if (is_text_node(node)) {
            paragraphs[owners.back()].text += node.value();
          } else if (const char separator = odt_separator(node)) {
            paragraphs[owners.back()].text.push_back(separator);
          }
        }
      },
      [&](const pugi::xml_node& node) {
        if (is_element(node, "h") || is_element(node, "p") || is_odt_annotation(node)) owners.pop_back();
      });
  return paragraphs;
}


std::optional<std::uint32_t> heading_level_from_style_name(std::string_view name) {
  const std::string lower = common::ascii_lower(name);
  std::string_view rest = lower;
  if (!rest.starts_with(kHeadingStylePrefix)) return std::nullopt;
  rest.remove_prefix(kHeadingStylePrefix.size());
  const std::size_t digits = rest.find_first_not_of(" _");
  rest.remove_prefix(digits == std::string_view::npos ? rest.size() : digits);
  const auto level = parse_decimal_u32(rest);
  if (!level || *level < 1 || *level > kMaxHeadingLevel) return std::nullopt;
  return level;
}

tl::expected<StructuredDocument, ExtractionError> extract_docx_units(const std::filesystem::path& path) {
  const common::ZipArchive archive = TRY(open_package(path));

  HeadingStyles styles;
  if (const std::optional<std::string> style_text = TRY(read_package_part(archive, kDocxStylePart))) {
    const XmlPart style_part = TRY(parse_xml_part(*style_text));
    styles = heading_styles(style_part.document());
  }
  const XmlPart document = TRY(read_required_part(archive, kDocxDocumentPart, kNoDocxDocument));

  std::vector<StructuredUnit> units;
  std::vector<SectionCandidate> headings;
  std::vector<SectionCandidate> formatted;
  for (DocxParagraph& paragraph : read_docx_paragraphs(document.document())) {
    if (is_blank(paragraph.text)) continue;
    const auto number = static_cast<std::uint32_t>(units.size() + 1);
    if (const auto level = styled_heading_level(paragraph.element, styles)) {
      headings.push_back({.title = common::trim_white_space(paragraph.text),
                          .level = *level,
                          .start_unit = number,
                          .source = section_source::kHeading});
    } else if (const auto format_level = formatted_heading_level(paragraph)) {
      formatted.push_back({.title = common::trim_white_space(paragraph.text),
                           .level = *format_level,
                           .start_unit = number,
                           .source = section_source::kFormat});
    }
    units.push_back(text_unit(kParagraphKind, number, std::move(paragraph.text)));
  }
  add_docx_side_units(archive, units);
  // Text in a header, a note or a comment alone still makes a document of
  // text, not of scanned pages.
  if (units.empty()) return tl::unexpected(ExtractionError::parse(std::string(kNoDocxText)));
  // Direct formatting is only a guess at headings: a document that styles
  // any of its headings is taken at its word.
  return build_structured_document(kParagraphKind, std::move(units),
                                   headings.empty() ? std::move(formatted) : std::move(headings));
}

tl::expected<StructuredDocument, ExtractionError> extract_odt_units(const std::filesystem::path& path) {
  const common::ZipArchive archive = TRY(open_package(path));
  const XmlPart content = TRY(read_required_part(archive, kOdtContentPart, kNoOdtContent));

  std::vector<StructuredUnit> units;
  std::vector<SectionCandidate> headings;
  for (OdtParagraph& paragraph : read_odt_paragraphs(content.document())) {
    if (is_blank(paragraph.text)) continue;
    const auto number = static_cast<std::uint32_t>(units.size() + 1);
    if (paragraph.heading_level) {
      headings.push_back({.title = paragraph.text,
                          .level = *paragraph.heading_level,
                          .start_unit = number,
                          .source = section_source::kHeading});
    }
    units.push_back(text_unit(kParagraphKind, number, std::move(paragraph.text)));
  }
  add_odt_side_units(archive, units);
  return build_structured_document(kParagraphKind, std::move(units), std::move(headings));
}

}  // namespace tarvo::extract
