// The body is read in one pass in document order by an iterative walk, so a
// body nested a million deep (content controls, hyperlinks, tables in
// cells) costs heap and time in proportion to its size, never the call
// stack. List items are told two ways: Word's numbering (w:numPr on the
// paragraph or its style), counted as Word counts it, and the literal
// markers Tarvo's writer puts in front of an item ("• ", "3. "). Either
// way an item's depth is where its indent stands among the open items'
// indents, which is what the reader sees. Run text is escaped wherever
// CommonMark would read it as markup, so it shows as written.

#include "documents/office/docx_markdown.hpp"

#include "common/files/zip.hpp"
#include "common/text/replace_all.hpp"
#include "common/text/unicode.hpp"
#include "documents/office/docx_numbering.hpp"
#include "documents/office/docx_parts.hpp"
#include "documents/office/docx_styles.hpp"
#include "documents/writers/markdown_literal.hpp"
#include "extract/packages/word_structure.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPartLimit = std::size_t{64} << 20;
constexpr std::string_view kBulletMarker = "\u2022 ";
// Twips of indent per level of an item with a typed marker, as Word and
// Tarvo's writer step them; indents closer than the tolerance are one level.
constexpr long kIndentPerLevel = 720;
constexpr long kIndentTolerance = 180;
constexpr int kDeepestLevel = 8;
// Word tables hold at most 63 columns: the empty columns of spans and gaps
// fill a row up to there and no further.
constexpr long kWidestSpan = 63;

// Calls `enter` for every element below `top` in document order, descends
// into those it answers true for and calls `leave` once their content is
// done.
template <typename Enter, typename Leave>
void walk_elements(pugi::xml_node top, Enter&& enter, Leave&& leave) {
  pugi::xml_node node = top.first_child();
  while (node) {
    const bool descend = node.type() == pugi::node_element && enter(node);
    if (descend && node.first_child()) {
      node = node.first_child();
      continue;
    }
    if (descend) leave(node);
    while (!node.next_sibling()) {
      node = node.parent();
      if (!node || node == top) return;
      leave(node);
    }
    node = node.next_sibling();
  }
}

// Properties, deleted text and the fallback of alternate content: nothing
// of them is shown as text.
bool unshown(std::string_view name) {
  return name.ends_with("Pr") || name.ends_with("PrEx") || name == "w:tblGrid" || name == "w:del" ||
         name == "w:moveFrom" || name == "mc:Fallback";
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
  bool line_break = false;
  bool bold = false;
  bool italic = false;
  bool code = false;
  std::string link;
  // The label of the note the piece refers to ("1", "e1", "c1"), shown as
  // "[^1]" in Markdown and "[1]" in text; empty for text.
  std::string note;
};

struct Package {
  DocxStyles styles;
  DocxNumbering numbering;
  std::map<std::string, std::string, std::less<>> targets;  // relationship id to target
  // The labels of the notes referred to, in the order of their first
  // reference: their text follows the body.
  std::vector<std::string> notes;
  std::set<std::string, std::less<>> noted;
};

// The prefixes of the note labels: a footnote's is its id alone.
constexpr std::string_view kEndnoteLabel = "e";
constexpr std::string_view kCommentLabel = "c";

struct ParagraphRead {
  std::vector<Piece> pieces;
  bool any_text = false;
  bool all_code = true;  // every run with visible text is set in a fixed-width face
  std::optional<std::string> first_run;  // the text of the first run that holds any
};

std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

std::string link_target(const Package& package, pugi::xml_node hyperlink) {
  std::string target;
  if (const auto found = package.targets.find(hyperlink.attribute("r:id").value()); found != package.targets.end()) {
    target = found->second;
  }
  if (const std::string_view anchor = hyperlink.attribute("w:anchor").value(); !anchor.empty()) {
    target.append("#").append(anchor);
  }
  return target;
}

void add_piece(ParagraphRead& read, Piece piece) {
  if (!piece.line_break) {
    if (piece.text.empty()) return;
    if (piece.text.find_first_not_of(" \t") != std::string::npos) {
      read.any_text = true;
      read.all_code = read.all_code && piece.code;
    }
    Piece* last = read.pieces.empty() ? nullptr : &read.pieces.back();
    if (last && !last->line_break && last->bold == piece.bold && last->italic == piece.italic &&
        last->code == piece.code && last->link == piece.link && last->note.empty() && piece.note.empty()) {
      last->text += piece.text;
      return;
    }
  }
  read.pieces.push_back(std::move(piece));
}

void add_run(ParagraphRead& read, Package& package, pugi::xml_node r, const std::string& link,
             bool monospace_paragraph) {
  const pugi::xml_node properties = r.child("w:rPr");
  // hidden text is not on the page
  if (switched_on(properties.child("w:vanish"))) return;
  const std::string_view style_id = properties.child("w:rStyle").attribute("w:val").value();
  const DocxStyle* style = package.styles.find(style_id);
  const auto named = [&](std::string_view name) { return style_id == name || (style && style->name == name); };
  Piece format{.text = {},
               .line_break = false,
               .bold = switched_on(properties.child("w:b")) || named("Strong"),
               .italic = switched_on(properties.child("w:i")) || named("Emphasis"),
               .code = properties.child("w:rFonts") ? docx_monospace_fonts(properties)
                       : style                      ? style->monospace || style->code
                                                    : monospace_paragraph,
               .link = link,
               .note = {}};
  std::string run_text;
  for (pugi::xml_node child : r.children()) {
    const std::string_view name = child.name();
    Piece piece = format;
    if (name == "w:t") {
      piece.text = one_line(child.text().get());
    } else if (name == "w:tab") {
      piece.text = "\t";
    } else if (name == "w:noBreakHyphen") {
      piece.text = "-";
    } else if (name == "w:br" || name == "w:cr") {
      piece.line_break = true;
    } else if (name == "w:footnoteReference" || name == "w:endnoteReference" || name == "w:commentReference") {
      const std::string_view kind = name == "w:footnoteReference" ? "" : name == "w:endnoteReference" ? kEndnoteLabel : kCommentLabel;
      piece.note = std::string(kind) + child.attribute("w:id").value();
      piece.text = "[" + piece.note + "]";
      piece.bold = piece.italic = piece.code = false;
      if (package.noted.insert(piece.note).second) package.notes.push_back(piece.note);
    } else {
      continue;
    }
    run_text += piece.text;
    add_piece(read, std::move(piece));
  }
  if (!read.first_run && !run_text.empty()) read.first_run = std::move(run_text);
}

// Into hyperlinks, insertions, fields and content controls; not into
// paragraph properties, deletions or paragraphs nested in a text box.
ParagraphRead read_paragraph(pugi::xml_node p, Package& package, bool monospace_paragraph) {
  ParagraphRead read;
  std::vector<pugi::xml_node> links;
  walk_elements(
      p,
      [&](pugi::xml_node node) {
        const std::string_view name = node.name();
        if (unshown(name) || name == "w:p") return false;
        if (name == "w:r") {
          add_run(read, package, node, links.empty() ? std::string() : link_target(package, links.back()),
                  monospace_paragraph);
          return false;
        }
        if (name == "w:hyperlink") links.push_back(node);
        return true;
      },
      [&](pugi::xml_node node) {
        if (std::string_view(node.name()) == "w:hyperlink") links.pop_back();
      });
  return read;
}

// Removes the first `count` bytes of text (a typed list marker).
void drop_leading_text(std::vector<Piece>& pieces, std::size_t count) {
  auto piece = pieces.begin();
  while (count > 0 && piece != pieces.end() && !piece->line_break) {
    const std::size_t taken = std::min(count, piece->text.size());
    piece->text.erase(0, taken);
    count -= taken;
    piece = piece->text.empty() ? pieces.erase(piece) : piece + 1;
  }
}

std::string code_span(std::string_view text, bool in_table) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (const char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  const std::string fence(longest + 1, '`');
  // a span that begins or ends with a backtick, or with spaces at both
  // ends, keeps them only inside one more space
  const bool padded = text.front() == '`' || text.back() == '`' || (text.front() == ' ' && text.back() == ' ');
  const std::string body = in_table ? common::replace_all(std::string(text), "|", "\\|") : std::string(text);
  return fence + (padded ? " " : "") + body + (padded ? " " : "") + fence;
}

std::string destination(std::string_view url) {
  std::string out;
  for (const char c : url) {
    if (c == ' ') {
      out += "%20";
    } else if (c == '(' || c == ')' || c == '<' || c == '>' || c == '\\') {
      out.append("\\").push_back(c);
    } else if (static_cast<unsigned char>(c) >= 0x20) {
      out += c;
    }
  }
  return out;
}

void trim_end(std::string& line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
}

// One piece of a Markdown line. A line's leading white space is dropped
// (four spaces would make code of it) and spaces at a piece's edges go
// outside its emphasis, where CommonMark still sees the emphasis.
std::string markdown_piece(const Piece& piece, bool emphasis, bool in_table, bool& line_start, bool block_start) {
  if (!piece.note.empty()) {
    line_start = false;
    return "[^" + piece.note + "]";
  }
  std::string text = piece.code ? piece.text : common::replace_all(piece.text, "\t", " ");
  if (line_start) {
    text.erase(0, text.find_first_not_of(" \t"));
    if (text.empty()) return {};
  }
  const bool at_start = line_start && block_start;
  line_start = false;
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return text;
  const std::size_t last = text.find_last_not_of(' ');
  std::string_view core = std::string_view(text).substr(first, last - first + 1);
  std::string_view marker = !emphasis                      ? ""
                            : piece.bold && piece.italic ? "***"
                            : piece.bold                 ? "**"
                            : piece.italic               ? "*"
                                                         : "";
  if (piece.code) return text.substr(0, first) + code_span(core, in_table) + text.substr(last + 1);
  // CommonMark sees no emphasis whose marker stands between punctuation and
  // a letter ("**Note:**text"), so the punctuation at its edges goes
  // outside it
  const auto edge = [](char c) { return c == ' ' || std::ispunct(static_cast<unsigned char>(c)); };
  std::size_t lead = 0;
  std::size_t trail = core.size();
  if (!marker.empty()) {
    while (lead < core.size() && edge(core[lead])) ++lead;
    while (trail > lead && edge(core[trail - 1])) --trail;
    if (lead == trail) marker = "";
  }
  if (marker.empty()) lead = 0, trail = core.size();
  std::string body = markdown_escaped(core.substr(0, lead), at_start) + std::string(marker) +
                     markdown_escaped(core.substr(lead, trail - lead), at_start && lead == 0 && marker.empty()) +
                     std::string(marker) + markdown_escaped(core.substr(trail), false);
  return text.substr(0, first) + body + text.substr(last + 1);
}

// The pieces as lines, split at each break, each line's pieces grouped by
// the link they lie in: `render` gives a piece's text (and clears the
// line-start flag it is given once text stands on the line), `wrap` a
// link's text with its address.
template <typename Render, typename Wrap>
std::vector<std::string> rendered_lines(const std::vector<Piece>& pieces, Render&& render, Wrap&& wrap) {
  std::vector<std::string> lines(1);
  bool line_start = true;
  std::string link;
  std::string linked;
  const auto close_link = [&] {
    if (!link.empty()) lines.back() += wrap(linked, link);
    link.clear();
    linked.clear();
  };
  for (const Piece& piece : pieces) {
    if (piece.line_break) {
      close_link();
      lines.emplace_back();
      line_start = true;
      continue;
    }
    if (piece.link != link) {
      close_link();
      link = piece.link;
    }
    (link.empty() ? lines.back() : linked) += render(piece, line_start, link.empty());
  }
  close_link();
  return lines;
}

// The paragraph's lines as Markdown; links as [text](address).
std::vector<std::string> markdown_lines(const std::vector<Piece>& pieces, bool emphasis, bool in_table) {
  std::vector<std::string> lines = rendered_lines(
      pieces,
      [&](const Piece& piece, bool& line_start, bool unlinked) {
        return markdown_piece(piece, emphasis, in_table, line_start, unlinked && !in_table);
      },
      [](const std::string& text, const std::string& link) {
        return text.empty() ? std::string() : "[" + text + "](" + destination(link) + ")";
      });
  for (std::string& line : lines) trim_end(line);
  return lines;
}

// The paragraph's lines as plain text; a link's address follows its text
// unless the text is the address or the link leads within the document.
std::vector<std::string> text_lines(const std::vector<Piece>& pieces, bool addresses) {
  return rendered_lines(
      pieces, [](const Piece& piece, bool&, bool) { return piece.text; },
      [&](const std::string& text, const std::string& link) {
        const bool shown = addresses && !link.starts_with('#') && !text.empty() && text != link;
        return shown ? text + " (" + link + ")" : text;
      });
}

// Lines without the empty ones a break at either end of a paragraph leaves.
std::vector<std::string> inner_lines(std::vector<std::string> lines) {
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  while (!lines.empty() && lines.front().empty()) lines.erase(lines.begin());
  return lines;
}

std::string joined(const std::vector<std::string>& lines, std::string_view separator) {
  std::string out;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    if (!out.empty()) out += separator;
    out += line;
  }
  return out;
}

bool starts_numbered(std::string_view text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  return digits > 0 && digits <= 9 && text.substr(digits).starts_with(". ");
}

long span_attribute(pugi::xml_node node) {
  return std::clamp(std::strtol(node.attribute("w:val").value(), nullptr, 10), 0L, kWidestSpan);
}

enum class Block { kNone, kParagraph, kHeading, kQuote, kList, kCode, kTable };

struct ListItem {
  bool ordered = false;
  std::string marker;  // Markdown's: "- ", "3. "
  std::string label;   // the plain text's: "\u2022 ", "3. ", "b) "; empty when typed in the text
  long indent = 0;
};

class BodyWalk {
 public:
  BodyWalk(Package& package, bool markdown) : package_(package), markdown_(markdown) {}

  // The body, then the text boxes its paragraphs hold, each box's own boxes
  // after it: one after another, never one inside another's call.
  void walk(pugi::xml_node body) {
    walk_elements(body, [this](pugi::xml_node node) { return enter(node); }, [this](pugi::xml_node node) { leave(node); });
    while (!boxes_.empty()) {
      const pugi::xml_node box = boxes_.front();
      boxes_.pop_front();
      walk_elements(box, [this](pugi::xml_node node) { return enter(node); }, [this](pugi::xml_node node) { leave(node); });
    }
  }

  std::string take() && {
    flush_code();
    while (out_.ends_with("\n\n")) out_.pop_back();
    return std::move(out_);
  }

 private:
  // A table's cells are gathered while the outermost table is open; the
  // text of a table nested in a cell is part of that cell's text.
  struct Table {
    std::vector<std::vector<std::string>> rows;
    pugi::xml_node row_node;
    std::vector<std::string> row;
    long after = 0;
    pugi::xml_node cell_node;
    std::vector<std::string> cell;
    long span = 1;
    bool continued = false;
  };

  bool enter(pugi::xml_node node) {
    const std::string_view name = node.name();
    if (unshown(name)) return false;
    if (name == "w:p") {
      paragraph(node);
      return false;
    }
    if (name == "w:tbl" && tables_++ == 0) table_ = Table{};
    if (tables_ == 1 && name == "w:tr" && !table_.row_node) {
      const pugi::xml_node properties = node.child("w:trPr");
      table_.row_node = node;
      table_.row.clear();
      pad_row(span_attribute(properties.child("w:gridBefore")));
      table_.after = span_attribute(properties.child("w:gridAfter"));
    }
    if (tables_ == 1 && name == "w:tc" && table_.row_node && !table_.cell_node) {
      const pugi::xml_node properties = node.child("w:tcPr");
      table_.cell_node = node;
      table_.cell.clear();
      const pugi::xml_node span = properties.child("w:gridSpan");
      table_.span = span ? std::max(1L, span_attribute(span)) : 1;
      const pugi::xml_node merge = properties.child("w:vMerge");
      table_.continued = merge && std::string_view(merge.attribute("w:val").value()) != "restart";
    }
    return true;
  }

  void leave(pugi::xml_node node) {
    if (node == table_.cell_node) {
      // a merged cell shows its text once, in its first row, across all
      // the columns it spans
      table_.row.push_back(table_.continued ? std::string() : joined(table_.cell, markdown_ ? "<br>" : "\n"));
      pad_row(table_.span - 1);
      table_.cell_node = pugi::xml_node();
    } else if (node == table_.row_node) {
      pad_row(table_.after);
      table_.rows.push_back(std::move(table_.row));
      table_.row.clear();
      table_.row_node = pugi::xml_node();
    } else if (std::string_view(node.name()) == "w:tbl" && tables_ > 0 && --tables_ == 0) {
      emit_table();
    }
  }

  void pad_row(long columns) {
    const long room = kWidestSpan - static_cast<long>(table_.row.size());
    table_.row.resize(table_.row.size() + static_cast<std::size_t>(std::clamp(columns, 0L, std::max(room, 0L))));
  }

  void paragraph(pugi::xml_node p) {
    queue_text_boxes(p);
    const pugi::xml_node properties = p.child("w:pPr");
    const std::string style_id = properties.child("w:pStyle").attribute("w:val").value();
    const DocxStyle* style = package_.styles.find(style_id);
    ParagraphRead read = read_paragraph(p, package_, style && style->monospace);
    // a numbered paragraph counts whether or not it holds text, as in Word
    std::optional<ListItem> item = numbered_item(properties, style, style_id);
    if (tables_ > 0) {
      cell_paragraph(read, item);
      return;
    }
    const bool code = style ? style->code || style->monospace : false;
    if (!read.any_text) {
      // Word shows an empty numbered paragraph's number
      if (item) list_item(*item, {});
      if (code && !code_lines_.empty()) code_lines_.emplace_back();
      return;
    }
    const std::optional<std::uint32_t> heading =
        style ? style->heading_level
              : (style_id == "Title" ? std::optional<std::uint32_t>(1) : extract::heading_level_from_style_name(style_id));
    if (heading) {
      // a numbered heading shows its number ("2.1 Scope")
      const std::string label = item ? item->label : std::string();
      begin_block(Block::kHeading);
      if (markdown_) {
        const std::string text = joined(markdown_lines(read.pieces, false, false), " ");
        out_ += std::string(std::min<std::uint32_t>(*heading, 6), '#') + " " + markdown_escaped(label, false) + text + "\n";
      } else {
        const std::vector<std::string> lines = inner_lines(text_lines(read.pieces, true));
        for (std::size_t i = 0; i < lines.size(); ++i) out_ += (i == 0 ? label : "") + lines[i] + "\n";
      }
      return;
    }
    if (code || read.all_code) {
      if (code_lines_.empty()) begin_block(Block::kCode);
      for (const std::string& line : text_lines(read.pieces, false)) code_lines_.push_back(line);
      return;
    }
    if (!item) item = typed_item(read, properties, style);
    if (item) {
      list_item(*item, read.pieces);
      return;
    }
    const bool quote = style && style->quote;
    begin_block(quote ? Block::kQuote : Block::kParagraph);
    if (!markdown_) {
      for (const std::string& line : inner_lines(text_lines(read.pieces, true))) out_ += line + "\n";
      return;
    }
    const std::vector<std::string> lines = inner_lines(markdown_lines(read.pieces, true, false));
    for (std::size_t i = 0; i < lines.size(); ++i) {
      out_ += (quote ? "> " : "") + lines[i] + (i + 1 < lines.size() ? "\\\n" : "\n");
    }
  }

  std::optional<ListItem> numbered_item(pugi::xml_node properties, const DocxStyle* style, std::string_view style_id) {
    const DocxNumberingReference own = docx_numbering_reference(properties);
    const std::optional<std::string> num_id = own.num_id ? own.num_id : style ? style->numbering.num_id : std::nullopt;
    if (!num_id) return std::nullopt;
    std::optional<int> level = own.level;
    if (!level && style && style->numbering.num_id == num_id) level = style->numbering.level;
    if (!level) level = package_.numbering.style_level(*num_id, style_id);
    const std::optional<DocxListLabel> label = package_.numbering.next(*num_id, level.value_or(0));
    if (!label || (!label->bullet && label->text.empty())) return std::nullopt;
    std::optional<long> indent = docx_left_indent(properties);
    if (!indent) indent = label->indent;
    if (!indent && style) indent = style->indent;
    return ListItem{.ordered = !label->bullet,
                    .marker = label->bullet ? "- " : std::to_string(label->number) + ". ",
                    .label = label->bullet ? std::string(kBulletMarker) : label->text + " ",
                    .indent = indent.value_or((level.value_or(0) + 1) * kIndentPerLevel)};
  }

  // An item whose marker is typed in a run of its own before its text, as
  // Tarvo's writer types it; text that merely begins "2024. " is no item.
  std::optional<ListItem> typed_item(ParagraphRead& read, pugi::xml_node properties, const DocxStyle* style) {
    const std::string first = read.first_run.value_or("");
    const bool bullet = first == kBulletMarker;
    if (!bullet && !(starts_numbered(first) && first.find(". ") + 2 == first.size())) return std::nullopt;
    std::optional<long> indent = docx_left_indent(properties);
    if (!indent && style) indent = style->indent;
    ListItem item{.ordered = !bullet, .marker = {}, .label = {}, .indent = indent.value_or(0)};
    const std::size_t marker = bullet ? kBulletMarker.size() : first.find(". ") + 2;
    item.marker = bullet ? std::string("- ") : first.substr(0, marker);
    // the plain text keeps the marker as typed; Markdown writes its own
    if (markdown_) drop_leading_text(read.pieces, marker);
    return item;
  }

  void list_item(const ListItem& item, const std::vector<Piece>& pieces) {
    const int depth = list_depth(item.indent);
    begin_block(Block::kList, item.ordered, depth);
    if (!markdown_) {
      const std::string pad(static_cast<std::size_t>(depth) * 4, ' ');
      const std::vector<std::string> lines = inner_lines(text_lines(pieces, true));
      for (std::size_t i = 0; i < lines.size(); ++i) out_ += pad + (i == 0 ? item.label : "") + lines[i] + "\n";
      if (lines.empty()) out_ += pad + item.label.substr(0, item.label.find_last_not_of(' ') + 1) + "\n";
      return;
    }
    // CommonMark nests an item under its parent's text, which starts after
    // the parent's marker: four columns a level, or the parent's marker
    // when it is wider, reach past "- " and "10. " alike and stay short of
    // an indented code block
    columns_.resize(static_cast<std::size_t>(depth) + 1);
    const std::size_t pad = depth == 0 ? 0
                                       : columns_[static_cast<std::size_t>(depth) - 1].first +
                                             std::max<std::size_t>(4, columns_[static_cast<std::size_t>(depth) - 1].second);
    columns_[static_cast<std::size_t>(depth)] = {pad, item.marker.size()};
    const std::vector<std::string> lines = inner_lines(markdown_lines(pieces, true, false));
    for (std::size_t i = 0; i < lines.size(); ++i) {
      out_ += std::string(i == 0 ? pad : pad + item.marker.size(), ' ') + (i == 0 ? item.marker : "") + lines[i] +
              (i + 1 < lines.size() ? "\\\n" : "\n");
    }
    if (lines.empty()) out_ += std::string(pad, ' ') + item.marker.substr(0, item.marker.size() - 1) + "\n";
  }

  int list_depth(long indent) {
    while (!indents_.empty() && indent < indents_.back() - kIndentTolerance) indents_.pop_back();
    if ((indents_.empty() || indent > indents_.back() + kIndentTolerance) &&
        indents_.size() <= static_cast<std::size_t>(kDeepestLevel)) {
      indents_.push_back(indent);
    }
    return static_cast<int>(indents_.size()) - 1;
  }

  void cell_paragraph(const ParagraphRead& read, const std::optional<ListItem>& item) {
    if (!table_.cell_node || !read.any_text) return;
    // a header row's weight is the table's styling, which Markdown's header
    // row shows already
    const bool header = table_.rows.empty();
    std::vector<std::string> lines =
        markdown_ ? markdown_lines(read.pieces, !header, true) : text_lines(read.pieces, true);
    if (markdown_) {
      for (std::string& line : lines) line.erase(0, line.find_first_not_of(' '));
    } else {
      for (std::string& line : lines) std::replace(line.begin(), line.end(), '\t', ' ');
    }
    if (item && !lines.empty()) lines.front() = (markdown_ ? markdown_escaped(item.value().label, false) : item->label) + lines.front();
    for (std::string& line : lines) table_.cell.push_back(std::move(line));
  }

  // A row of the plain text: its cells a tab apart, and a cell of several
  // lines (paragraphs or breaks) on as many lines, each line of the row
  // holding the cells' lines of that rank in their columns.
  static std::string text_row(const std::vector<std::string>& cells) {
    std::vector<std::vector<std::string_view>> lines;
    std::size_t depth = 1;
    for (const std::string& cell : cells) {
      std::vector<std::string_view>& parts = lines.emplace_back();
      for (std::size_t start = 0;;) {
        const std::size_t end = cell.find('\n', start);
        parts.push_back(std::string_view(cell).substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
      }
      depth = std::max(depth, parts.size());
    }
    std::string out;
    for (std::size_t l = 0; l < depth; ++l) {
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\t';
        if (l < lines[i].size()) out += lines[i][l];
      }
      out += '\n';
    }
    return out;
  }

  void emit_table() {
    std::vector<std::vector<std::string>> rows = std::move(table_.rows);
    table_ = Table{};
    if (rows.empty()) return;
    begin_block(Block::kTable);
    std::size_t columns = 0;
    for (const auto& row : rows) columns = std::max(columns, row.size());
    if (columns == 0) return;
    // a pipe table has the header row's columns, and readers fill shorter
    // rows with empty cells
    if (markdown_) rows.front().resize(columns);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const std::vector<std::string>& cells = rows[r];
      if (!markdown_) {
        out_ += text_row(cells);
        continue;
      }
      std::string line = "|";
      for (const std::string& cell : cells) line += " " + cell + " |";
      out_ += line + "\n";
      if (r == 0) {
        std::string rule = "|";
        for (std::size_t i = 0; i < columns; ++i) rule += " --- |";
        out_ += rule + "\n";
      }
    }
  }

  // Blocks stand apart by a blank line in Markdown, but for the items of
  // one list and the paragraphs of one quote.
  void begin_block(Block block, bool ordered = false, int depth = 0) {
    if (block != Block::kCode) flush_code();
    if (block != Block::kList) {
      indents_.clear();
      columns_.clear();
    }
    const bool same_list = block == Block::kList && last_ == Block::kList && (depth > 0 || ordered == ordered_);
    if (markdown_ && !out_.empty() && !same_list) out_ += block == Block::kQuote && last_ == Block::kQuote ? ">\n" : "\n";
    if (block == Block::kList && depth == 0) ordered_ = ordered;
    last_ = block;
  }

  void flush_code() {
    while (!code_lines_.empty() && code_lines_.back().empty()) code_lines_.pop_back();
    if (code_lines_.empty()) return;
    std::size_t longest = 2;
    for (const std::string& line : code_lines_) {
      std::size_t run = 0;
      for (const char c : line) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
      }
    }
    const std::string fence(longest + 1, '`');
    if (markdown_) out_ += fence + "\n";
    for (const std::string& line : code_lines_) out_ += line + "\n";
    if (markdown_) out_ += fence + "\n";
    code_lines_.clear();
  }

  // The text boxes in the paragraph's runs, but their fallback copies and
  // the boxes inside them, which their own walk finds.
  void queue_text_boxes(pugi::xml_node p) {
    walk_elements(
        p,
        [this](pugi::xml_node node) {
          const std::string_view name = node.name();
          if (name == "mc:Fallback" || name.ends_with("Pr")) return false;
          if (name == "w:txbxContent") {
            boxes_.push_back(node);
            return false;
          }
          return true;
        },
        [](pugi::xml_node) {});
  }

  Package& package_;
  std::deque<pugi::xml_node> boxes_;
  bool markdown_;
  std::string out_;
  Block last_ = Block::kNone;
  bool ordered_ = false;  // the kind of the open top-level list
  std::vector<long> indents_;  // the open list levels' indents
  std::vector<std::pair<std::size_t, std::size_t>> columns_;  // each open level's marker column and width
  std::vector<std::string> code_lines_;
  int tables_ = 0;
  Table table_;
};

tl::expected<std::string, std::string> read_part(const common::ZipArchive& package, std::string_view name) {
  const auto index = package.find(name);
  if (!index) return std::string();
  auto bytes = package.read_entry(*index, kPartLimit);
  if (!bytes) return tl::unexpected(bytes.error().message);
  return std::move(*bytes);
}

// Whitespace alone is text in a w:t ("<w:t xml:space="preserve"> </w:t>").
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata_single;

tl::expected<std::string, std::string> docx_body(const fs::path& docx, bool markdown) {
  auto package = common::ZipArchive::open_file(docx);
  if (!package) return tl::unexpected("invalid Word document: " + package.error().message);
  auto document_xml = read_part(*package, "word/document.xml");
  if (!document_xml) return tl::unexpected(document_xml.error());
  if (document_xml->empty()) return tl::unexpected(std::string("invalid Word document: no word/document.xml"));
  pugi::xml_document document;
  if (auto parsed = document.load_buffer(document_xml->data(), document_xml->size(), kParseOptions); !parsed) {
    return tl::unexpected(std::string("invalid Word document XML: ") + parsed.description());
  }
  use_word_prefixes(document);
  Package parts;
  // The other parts are optional: one missing or unreadable leaves its
  // lists, styles or link addresses out, not the text.
  for (const std::string_view name : {"word/numbering.xml", "word/styles.xml", "word/_rels/document.xml.rels"}) {
    auto xml = read_part(*package, name);
    if (!xml) return tl::unexpected(xml.error());
    pugi::xml_document part;
    if (xml->empty() || !part.load_buffer(xml->data(), xml->size())) continue;
    use_word_prefixes(part);
    if (name == "word/numbering.xml") parts.numbering = DocxNumbering(part);
    if (name == "word/styles.xml") parts.styles = DocxStyles(part);
    if (name == "word/_rels/document.xml.rels") {
      for (pugi::xml_node relation : part.child("Relationships").children("Relationship")) {
        parts.targets.emplace(relation.attribute("Id").value(), relation.attribute("Target").value());
      }
    }
  }
  const WordSideParts side = read_word_side_parts(*package, kPartLimit, kParseOptions);
  const auto walked = [&](pugi::xml_node top) {
    BodyWalk walk(parts, markdown);
    walk.walk(top);
    return std::move(walk).take();
  };
  // the headers once at the top, the footers once at the end, each text
  // as often as it differs from the others; then the notes
  std::vector<std::string> blocks;
  const auto add_once = [&](std::string text) {
    if (common::trim_white_space_view(text).empty()) return;
    if (std::find(blocks.begin(), blocks.end(), text) == blocks.end()) blocks.push_back(std::move(text));
  };
  for (const pugi::xml_document& header : side.headers) add_once(walked(header.document_element()));
  blocks.push_back(walked(document.child("w:document").child("w:body")));
  const std::size_t body = blocks.size() - 1;
  for (const pugi::xml_document& footer : side.footers) add_once(walked(footer.document_element()));
  // a note may refer to another, which comes after it
  for (std::size_t i = 0; i < parts.notes.size(); ++i) {
    const std::string label = parts.notes[i];
    const auto& notes = label.starts_with(kCommentLabel)   ? side.comments
                        : label.starts_with(kEndnoteLabel) ? side.endnotes
                                                           : side.footnotes;
    const std::string id = label.starts_with(kCommentLabel) || label.starts_with(kEndnoteLabel) ? label.substr(1) : label;
    const auto note = notes.find(id);
    if (note == notes.end()) continue;
    const std::string text = walked(note->second);
    if (common::trim_white_space_view(text).empty()) continue;
    // a definition's further lines are indented under it
    std::string definition = markdown ? "[^" + label + "]: " : "[" + label + "] ";
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      if (start > 0 && end > start) definition += markdown ? "    " : "";
      definition += text.substr(start, end - start) + "\n";
      start = end + 1;
    }
    blocks.push_back(std::move(definition));
  }
  std::string out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].empty() && i == body) continue;
    if (!out.empty()) out += "\n";
    out += blocks[i];
    if (!out.ends_with('\n')) out += "\n";
  }
  if (blocks.size() == 1) return std::move(blocks.front());
  return out;
}

}  // namespace

tl::expected<std::string, std::string> docx_markdown(const fs::path& docx) { return docx_body(docx, true); }

tl::expected<std::string, std::string> docx_plain_text(const fs::path& docx) { return docx_body(docx, false); }

}  // namespace tarvo::documents
