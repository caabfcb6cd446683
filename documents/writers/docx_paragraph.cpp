// Lengths in twips and sizes in half-points, as WordprocessingML writes them;
// property elements go in the order the schema requires.

#include "documents/writers/docx_paragraph.hpp"

#include "common/text/unicode.hpp"
#include "common/text/xml_escape.hpp"

#include <fmt/format.h>

namespace tarvo::documents {
namespace {

// Half an inch: a quote's indent and each level of a nested list.
constexpr int kIndentStep = 720;

// East Asian characters keep the document's default font, while the rest of a code run is set in
// Courier New.
constexpr std::string_view kCodeFonts =
    "<w:rFonts w:ascii=\"Courier New\" w:hAnsi=\"Courier New\" w:eastAsia=\"Arial Unicode MS\" w:cs=\"Courier New\" "
    "w:hint=\"eastAsia\"/>";

// Title wins over the level, and a level of 6 becomes Heading4. Called for nonzero levels, since 0
// would name a style that does not exist.
std::string heading_style(const ParagraphSpec& paragraph) {
  if (paragraph.title) return "Title";
  return fmt::format("Heading{}", std::min<int>(paragraph.heading_level, 4));
}

// Zero means that no size is written on the run, so levels above 4 take the size of their style.
int heading_size(std::uint8_t level) {
  switch (level) {
    case 1: return 48;
    case 2: return 36;
    case 3: return 28;
    case 4: return 24;
    default: return 0;
  }
}

std::string paragraph_properties(const ParagraphSpec& paragraph) {
  std::string out = "<w:pPr>";
  if (paragraph.heading_level != 0) {
    out += fmt::format("<w:pStyle w:val=\"{}\"/><w:keepNext/>", heading_style(paragraph));
    out += fmt::format("<w:spacing w:before=\"{}\" w:after=\"120\" w:line=\"264\" w:lineRule=\"auto\"/>",
                       paragraph.title ? 0 : 240);
  } else {
    out += "<w:spacing w:before=\"0\" w:after=\"120\" w:line=\"276\" w:lineRule=\"auto\"/>";
  }
  // A quoted paragraph at list depth 2 gets 720 + 1440 = 2160 twips, or one and a half inches.
  const int left = (paragraph.indented ? kIndentStep : 0) + paragraph.list_depth * kIndentStep;
  if (left != 0) out += fmt::format("<w:ind w:left=\"{}\" w:firstLine=\"0\"/>", left);
  return out + "</w:pPr>";
}

}  // namespace

// Appends before counting, so the id is one-based as in the relationships part. A repeated target
// gets a new entry and id.
std::string add_hyperlink(DocxDocument& document, const std::string& target) {
  document.hyperlinks.push_back(target);
  return fmt::format("rIdLink{}", document.hyperlinks.size());
}

std::string docx_run(const std::string& properties, const std::string& text) {
  std::string out = "<w:r>";
  if (!properties.empty()) out += "<w:rPr>" + properties + "</w:rPr>";
  // The whole text must equal the marker; a marker inside longer text is written as characters.
  if (text == kLineBreakRun) return out + "<w:br/></w:r>";
  // Invalid UTF-8 is replaced before escaping, and xml:space keeps the blanks at a run's edges,
  // where words of neighbouring runs meet.
  return out + "<w:t xml:space=\"preserve\">" + common::xml_escape(common::lossy_utf8(text)) + "</w:t></w:r>";
}

void docx_paragraph_append(DocxDocument& document, ParagraphSpec paragraph) {
  // A heading or a marker keeps a paragraph without runs alive.
  if (paragraph.runs.empty() && paragraph.heading_level == 0 && !paragraph.marker) return;
  std::string out = "<w:p>" + paragraph_properties(paragraph);
  if (paragraph.marker) out += docx_run("", *paragraph.marker);
  const int size = heading_size(paragraph.heading_level);
  for (const RunSpec& run : paragraph.runs) {
    // Skipped before add_hyperlink is reached, so an empty link leaves no unused relationship.
    if (run.text.empty()) continue;
    std::string properties;
    if (run.link) properties += "<w:rStyle w:val=\"Hyperlink\"/>";
    if (run.code || paragraph.code_block) properties += kCodeFonts;
    // Headings are bold throughout, whatever the run asks for.
    if (paragraph.heading_level != 0 || run.bold) properties += "<w:b/><w:bCs/>";
    if (run.italic) properties += "<w:i/><w:iCs/>";
    if (size != 0) properties += fmt::format("<w:sz w:val=\"{0}\"/><w:szCs w:val=\"{0}\"/>", size);
    const std::string xml = docx_run(properties, run.text);
    if (run.link) {
      out += fmt::format("<w:hyperlink r:id=\"{}\">{}</w:hyperlink>", add_hyperlink(document, *run.link), xml);
    } else {
      out += xml;
    }
  }
  document.body += out + "</w:p>";
}

}  // namespace tarvo::documents
