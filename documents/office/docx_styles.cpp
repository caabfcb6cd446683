// Styles are resolved once each, from the base down: a chain of w:basedOn
// is followed iteratively and remembered, so a long or circular chain costs
// one pass over the styles, never the call stack.

#include "documents/office/docx_styles.hpp"

#include "common/text/ascii.hpp"
#include "extract/packages/word_structure.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>
#include <vector>

namespace tarvo::documents {
namespace {

// Turns a document's style definitions into a map from style id to the style as it applies after
// inheritance. The DocxStyles constructor first records what each style says itself, then walks up
// its w:basedOn chain and fills the gaps from the base down. The free functions read numbering,
// indent and fonts from a properties node, and the constructor uses them for each style. Names are
// compared in lower case, so entries in these tables must be lower case too.
constexpr std::array<std::string_view, 2> kQuoteStyles = {"quote", "intense quote"};
// Word's, LibreOffice's and pandoc's names for code paragraphs and runs.
constexpr std::array<std::string_view, 9> kCodeStyles = {
    "code",        "source code",    "html preformatted", "preformatted text", "macro text",
    "html code",   "verbatim char",  "source text",       "code char"};
// Words of the names of fixed-width faces ("Courier New", "Source Code
// Pro", "DejaVu Sans Mono"); a word is matched whole, so "Unicode" and
// "Monotype" are no code. A face written as one word ("DejaVuSansMono")
// counts by its ending.
constexpr std::array<std::string_view, 11> kMonospaceWords = {
    "mono",  "monospace", "monospaced", "code",        "console",   "courier",
    "consolas", "menlo",  "monaco",     "inconsolata", "typewriter"};

// Expects a face already in lower case. "source code pro" is split into "source", "code" and
// "pro", and matches on the second.
bool is_monospace_face(std::string_view face) {
  std::size_t start = 0;
  while (start < face.size()) {
    // The min turns "no separator found" into the end of the string, so the last word is examined
    // too and the loop ends after it.
    const std::size_t end = std::min(face.find_first_of(" -_", start), face.size());
    const std::string_view word = face.substr(start, end - start);
    if (std::find(kMonospaceWords.begin(), kMonospaceWords.end(), word) != kMonospaceWords.end()) return true;
    start = end + 1;
  }
  return face.find_first_of(" -_") == std::string_view::npos && face.size() > 4 && face.ends_with("mono");
}

// A style before inheritance. sets_fonts is kept apart because monospace == false alone cannot
// tell a style that chooses a proportional face from one that says nothing about fonts.
struct OwnStyle {
  DocxStyle style;
  std::string based_on;
  bool sets_fonts = false;
};

}  // namespace

// The list and the level are read independently, and whatever is absent stays unset so that a
// style can supply it. A w:numId of "0" is stored like any other id, which is what lets it
// displace an inherited list.
DocxNumberingReference docx_numbering_reference(pugi::xml_node properties) {
  DocxNumberingReference reference;
  const pugi::xml_node numbering = properties.child("w:numPr");
  if (!numbering) return reference;
  if (const pugi::xml_attribute id = numbering.child("w:numId").attribute("w:val")) reference.num_id = id.value();
  if (const pugi::xml_attribute level = numbering.child("w:ilvl").attribute("w:val")) {
    // Keeps the level within the nine that a list has, so "12" becomes 8 and a negative value 0.
    reference.level = std::clamp(std::atoi(level.value()), 0, 8);
  }
  return reference;
}

// w:start is consulted when w:left is absent. Negative indents are kept, and values are bounded
// both ways: 40000 becomes 31680.
std::optional<long> docx_left_indent(pugi::xml_node properties) {
  const pugi::xml_node indent = properties.child("w:ind");
  pugi::xml_attribute left = indent.attribute("w:left");
  if (!left) left = indent.attribute("w:start");
  if (!left) return std::nullopt;
  return std::clamp(std::strtol(left.value(), nullptr, 10), -31680L, 31680L);
}

// The first attribute that names a face decides: "Arial" in w:ascii with "Consolas" in w:hAnsi is
// not fixed-width. Without either one the answer is false.
bool docx_monospace_fonts(pugi::xml_node run_properties) {
  const pugi::xml_node fonts = run_properties.child("w:rFonts");
  for (const char* attribute : {"w:ascii", "w:hAnsi"}) {
    const std::string face = common::ascii_lower(fonts.attribute(attribute).value());
    if (face.empty()) continue;
    return is_monospace_face(face);
  }
  return false;
}

DocxStyles::DocxStyles(const pugi::xml_document& styles) {
  std::map<std::string, OwnStyle, std::less<>> own;
  for (pugi::xml_node node : styles.child("w:styles").children("w:style")) {
    const std::string_view type = node.attribute("w:type").value();
    // Other kinds, such as table styles, are not recorded, so a w:basedOn that names one ends the
    // chain there.
    if (type != "paragraph" && type != "character") continue;
    OwnStyle entry;
    const std::string id = node.attribute("w:styleId").value();
    entry.style.name = node.child("w:name").attribute("w:val").value();
    entry.based_on = node.child("w:basedOn").attribute("w:val").value();
    const std::string name = common::ascii_lower(entry.style.name);
    // Title counts as a level 1 heading. The id is tried before the displayed name, as either may
    // be the one that reveals a heading.
    entry.style.heading_level = id == "Title" || name == "title" ? std::optional<std::uint32_t>(1)
                                                                 : extract::heading_level_from_style_name(id);
    if (!entry.style.heading_level) entry.style.heading_level = extract::heading_level_from_style_name(name);
    const pugi::xml_node paragraph = node.child("w:pPr");
    entry.style.numbering = docx_numbering_reference(paragraph);
    entry.style.indent = docx_left_indent(paragraph);
    const pugi::xml_node run = node.child("w:rPr");
    entry.sets_fonts = static_cast<bool>(run.child("w:rFonts"));
    entry.style.monospace = docx_monospace_fonts(run);
    entry.style.quote = std::find(kQuoteStyles.begin(), kQuoteStyles.end(), name) != kQuoteStyles.end();
    entry.style.code = std::find(kCodeStyles.begin(), kCodeStyles.end(), name) != kCodeStyles.end();
    own.emplace(id, std::move(entry));
  }
  for (const auto& [id, first] : own) {
    if (styles_.contains(id)) continue;
    // The chain from this style up to one already resolved, the top, or
    // the point where it comes round again.
    std::vector<const std::pair<const std::string, OwnStyle>*> chain;
    std::set<std::string_view> on_chain;
    // Stops at an unknown or empty base, at a style already resolved, or when an id repeats. If A
    // and B are based on each other and A comes first, the chain is A, B: B is then resolved
    // without a base, and A inherits from B.
    for (auto at = own.find(id); at != own.end() && !styles_.contains(at->first) && on_chain.insert(at->first).second;
         at = own.find(at->second.based_on)) {
      chain.push_back(&*at);
    }
    // Runs from the far end of the chain, so a style's base is already in styles_ when the style
    // itself is resolved. For C based on B based on A, the order is A, B, C.
    for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
      const OwnStyle& entry = (*link)->second;
      DocxStyle style = entry.style;
      if (const auto base = styles_.find(entry.based_on); base != styles_.end()) {
        const DocxStyle& inherited = base->second;
        if (!style.heading_level) style.heading_level = inherited.heading_level;
        // List and level are inherited separately: a style that sets just a level keeps its base's
        // list.
        if (!style.numbering.num_id) style.numbering.num_id = inherited.numbering.num_id;
        if (!style.numbering.level) style.numbering.level = inherited.numbering.level;
        if (!style.indent) style.indent = inherited.indent;
        // A style that sets Arial over a Courier New base stays proportional, since its own fonts
        // take precedence.
        if (!entry.sets_fonts) style.monospace = inherited.monospace;
        // Quote and code accumulate down the chain; a derived style has no way to switch them off.
        style.quote = style.quote || inherited.quote;
        style.code = style.code || inherited.code;
      }
      styles_.emplace((*link)->first, std::move(style));
    }
  }
}

// The pointer refers into the map, so it must not be used after this object is gone.
const DocxStyle* DocxStyles::find(std::string_view id) const {
  const auto found = styles_.find(id);
  return found == styles_.end() ? nullptr : &found->second;
}

}  // namespace tarvo::documents
