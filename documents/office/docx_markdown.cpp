// List paragraphs are told two ways: Word's own numbering (w:numPr, whose
// format the numbering part names) and the literal markers Tarvo's writer
// puts in front of an item ("• ", "3. "), which stay Markdown as they are.

#include "documents/office/docx_markdown.hpp"

#include "common/files/zip.hpp"
#include "common/text/replace_all.hpp"
#include "extract/packages/word_structure.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string_view>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPartLimit = std::size_t{64} << 20;
constexpr std::string_view kBulletMarker = "\u2022 ";

// numId and level to "bullet" or another numFmt value.
using ListFormats = std::map<std::pair<std::string, std::string>, std::string>;

ListFormats list_formats(const pugi::xml_document& numbering) {
  std::map<std::string, pugi::xml_node> abstracts;
  const pugi::xml_node root = numbering.child("w:numbering");
  for (pugi::xml_node abstract : root.children("w:abstractNum")) {
    abstracts[abstract.attribute("w:abstractNumId").value()] = abstract;
  }
  ListFormats formats;
  for (pugi::xml_node num : root.children("w:num")) {
    const auto found = abstracts.find(num.child("w:abstractNumId").attribute("w:val").value());
    if (found == abstracts.end()) continue;
    for (pugi::xml_node level : found->second.children("w:lvl")) {
      formats[{num.attribute("w:numId").value(), level.attribute("w:ilvl").value()}] =
          level.child("w:numFmt").attribute("w:val").value();
    }
  }
  return formats;
}

std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\t' || c == '\r') c = ' ';
  return text;
}

class MarkdownFromDocx {
 public:
  explicit MarkdownFromDocx(ListFormats formats) : formats_(std::move(formats)) {}

  void body(pugi::xml_node node) {
    for (pugi::xml_node child : node.children()) {
      const std::string_view name = child.name();
      if (name == "w:p") paragraph(child);
      if (name == "w:tbl") table(child);
      if (name == "w:sdt") body(child.child("w:sdtContent"));
    }
  }

  std::string take() && {
    while (out_.ends_with("\n\n")) out_.pop_back();
    return std::move(out_);
  }

 private:
  void paragraph(pugi::xml_node p) {
    std::string text = one_line(extract::docx_paragraph_text(p));
    if (text.find_first_not_of(' ') == std::string::npos) return;
    const pugi::xml_node properties = p.child("w:pPr");
    const std::string style = properties.child("w:pStyle").attribute("w:val").value();
    std::string prefix;
    char kind = 0;  // '-' or '1' for a list item
    if (style == "Title") {
      prefix = "# ";
    } else if (auto level = extract::heading_level_from_style_name(style)) {
      prefix = std::string(std::min<std::uint32_t>(*level, 6), '#') + " ";
    } else if (pugi::xml_node numbering = properties.child("w:numPr")) {
      const std::string level = numbering.child("w:ilvl").attribute("w:val").value();
      const auto format =
          formats_.find({numbering.child("w:numId").attribute("w:val").value(), level.empty() ? "0" : level});
      const int depth = level.empty() ? 0 : std::atoi(level.c_str());
      const bool bullet = format == formats_.end() || format->second == "bullet" || format->second == "none";
      prefix = std::string(static_cast<std::size_t>(std::max(depth, 0)) * 2, ' ') + (bullet ? "- " : "1. ");
      kind = bullet ? '-' : '1';
    } else if (text.starts_with(kBulletMarker)) {
      text = "- " + text.substr(kBulletMarker.size());
      kind = '-';
    } else if (starts_numbered(text)) {
      kind = '1';
    }
    // items of one list follow each other; every other block, and a list of
    // another kind, stands apart
    if (list_kind_ != 0 && kind != list_kind_) out_ += "\n";
    out_ += prefix + text + "\n";
    if (kind == 0) out_ += "\n";
    list_kind_ = kind;
  }

  static bool starts_numbered(std::string_view text) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    return digits > 0 && text.substr(digits).starts_with(". ");
  }

  void table(pugi::xml_node tbl) {
    if (list_kind_ != 0) out_ += "\n";
    list_kind_ = 0;
    bool first = true;
    for (pugi::xml_node row : tbl.children("w:tr")) {
      std::vector<std::string> cells;
      for (pugi::xml_node cell : row.children("w:tc")) {
        std::string text;
        for (pugi::xml_node p : cell.children("w:p")) {
          const std::string part = one_line(extract::docx_paragraph_text(p));
          if (!part.empty()) text += (text.empty() ? "" : " ") + part;
        }
        cells.push_back(common::replace_all(std::move(text), "|", "\\|"));
      }
      std::string line = "|";
      for (const std::string& cell : cells) line += " " + cell + " |";
      out_ += line + "\n";
      if (first) {
        std::string rule = "|";
        for (std::size_t i = 0; i < cells.size(); ++i) rule += " --- |";
        out_ += rule + "\n";
        first = false;
      }
    }
    out_ += "\n";
  }

  ListFormats formats_;
  std::string out_;
  char list_kind_ = 0;
};

tl::expected<std::string, std::string> read_part(const common::ZipArchive& package, std::string_view name) {
  const auto index = package.find(name);
  if (!index) return std::string();
  auto bytes = package.read_entry(*index, kPartLimit);
  if (!bytes) return tl::unexpected(bytes.error().message);
  return std::move(*bytes);
}

}  // namespace

tl::expected<std::string, std::string> docx_markdown(const fs::path& docx) {
  auto package = common::ZipArchive::open_file(docx);
  if (!package) return tl::unexpected("invalid Word document: " + package.error().message);
  auto document_xml = read_part(*package, "word/document.xml");
  if (!document_xml) return tl::unexpected(document_xml.error());
  if (document_xml->empty()) return tl::unexpected(std::string("invalid Word document: no word/document.xml"));
  auto numbering_xml = read_part(*package, "word/numbering.xml");
  if (!numbering_xml) return tl::unexpected(numbering_xml.error());
  pugi::xml_document document;
  if (auto parsed = document.load_buffer(document_xml->data(), document_xml->size()); !parsed) {
    return tl::unexpected(std::string("invalid Word document XML: ") + parsed.description());
  }
  pugi::xml_document numbering;
  (void)numbering.load_buffer(numbering_xml->data(), numbering_xml->size());
  MarkdownFromDocx walk(list_formats(numbering));
  walk.body(document.child("w:document").child("w:body"));
  return std::move(walk).take();
}

}  // namespace tarvo::assistant
