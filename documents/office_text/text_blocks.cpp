// Blocks are cut from the pull reader's tokens: a paragraph's runs collect
// until its end or an empty separator element; a paragraph nested in another
// (a text box) is finished first, and the outer one's text on both sides of
// it stays in one block.

#include "documents/office_text/text_blocks.hpp"

#include "common/xml_pull.hpp"

#include <limits>

namespace tarvo::documents {
namespace {

// Names are compared with their literal prefix: "a" is the usual DrawingML prefix in slides, "w"
// the WordprocessingML one in documents.
bool is_paragraph(std::string_view name) { return name == "a:p" || name == "w:p"; }
bool is_text_element(std::string_view name) { return name == "a:t" || name == "w:t"; }
// A separator is stored in no run, so the text on either side of a break, tab or field mark lands
// in different blocks.
bool is_separator(std::string_view name) {
  return name == "a:br" || name == "w:br" || name == "w:cr" || name == "w:tab" || name == "w:fldChar";
}

// Matches the start of the pull reader's messages, so this list has to follow their wording. A
// message that no longer matches would be reported as invalid XML instead.
bool is_reference_failure(std::string_view message) {
  return message.starts_with("unknown entity") || message.starts_with("invalid character reference") ||
         message.starts_with("unterminated entity reference");
}

}  // namespace

std::string TextBlock::text() const {
  std::string out;
  for (const TextRun& run : runs) out += run.text;
  return out;
}

bool is_office_text_part(std::string_view format, std::string_view name) {
  if (!name.ends_with(".xml")) return false;
  if (format == "docx") {
    return name == "word/document.xml" || name.starts_with("word/header") || name.starts_with("word/footer") ||
           name.starts_with("word/footnotes") || name.starts_with("word/endnotes");
  }
  if (format == "pptx") return name.starts_with("ppt/slides/slide") || name.starts_with("ppt/notesSlides/notesSlide");
  return false;
}

// Tuples compare left to right and false sorts before true, so the body and slides come first and
// numbers compare as numbers: slide2.xml gives (false, 2) and precedes slide10.xml with (false,
// 10). The key holds a view of the name, whose storage must outlive it.
OfficePartOrderKey office_part_order_key(std::string_view name) {
  const bool other = !(name == "word/document.xml" || name.starts_with("ppt/slides/"));
  const std::size_t slash = name.rfind('/');
  const std::string_view segment = slash == std::string_view::npos ? name : name.substr(slash + 1);
  std::uint64_t number = 0;
  bool fits = true;
  for (char c : segment) {
    if (c < '0' || c > '9') continue;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests whether number * 10 + digit would pass the 64-bit maximum before computing it. Once
    // false, fits stays false and the key uses 0, leaving the name to decide.
    if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) fits = false;
    if (fits) number = number * 10 + digit;
  }
  return {other, fits ? number : 0, name};
}

tl::expected<std::vector<TextBlock>, std::string> read_text_blocks(std::string_view xml) {
  common::XmlPullReader reader(xml);
  // A stack with one run list per paragraph still open; the innermost is at the back and receives
  // the text.
  std::vector<std::vector<TextRun>> open;
  std::vector<TextBlock> blocks;
  bool in_text = false;
  bool pending_start = false;
  std::size_t raw_start = 0;
  for (;;) {
    auto token = reader.next();
    if (!token) {
      // The reader checks references as it reads text; inside a text element
      // a reference it cannot decode is this format's own failure.
      if (in_text && is_reference_failure(token.error().message))
        return tl::unexpected(std::string("Unsupported text encoding in Office XML"));
      return tl::unexpected("Invalid Office XML: " + token.error().message);
    }
    if (pending_start) {
      // The start tag ends where the next token begins.
      raw_start = token->offset;
      pending_start = false;
    }
    switch (token->kind) {
      case common::XmlTokenKind::End: return blocks;
      case common::XmlTokenKind::CData:
        return tl::unexpected(std::string("CDATA text is not supported for exact template editing"));
      case common::XmlTokenKind::DocType: return tl::unexpected(std::string("DTD declarations are not supported"));
      case common::XmlTokenKind::StartTag:
        // Tags inside a text element change nothing, and the paragraph end below is ignored there
        // too, which keeps the stack balanced.
        if (in_text) break;
        if (is_paragraph(token->name)) {
          open.emplace_back();
        } else if (is_text_element(token->name) && !open.empty()) {
          in_text = true;
          pending_start = true;
        }
        break;
      case common::XmlTokenKind::EndTag:
        if (is_text_element(token->name) && in_text) {
          // If raw content a&amp;b starts at byte 5, the run holds the text a&b with the range 5
          // to 12.
          const std::string_view raw = xml.substr(raw_start, token->offset - raw_start);
          auto decoded = common::decode_xml_entities(raw);
          if (!decoded) return tl::unexpected(std::string("Unsupported text encoding in Office XML"));
          open.back().push_back(TextRun{std::move(*decoded), raw_start, token->offset});
          in_text = false;
        } else if (is_paragraph(token->name) && !in_text && !open.empty()) {
          // A paragraph end adds a block even when it has no runs.
          blocks.push_back(TextBlock{std::move(open.back())});
          open.pop_back();
        }
        break;
      case common::XmlTokenKind::EmptyTag:
        // Without the check for runs, a w:tab that defines a tab stop in the paragraph properties,
        // ahead of the text, would produce an empty block.
        if (!in_text && is_separator(token->name) && !open.empty() && !open.back().empty()) {
          blocks.push_back(TextBlock{std::move(open.back())});
          // A moved-from vector has no guaranteed content, so it is cleared before collecting the
          // text after the separator.
          open.back().clear();
        }
        break;
      default: break;
    }
  }
}

}  // namespace tarvo::documents
