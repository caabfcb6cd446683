// List paragraphs are told two ways: Word's own numbering (w:numPr, whose
// format the numbering part names, its level the depth) and the literal
// markers Tarvo's writer puts in front of an item ("• ", "3. "), whose
// indent is the depth. Emphasis is read run by run; spaces at a run's edges
// go outside its markers, where CommonMark still sees them as emphasis.

#include "documents/office/docx_markdown.hpp"

#include "common/files/zip.hpp"
#include "common/text/replace_all.hpp"
#include "extract/packages/word_structure.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPartLimit = std::size_t{64} << 20;
constexpr std::string_view kBulletMarker = "\u2022 ";
// Twips of indent per list level, as Word and Tarvo's writer step them.
constexpr long kIndentPerLevel = 720;
constexpr int kDeepestLevel = 8;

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

bool switched_on(pugi::xml_node toggle) {
  if (!toggle) return false;
  const pugi::xml_attribute value = toggle.attribute("w:val");
  if (!value) return true;
  const std::string_view text = value.value();
  return text != "0" && text != "false" && text != "off";
}

struct Piece {
  std::string text;
  bool bold = false;
  bool italic = false;
};

class ParagraphRuns {
 public:
  std::vector<Piece> read(pugi::xml_node paragraph) {
    pieces_.clear();
    walk(paragraph);
    return std::move(pieces_);
  }

 private:
  // Into hyperlinks, insertions, fields and content controls; not into
  // paragraph properties, deletions or paragraphs nested in a text box.
  void walk(pugi::xml_node node) {
    for (pugi::xml_node child : node.children()) {
      const std::string_view name = child.name();
      if (name == "w:pPr" || name == "w:p" || name == "w:del" || name == "w:moveFrom") continue;
      if (name == "w:r") {
        run(child);
      } else {
        walk(child);
      }
    }
  }

  void run(pugi::xml_node r) {
    const pugi::xml_node properties = r.child("w:rPr");
    const std::string_view style = properties.child("w:rStyle").attribute("w:val").value();
    const bool bold = switched_on(properties.child("w:b")) || style == "Strong";
    const bool italic = switched_on(properties.child("w:i")) || style == "Emphasis";
    std::string text;
    for (pugi::xml_node child : r.children()) {
      const std::string_view name = child.name();
      if (name == "w:t") text += child.text().get();
      if (name == "w:tab" || name == "w:br" || name == "w:cr") text += ' ';
    }
    if (text.empty()) return;
    if (!pieces_.empty() && pieces_.back().bold == bold && pieces_.back().italic == italic) {
      pieces_.back().text += text;
    } else {
      pieces_.push_back({std::move(text), bold, italic});
    }
  }

  std::vector<Piece> pieces_;
};

std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\t' || c == '\r') c = ' ';
  return text;
}

std::string joined(const std::vector<Piece>& pieces, bool emphasis) {
  std::string out;
  for (const Piece& piece : pieces) {
    const std::string text = one_line(piece.text);
    const std::string_view marker = !emphasis                      ? ""
                                    : piece.bold && piece.italic ? "***"
                                    : piece.bold                 ? "**"
                                    : piece.italic               ? "*"
                                                                 : "";
    const std::size_t first = text.find_first_not_of(' ');
    if (marker.empty() || first == std::string::npos) {
      out += text;
      continue;
    }
    const std::size_t last = text.find_last_not_of(' ');
    out += text.substr(0, first);
    out.append(marker).append(text, first, last - first + 1).append(marker);
    out += text.substr(last + 1);
  }
  return out;
}

long indent_twips(pugi::xml_node properties) {
  const pugi::xml_node indent = properties.child("w:ind");
  const char* left = indent.attribute("w:left") ? indent.attribute("w:left").value() : indent.attribute("w:start").value();
  return std::strtol(left, nullptr, 10);
}

class BodyWalk {
 public:
  BodyWalk(ListFormats formats, bool markdown) : formats_(std::move(formats)), markdown_(markdown) {}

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
    const pugi::xml_node properties = p.child("w:pPr");
    const std::string style = properties.child("w:pStyle").attribute("w:val").value();
    std::optional<std::uint32_t> heading;
    if (style == "Title") heading = 1;
    if (!heading) heading = extract::heading_level_from_style_name(style);
    // a heading's weight is its style's, not emphasis to repeat
    std::string text = joined(runs_.read(p), markdown_ && !heading);
    if (text.find_first_not_of(' ') == std::string::npos) return;
    std::string prefix;
    char kind = 0;  // '-' or '1' for a list item
    int depth = 0;
    if (heading) {
      if (markdown_) prefix = std::string(std::min<std::uint32_t>(*heading, 6), '#') + " ";
    } else if (pugi::xml_node numbering = properties.child("w:numPr")) {
      const std::string level = numbering.child("w:ilvl").attribute("w:val").value();
      const std::string num = numbering.child("w:numId").attribute("w:val").value();
      const auto format = formats_.find({num, level.empty() ? "0" : level});
      depth = std::clamp(level.empty() ? 0 : std::atoi(level.c_str()), 0, kDeepestLevel);
      const bool bullet = format == formats_.end() || format->second == "bullet" || format->second == "none";
      kind = bullet ? '-' : '1';
      prefix = bullet ? (markdown_ ? "- " : std::string(kBulletMarker)) : fmt_number(num, depth);
    } else if (text.starts_with(kBulletMarker) || starts_numbered(text)) {
      kind = text.starts_with(kBulletMarker) ? '-' : '1';
      if (kind == '-' && markdown_) text = "- " + text.substr(kBulletMarker.size());
      depth = static_cast<int>(std::clamp((indent_twips(properties) + kIndentPerLevel / 2) / kIndentPerLevel, 0L,
                                          static_cast<long>(kDeepestLevel)));
    }
    // CommonMark nests an item under its parent's text, which starts after
    // the parent's marker: four columns a level reach past "- " and "10. "
    // alike and stay short of an indented code block
    if (kind != 0) prefix = std::string(static_cast<std::size_t>(depth) * 4, ' ') + prefix;
    // items of one list follow each other; every other block, and a list of
    // another kind, stands apart
    if (markdown_ && list_kind_ != 0 && kind != list_kind_ && (kind == 0 || depth == 0)) out_ += "\n";
    out_ += prefix + text + "\n";
    if (kind == 0 && markdown_) out_ += "\n";
    if (kind == 0 || depth == 0) list_kind_ = kind;
    if (kind == 0) counters_.clear();
  }

  // Word's numbers counted per list and level; a shallower item restarts
  // the levels below it.
  std::string fmt_number(const std::string& num, int depth) {
    auto& levels = counters_[num];
    levels.resize(static_cast<std::size_t>(kDeepestLevel) + 1, 0);
    ++levels[static_cast<std::size_t>(depth)];
    std::fill(levels.begin() + depth + 1, levels.end(), 0);
    return std::to_string(levels[static_cast<std::size_t>(depth)]) + ". ";
  }

  static bool starts_numbered(std::string_view text) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    return digits > 0 && text.substr(digits).starts_with(". ");
  }

  void table(pugi::xml_node tbl) {
    if (list_kind_ != 0 && markdown_) out_ += "\n";
    list_kind_ = 0;
    counters_.clear();
    bool first = true;
    for (pugi::xml_node row : tbl.children("w:tr")) {
      std::vector<std::string> cells;
      for (pugi::xml_node cell : row.children("w:tc")) {
        std::string text;
        for (pugi::xml_node p : cell.children("w:p")) {
          // a header row's weight is the table's styling, which Markdown's
          // header row shows already
          const std::string part = joined(runs_.read(p), markdown_ && !first);
          if (!part.empty()) text += (text.empty() ? "" : " ") + part;
        }
        cells.push_back(markdown_ ? common::replace_all(std::move(text), "|", "\\|") : std::move(text));
      }
      if (!markdown_) {
        std::string line;
        for (std::size_t i = 0; i < cells.size(); ++i) line += (i == 0 ? "" : "\t") + cells[i];
        out_ += line + "\n";
        continue;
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
    if (markdown_) out_ += "\n";
  }

  ListFormats formats_;
  bool markdown_;
  ParagraphRuns runs_;
  std::string out_;
  char list_kind_ = 0;
  std::map<std::string, std::vector<int>> counters_;
};

tl::expected<std::string, std::string> read_part(const common::ZipArchive& package, std::string_view name) {
  const auto index = package.find(name);
  if (!index) return std::string();
  auto bytes = package.read_entry(*index, kPartLimit);
  if (!bytes) return tl::unexpected(bytes.error().message);
  return std::move(*bytes);
}

tl::expected<std::string, std::string> docx_body(const fs::path& docx, bool markdown) {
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
  BodyWalk walk(list_formats(numbering), markdown);
  walk.body(document.child("w:document").child("w:body"));
  return std::move(walk).take();
}

}  // namespace

tl::expected<std::string, std::string> docx_markdown(const fs::path& docx) { return docx_body(docx, true); }

tl::expected<std::string, std::string> docx_plain_text(const fs::path& docx) { return docx_body(docx, false); }

}  // namespace tarvo::documents
