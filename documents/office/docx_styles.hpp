#pragma once

// The paragraph and character styles of a Word document (word/styles.xml)
// as its conversion to Markdown and text reads them: what a style makes of
// a paragraph (a heading, a list item, a quote, code) once what it inherits
// through w:basedOn is taken in, the way Word applies it.

#include <pugixml.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::documents {

// A w:numPr: the list a paragraph belongs to and its level there, each
// possibly left to the style.
struct DocxNumberingReference {
  std::optional<std::string> num_id;
  std::optional<int> level;
};

DocxNumberingReference docx_numbering_reference(pugi::xml_node properties);

// The left indent a w:pPr or w:lvl sets, in twips.
std::optional<long> docx_left_indent(pugi::xml_node properties);

// Whether a w:rPr's fonts are fixed-width ones (Courier New, Consolas, any
// "Mono" or "Code" face), as code is set.
bool docx_monospace_fonts(pugi::xml_node run_properties);

struct DocxStyle {
  std::string name;  // the name Word shows: "List Bullet 2"
  std::optional<std::uint32_t> heading_level;
  DocxNumberingReference numbering;
  std::optional<long> indent;
  bool monospace = false;
  bool quote = false;  // "Quote", "Intense Quote", or a style based on one
  bool code = false;   // a style named for code: "Code", "HTML Preformatted", "Verbatim Char"
};

class DocxStyles {
 public:
  DocxStyles() = default;
  explicit DocxStyles(const pugi::xml_document& styles);

  // The style with this w:styleId as it applies, or nullptr.
  const DocxStyle* find(std::string_view id) const;

 private:
  std::map<std::string, DocxStyle, std::less<>> styles_;
};

}  // namespace tarvo::documents
