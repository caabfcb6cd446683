// The walk turns each block into Pango markup with its style; the pages are
// filled line by line, so a block runs on over a page break. A4 in points,
// with the margins of the Word documents the program writes.

#include "documents/writers/markdown_pdf.hpp"

#include "common/text/unicode.hpp"
#include "documents/writers/markdown_tree.hpp"

#include <cmark-gfm-core-extensions.h>

#include <cairo-pdf.h>
#include <cairo.h>
#include <fmt/format.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tarvo::documents {
namespace {

constexpr double kPageWidth = 595.2756;
constexpr double kPageHeight = 841.8898;
constexpr double kMargin = 72;
constexpr double kIndentStep = 18;
// Nesting past this indents no further, so text deep in quotes and lists
// keeps most of the line.
constexpr double kIndentLimit = 144;
constexpr double kBodySize = 11;
constexpr double kCodeSize = 9.5;
constexpr double kTableSize = 10;
constexpr double kCellPadding = 4;
constexpr double kHeadingSizes[] = {20, 16, 13, 12, 11, 11};
// Helvetica and Courier are what fontconfig resolves to their metric twins
// (Liberation Sans and Mono); characters they lack come from fallbacks.
constexpr std::string_view kBodyFamily = "Helvetica";
constexpr std::string_view kCodeFamily = "Courier";
constexpr std::string_view kLinkColour = "#1a5fb4";

struct IterDeleter {
  void operator()(cmark_iter* iter) const { cmark_iter_free(iter); }
};

// A link's bytes in its block's text, [start, end).
struct LinkSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string uri;
};

// A table cell's text as its layout holds it, and the links in it.
struct CellText {
  std::string text;
  std::vector<LinkSpan> links;
};

struct Block {
  std::string markup;
  std::string text;
  double size = kBodySize;
  bool code = false;
  bool rule = false;
  // a table's cells as markup, row by row; the first row is its header
  std::vector<std::vector<std::string>> rows;
  // the same cells' text and links
  std::vector<std::vector<CellText>> cells;
  // each column's alignment as the delimiter row gives it ('l', 'c', 'r', 0)
  std::vector<std::uint8_t> alignments;
  // the links of its text outside table cells
  std::vector<LinkSpan> links;
  double indent = 0;
  double before = 0;
  double after = 6;
};

std::string escaped(std::string_view text) {
  std::unique_ptr<gchar, decltype(&g_free)> out(g_markup_escape_text(text.data(), static_cast<gssize>(text.size())),
                                                g_free);
  return out ? std::string(out.get()) : std::string();
}

class BlockWalk {
 public:
  // False when a picture was met.
  bool run(cmark_node* root) {
    std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(root));
    for (cmark_event_type event; (event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
      cmark_node* node = cmark_iter_get_node(iter.get());
      if (cmark_node_get_type(node) == CMARK_NODE_IMAGE) return false;
      if (event == CMARK_EVENT_ENTER) {
        enter(node);
      } else {
        leave(node);
      }
    }
    return true;
  }

  std::vector<Block>& blocks() { return blocks_; }
  // the text of the first heading, empty without one
  const std::string& title() const { return title_; }

 private:
  void enter(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_HEADING: {
        const int level = std::clamp(cmark_node_get_heading_level(node), 1, 6);
        open_block();
        current_.size = kHeadingSizes[level - 1];
        current_.before = level <= 2 ? 14 : 10;
        current_.markup += "<b>";
        return;
      }
      case CMARK_NODE_PARAGRAPH: open_block(); return;
      case CMARK_NODE_BLOCK_QUOTE: quote_depth_ += 1; return;
      case CMARK_NODE_LIST: {
        const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
        lists_.push_back({ordered, ordered ? cmark_node_get_list_start(node) : 1});
        return;
      }
      case CMARK_NODE_ITEM:
        marker_ = lists_.back().ordered ? fmt::format("{}. ", lists_.back().counter) : std::string("\u2022 ");
        return;
      case CMARK_NODE_CODE_BLOCK: {
        open_block();
        std::string literal = cmark_node_get_literal(node) ? cmark_node_get_literal(node) : "";
        while (literal.ends_with('\n')) literal.pop_back();
        current_.code = true;
        current_.size = kCodeSize;
        append(literal);
        close_block();
        return;
      }
      case CMARK_NODE_THEMATIC_BREAK: {
        open_block_without_marker();
        current_.rule = true;
        close_block();
        return;
      }
      case CMARK_NODE_TEXT: append(cmark_node_get_literal(node) ? cmark_node_get_literal(node) : ""); return;
      case CMARK_NODE_CODE:
        markup() += "<tt>";
        append(cmark_node_get_literal(node) ? cmark_node_get_literal(node) : "");
        markup() += "</tt>";
        return;
      case CMARK_NODE_SOFTBREAK: append(" "); return;
      case CMARK_NODE_LINEBREAK: append("\n"); return;
      // italic in italic shows nothing more: only the outermost is markup, so
      // Pango never holds the nesting of the Markdown
      case CMARK_NODE_EMPH:
        if (emphasis_++ == 0) markup() += "<i>";
        return;
      case CMARK_NODE_STRONG:
        if (strong_++ == 0) markup() += "<b>";
        return;
      case CMARK_NODE_LINK:
        markup() += fmt::format("<span foreground=\"{}\" underline=\"single\">", kLinkColour);
        if (cmark_node_get_url(node) != nullptr && *cmark_node_get_url(node) != '\0')
          link_ = LinkSpan{text_so_far().size(), 0, cmark_node_get_url(node)};
        return;
      default: break;  // raw HTML left after parsing is markup, which no page shows
    }
    const std::string_view type = cmark_node_get_type_string(node);
    if (type == "table") {
      open_block_without_marker();
      current_.size = kTableSize;
      current_.after = 8;
      in_table_ = true;
      const std::uint16_t columns = cmark_gfm_extensions_get_table_columns(node);
      const std::uint8_t* given = cmark_gfm_extensions_get_table_alignments(node);
      for (std::uint16_t c = 0; given != nullptr && c < columns; ++c) current_.alignments.push_back(given[c]);
    } else if (type == "table_header" || type == "table_row") {
      current_.rows.emplace_back();
      current_.cells.emplace_back();
      if (!current_.text.empty()) current_.text += "\n";
    } else if (type == "table_cell") {
      if (!current_.rows.back().empty()) current_.text += "\t";
      current_.rows.back().emplace_back();
      current_.cells.back().emplace_back();
    }
  }

  void leave(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_HEADING:
        current_.markup += "</b>";
        if (title_.empty()) title_ = current_.text;
        close_block();
        return;
      case CMARK_NODE_PARAGRAPH: close_block(); return;
      case CMARK_NODE_BLOCK_QUOTE: quote_depth_ -= 1; return;
      case CMARK_NODE_LIST: lists_.pop_back(); return;
      case CMARK_NODE_ITEM:
        if (lists_.back().ordered) ++lists_.back().counter;
        marker_.clear();
        return;
      case CMARK_NODE_EMPH:
        if (--emphasis_ == 0) markup() += "</i>";
        return;
      case CMARK_NODE_STRONG:
        if (--strong_ == 0) markup() += "</b>";
        return;
      case CMARK_NODE_LINK:
        markup() += "</span>";
        if (link_) {
          link_->end = text_so_far().size();
          std::vector<LinkSpan>& links = open_cell() ? current_.cells.back().back().links : current_.links;
          if (link_->end > link_->start) links.push_back(std::move(*link_));
          link_.reset();
        }
        return;
      default: break;
    }
    if (std::string_view(cmark_node_get_type_string(node)) == "table") {
      in_table_ = false;
      close_block();
    }
  }

  void open_block() {
    current_ = Block{};
    const double list_indent = lists_.empty() ? 0 : static_cast<double>(lists_.size() - 1) * kIndentStep;
    current_.indent = std::min(kIndentLimit, list_indent + quote_depth_ * kIndentStep * 2);
    // an item's first paragraph carries its marker
    if (!marker_.empty()) {
      append(marker_);
      marker_.clear();
      current_.after = 3;
    }
  }

  // A table or a rule shows no text of its own: an item's marker before one
  // is a line of its own, so that the pages show all the text counted.
  void open_block_without_marker() {
    open_block();
    if (current_.text.empty()) return;
    close_block();
    open_block();
  }

  void close_block() {
    if (!current_.text.empty() || current_.rule || !current_.rows.empty()) blocks_.push_back(std::move(current_));
    current_ = Block{};
  }

  bool open_cell() const { return in_table_ && !current_.rows.empty() && !current_.rows.back().empty(); }

  // Inline markup goes to the open table cell, else to the block.
  std::string& markup() { return open_cell() ? current_.rows.back().back() : current_.markup; }

  // The text a link's offsets count in: the open cell's layout, else the
  // block's.
  const std::string& text_so_far() const { return open_cell() ? current_.cells.back().back().text : current_.text; }

  void append(std::string_view text) {
    markup() += escaped(text);
    current_.text += text;
    if (open_cell()) current_.cells.back().back().text += text;
  }

  struct OpenList {
    bool ordered;
    int counter;
  };
  std::vector<Block> blocks_;
  Block current_;
  std::vector<OpenList> lists_;
  std::string marker_;
  std::string title_;
  std::optional<LinkSpan> link_;
  int quote_depth_ = 0;
  int emphasis_ = 0;
  int strong_ = 0;
  bool in_table_ = false;
};

cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// A link's attribute text for cairo's PDF tags: the address single-quoted,
// its quotes and backslashes escaped.
std::string link_attributes(const std::string& uri, double x, double y, double width, double height) {
  std::string quoted;
  for (const char c : uri) {
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return fmt::format("uri='{}' rect=[{:.2f} {:.2f} {:.2f} {:.2f}]", quoted, x, y, width, height);
}

// The characters of a text that a page shows, white space left out: what
// the pages must hold of a block whatever its lines' breaks.
std::size_t shown_characters(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v';
  }));
}

class PageFiller {
 public:
  explicit PageFiller(cairo_t* cr) : cr_(cr) {}

  void place(const Block& block) {
    if (y_ > kMargin) y_ += block.before;
    if (block.rule) {
      if (y_ + 12 > kPageHeight - kMargin) next_page();
      cairo_save(cr_);
      cairo_set_source_rgb(cr_, 0.6, 0.6, 0.6);
      cairo_set_line_width(cr_, 0.75);
      cairo_move_to(cr_, kMargin, y_ + 6);
      cairo_line_to(cr_, kPageWidth - kMargin, y_ + 6);
      cairo_stroke(cr_);
      cairo_restore(cr_);
      y_ += 12 + block.after;
      return;
    }
    if (!block.rows.empty()) {
      place_table(block);
      return;
    }
    Layout layout = make_layout(block, block.markup, kPageWidth - 2 * kMargin - block.indent);
    const double spacing = block.size * 0.25;
    PangoLayoutIter* lines = pango_layout_get_iter(layout.get());
    do {
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(lines, nullptr, &logical);
      const double height = points(logical.height) + spacing;
      if (y_ + height > kPageHeight - kMargin && y_ > kMargin) next_page();
      const double baseline = points(pango_layout_iter_get_baseline(lines) - logical.y);
      PangoLayoutLine* line = pango_layout_iter_get_line_readonly(lines);
      show_line(layout.get(), line, kMargin + block.indent, points(logical.x), y_, baseline);
      mark_links(block.links, line, kMargin + block.indent, y_, height);
      y_ += height;
    } while (pango_layout_iter_next_line(lines));
    pango_layout_iter_free(lines);
    y_ += block.after;
  }

  // The text of every line drawn within the page, a line feed after each.
  const std::string& shown() const { return shown_; }

 private:
  using Layout = std::unique_ptr<PangoLayout, decltype(&g_object_unref)>;

  // One line of a layout placed on the page, its offsets from the top of
  // the layout in points.
  struct Line {
    PangoLayoutLine* line;
    double x, top, bottom, baseline;
  };

  static double points(int pango_units) { return static_cast<double>(pango_units) / PANGO_SCALE; }

  // `width` in points, 0 for the text's natural width.
  Layout make_layout(const Block& block, const std::string& markup, double width) {
    Layout layout(pango_cairo_create_layout(cr_), g_object_unref);
    std::unique_ptr<PangoFontDescription, decltype(&pango_font_description_free)> font(
        pango_font_description_new(), pango_font_description_free);
    pango_font_description_set_family(font.get(), std::string(block.code ? kCodeFamily : kBodyFamily).c_str());
    pango_font_description_set_absolute_size(font.get(), block.size * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font.get());
    if (width > 0) {
      pango_layout_set_width(layout.get(), static_cast<int>(width * PANGO_SCALE));
      pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    }
    pango_layout_set_markup(layout.get(), markup.c_str(), static_cast<int>(markup.size()));
    return layout;
  }

  // Draws the line with its left edge at `left` + `x` and its top at `top`;
  // its text counts as shown when the whole line lies on the page.
  void show_line(PangoLayout* layout, PangoLayoutLine* line, double left, double x, double top, double baseline) {
    cairo_move_to(cr_, left + x, top + baseline);
    pango_cairo_show_layout_line(cr_, line);
    PangoRectangle logical;
    pango_layout_line_get_extents(line, nullptr, &logical);
    const double right = left + x + points(logical.width);
    const double bottom = top + points(logical.height);
    if (left + x < 0 || right > kPageWidth + 0.5 || top < 0 || bottom > kPageHeight + 0.5) return;
    const char* text = pango_layout_get_text(layout);
    shown_.append(text + line->start_index, static_cast<std::size_t>(line->length));
    shown_ += '\n';
  }

  // Each link of a layout that the line holds becomes a link annotation
  // over the line's part of it.
  void mark_links(const std::vector<LinkSpan>& links, PangoLayoutLine* line, double left, double top, double height) {
    if (links.empty()) return;
    const auto line_start = static_cast<std::size_t>(line->start_index);
    const std::size_t line_end = line_start + static_cast<std::size_t>(line->length);
    for (const LinkSpan& link : links) {
      const std::size_t from = std::max(link.start, line_start);
      const std::size_t to = std::min(link.end, line_end);
      if (from >= to) continue;
      int* ranges = nullptr;
      int count = 0;
      pango_layout_line_get_x_ranges(line, static_cast<int>(from), static_cast<int>(to), &ranges, &count);
      for (int i = 0; i < count; ++i) {
        const double x = left + points(ranges[2 * i]);
        const double width = points(ranges[2 * i + 1] - ranges[2 * i]);
        const std::string attributes = link_attributes(link.uri, x, top, width, height);
        cairo_tag_begin(cr_, CAIRO_TAG_LINK, attributes.c_str());
        cairo_tag_end(cr_, CAIRO_TAG_LINK);
      }
      g_free(ranges);
    }
  }

  static std::vector<Line> layout_lines(PangoLayout* layout) {
    std::vector<Line> lines;
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    do {
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(iter, nullptr, &logical);
      lines.push_back({pango_layout_iter_get_line_readonly(iter), points(logical.x), points(logical.y),
                       points(logical.y + logical.height), points(pango_layout_iter_get_baseline(iter))});
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
    return lines;
  }

  // Columns as wide as their widest cell; when the table is wider than the
  // page, its wide columns are shrunk in proportion. A row moves to the next page whole when
  // it fits on one; a row taller than a page runs on over the page break,
  // each cell's lines continuing where they stopped.
  void place_table(const Block& block) {
    std::size_t columns = 0;
    for (const auto& row : block.rows) columns = std::max(columns, row.size());
    const double available = kPageWidth - 2 * kMargin - block.indent;
    std::vector<double> widths(columns, 2 * kCellPadding);
    for (std::size_t r = 0; r < block.rows.size(); ++r) {
      for (std::size_t c = 0; c < block.rows[r].size(); ++c) {
        int natural = 0;
        pango_layout_get_size(make_layout(block, cell_markup(block, r, c), 0).get(), &natural, nullptr);
        widths[c] = std::max(widths[c], points(natural) + 2 * kCellPadding + 1);
      }
    }
    double total = 0;
    for (double width : widths) total += width;
    if (total > available) {
      // columns narrower than a fair share keep their width; the wide ones
      // share what is left, so one long cell cannot squeeze the others shut
      const double fair = available / static_cast<double>(columns);
      double narrow = 0;
      double wide = 0;
      for (double width : widths) (width <= fair ? narrow : wide) += width;
      for (double& width : widths) {
        if (width > fair) width *= (available - narrow) / wide;
      }
    }
    for (std::size_t r = 0; r < block.rows.size(); ++r) place_row(block, r, widths);
    y_ += block.after;
  }

  void place_row(const Block& block, std::size_t r, const std::vector<double>& widths) {
    const std::size_t columns = widths.size();
    std::vector<Layout> cells;
    std::vector<std::vector<Line>> lines;
    double height = 0;
    for (std::size_t c = 0; c < columns; ++c) {
      cells.push_back(make_layout(block, cell_markup(block, r, c), widths[c] - 2 * kCellPadding));
      const std::uint8_t alignment = c < block.alignments.size() ? block.alignments[c] : 0;
      if (alignment == 'r') pango_layout_set_alignment(cells.back().get(), PANGO_ALIGN_RIGHT);
      if (alignment == 'c') pango_layout_set_alignment(cells.back().get(), PANGO_ALIGN_CENTER);
      lines.push_back(layout_lines(cells.back().get()));
      height = std::max(height, lines.back().back().bottom + 2 * kCellPadding);
    }
    const double page_room = kPageHeight - 2 * kMargin;
    if (y_ + height > kPageHeight - kMargin && y_ > kMargin && height <= page_room) next_page();
    // the first line of each cell not yet drawn, and where its slice began
    std::vector<std::size_t> next(columns, 0);
    const auto room_left = [&] { return kPageHeight - kMargin - y_ - 2 * kCellPadding; };
    for (bool first = true;; first = false) {
      if (!first) next_page();
      // a row that starts too low for any cell's next line starts on the next page
      for (std::size_t c = 0; first && y_ > kMargin && c < columns; ++c) {
        const Line& line = lines[c].front();
        if (line.bottom - line.top > room_left()) next_page();
      }
      const double room = room_left();
      std::vector<std::size_t> until(columns);
      double slice = 0;
      for (std::size_t c = 0; c < columns; ++c) {
        std::size_t end = next[c];
        const double origin = next[c] < lines[c].size() ? lines[c][next[c]].top : 0;
        // at least one line a page, so a row always moves on
        while (end < lines[c].size() && (lines[c][end].bottom - origin <= room || end == next[c])) ++end;
        until[c] = end;
        if (end > next[c]) slice = std::max(slice, lines[c][end - 1].bottom - origin);
      }
      slice += 2 * kCellPadding;
      double x = kMargin + block.indent;
      for (std::size_t c = 0; c < columns; ++c) {
        cairo_save(cr_);
        cairo_rectangle(cr_, x, y_, widths[c], slice);
        if (r == 0) {
          cairo_set_source_rgb(cr_, 0xEE / 255.0, 0xF1 / 255.0, 0xF4 / 255.0);
          cairo_fill_preserve(cr_);
        }
        cairo_set_source_rgb(cr_, 0.45, 0.45, 0.45);
        cairo_set_line_width(cr_, 0.5);
        cairo_stroke(cr_);
        cairo_restore(cr_);
        const double origin = next[c] < lines[c].size() ? lines[c][next[c]].top : 0;
        const bool linked = r < block.cells.size() && c < block.cells[r].size();
        for (std::size_t l = next[c]; l < until[c]; ++l) {
          const Line& line = lines[c][l];
          const double top = y_ + kCellPadding + line.top - origin;
          show_line(cells[c].get(), line.line, x + kCellPadding, line.x, top, line.baseline - line.top);
          if (linked) mark_links(block.cells[r][c].links, line.line, x + kCellPadding, top, line.bottom - line.top);
        }
        next[c] = until[c];
        x += widths[c];
      }
      y_ += slice;
      bool done = true;
      for (std::size_t c = 0; c < columns; ++c) done = done && next[c] >= lines[c].size();
      if (done) return;
    }
  }

  static std::string cell_markup(const Block& block, std::size_t row, std::size_t column) {
    const auto& cells = block.rows[row];
    const std::string cell = column < cells.size() ? cells[column] : std::string();
    return row == 0 ? "<b>" + cell + "</b>" : cell;
  }

  void next_page() {
    cairo_show_page(cr_);
    y_ = kMargin;
  }

  cairo_t* cr_;
  double y_ = kMargin;
  std::string shown_;
};

}  // namespace

tl::expected<std::optional<BuiltinPdf>, std::string> markdown_builtin_pdf(std::string_view markdown,
                                                                         std::string_view fallback_title) {
  // cmark passes bytes that are not UTF-8 through, and Pango draws nothing
  // of a text that holds any; a file read from disk may hold them
  const MarkdownTree tree = parse_markdown(common::lossy_utf8(markdown));
  BlockWalk walk;
  if (!walk.run(tree.root.get())) return std::nullopt;
  BuiltinPdf pdf;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append_to_string, &pdf.bytes, kPageWidth, kPageHeight);
  const std::string title = walk.title().empty() ? std::string(fallback_title) : walk.title();
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0, 0, 0);
  PageFiller pages(cr);
  std::size_t expected = 0;
  for (const Block& block : walk.blocks()) {
    pages.place(block);
    expected += shown_characters(block.text);
  }
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) return tl::unexpected(std::string(cairo_status_to_string(status)));
  // what the pages show is what the audit judges; text the layout could not
  // place on a page is lost, and the PDF is not delivered
  pdf.text = pages.shown();
  if (const std::size_t shown = shown_characters(pdf.text); shown < expected) {
    return tl::unexpected(fmt::format("the PDF's pages would show {} of the document's {} characters", shown, expected));
  }
  return pdf;
}

}  // namespace tarvo::documents
