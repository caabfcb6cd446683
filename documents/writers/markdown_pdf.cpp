// The walk turns each block into Pango markup with its style; the pages are
// filled line by line, so a block runs on over a page break. A4 in points,
// with the margins of the Word documents the program writes.

#include "documents/writers/markdown_pdf.hpp"

#include "documents/writers/markdown_tree.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fmt/format.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace tarvo::assistant {
namespace {

constexpr double kPageWidth = 595.2756;
constexpr double kPageHeight = 841.8898;
constexpr double kMargin = 72;
constexpr double kIndentStep = 18;
constexpr double kBodySize = 11;
constexpr double kCodeSize = 9.5;
constexpr double kHeadingSizes[] = {20, 16, 13, 12, 11, 11};
// Helvetica and Courier are what fontconfig resolves to their metric twins
// (Liberation Sans and Mono); characters they lack come from fallbacks.
constexpr std::string_view kBodyFamily = "Helvetica";
constexpr std::string_view kCodeFamily = "Courier";
constexpr std::string_view kLinkColour = "#1a5fb4";

struct IterDeleter {
  void operator()(cmark_iter* iter) const { cmark_iter_free(iter); }
};

struct Block {
  std::string markup;
  std::string text;
  double size = kBodySize;
  bool code = false;
  bool rule = false;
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
  // False when a table or a picture was met.
  bool run(cmark_node* root) {
    std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(root));
    for (cmark_event_type event; (event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
      cmark_node* node = cmark_iter_get_node(iter.get());
      if (cmark_node_get_type(node) == CMARK_NODE_IMAGE) return false;
      if (std::string_view(cmark_node_get_type_string(node)).starts_with("table")) return false;
      if (event == CMARK_EVENT_ENTER) {
        enter(node);
      } else {
        leave(node);
      }
    }
    return true;
  }

  std::vector<Block>& blocks() { return blocks_; }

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
        open_block();
        current_.rule = true;
        close_block();
        return;
      }
      case CMARK_NODE_TEXT: append(cmark_node_get_literal(node) ? cmark_node_get_literal(node) : ""); return;
      case CMARK_NODE_CODE:
        current_.markup += "<tt>";
        append(cmark_node_get_literal(node) ? cmark_node_get_literal(node) : "");
        current_.markup += "</tt>";
        return;
      case CMARK_NODE_SOFTBREAK: append(" "); return;
      case CMARK_NODE_LINEBREAK: append("\n"); return;
      case CMARK_NODE_EMPH: current_.markup += "<i>"; return;
      case CMARK_NODE_STRONG: current_.markup += "<b>"; return;
      case CMARK_NODE_LINK:
        current_.markup += fmt::format("<span foreground=\"{}\" underline=\"single\">", kLinkColour);
        return;
      default: return;  // raw HTML left after parsing is markup, which no page shows
    }
  }

  void leave(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_HEADING:
        current_.markup += "</b>";
        close_block();
        return;
      case CMARK_NODE_PARAGRAPH: close_block(); return;
      case CMARK_NODE_BLOCK_QUOTE: quote_depth_ -= 1; return;
      case CMARK_NODE_LIST: lists_.pop_back(); return;
      case CMARK_NODE_ITEM:
        if (lists_.back().ordered) ++lists_.back().counter;
        marker_.clear();
        return;
      case CMARK_NODE_EMPH: current_.markup += "</i>"; return;
      case CMARK_NODE_STRONG: current_.markup += "</b>"; return;
      case CMARK_NODE_LINK: current_.markup += "</span>"; return;
      default: return;
    }
  }

  void open_block() {
    current_ = Block{};
    const double list_indent = lists_.empty() ? 0 : static_cast<double>(lists_.size() - 1) * kIndentStep;
    current_.indent = list_indent + quote_depth_ * kIndentStep * 2;
    // an item's first paragraph carries its marker
    if (!marker_.empty()) {
      append(marker_);
      marker_.clear();
      current_.after = 3;
    }
  }

  void close_block() {
    if (!current_.text.empty() || current_.rule) blocks_.push_back(std::move(current_));
    current_ = Block{};
  }

  void append(std::string_view text) {
    current_.markup += escaped(text);
    current_.text += text;
  }

  struct OpenList {
    bool ordered;
    int counter;
  };
  std::vector<Block> blocks_;
  Block current_;
  std::vector<OpenList> lists_;
  std::string marker_;
  int quote_depth_ = 0;
};

cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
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
    std::unique_ptr<PangoLayout, decltype(&g_object_unref)> layout(pango_cairo_create_layout(cr_), g_object_unref);
    std::unique_ptr<PangoFontDescription, decltype(&pango_font_description_free)> font(
        pango_font_description_new(), pango_font_description_free);
    pango_font_description_set_family(font.get(), std::string(block.code ? kCodeFamily : kBodyFamily).c_str());
    pango_font_description_set_absolute_size(font.get(), block.size * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font.get());
    pango_layout_set_width(layout.get(), static_cast<int>((kPageWidth - 2 * kMargin - block.indent) * PANGO_SCALE));
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_markup(layout.get(), block.markup.c_str(), static_cast<int>(block.markup.size()));
    const double spacing = block.size * 0.25;
    PangoLayoutIter* lines = pango_layout_get_iter(layout.get());
    do {
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(lines, nullptr, &logical);
      const double height = static_cast<double>(logical.height) / PANGO_SCALE + spacing;
      if (y_ + height > kPageHeight - kMargin && y_ > kMargin) next_page();
      const double baseline = static_cast<double>(pango_layout_iter_get_baseline(lines) - logical.y) / PANGO_SCALE;
      cairo_move_to(cr_, kMargin + block.indent + static_cast<double>(logical.x) / PANGO_SCALE, y_ + baseline);
      pango_cairo_show_layout_line(cr_, pango_layout_iter_get_line_readonly(lines));
      y_ += height;
    } while (pango_layout_iter_next_line(lines));
    pango_layout_iter_free(lines);
    y_ += block.after;
  }

 private:
  void next_page() {
    cairo_show_page(cr_);
    y_ = kMargin;
  }

  cairo_t* cr_;
  double y_ = kMargin;
};

}  // namespace

tl::expected<std::optional<BuiltinPdf>, std::string> markdown_builtin_pdf(std::string_view markdown) {
  const MarkdownTree tree = parse_markdown(markdown);
  BlockWalk walk;
  if (!walk.run(tree.root.get())) return std::nullopt;
  BuiltinPdf pdf;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append_to_string, &pdf.bytes, kPageWidth, kPageHeight);
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, "Tarvo document");
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0, 0, 0);
  PageFiller pages(cr);
  for (const Block& block : walk.blocks()) {
    pages.place(block);
    pdf.text += block.text + "\n";
  }
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) return tl::unexpected(std::string(cairo_status_to_string(status)));
  return pdf;
}

}  // namespace tarvo::assistant
