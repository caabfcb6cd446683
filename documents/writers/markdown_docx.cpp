// The Markdown walk over cmark-gfm's tree, entered and left in document
// order; leaf nodes (text, code, code blocks, breaks) come once. Paragraph
// markers collect until a flush hands them to the paragraph builder.

#include "documents/writers/markdown_docx.hpp"

#include "common/files/regular_file.hpp"
#include "common/text/xml_escape.hpp"
#include "documents/files/authorized_roots.hpp"
#include "documents/images/decode/image_header.hpp"
#include "documents/images/image_decode.hpp"
#include "documents/images/image_encode.hpp"
#include "documents/writers/document_bytes.hpp"
#include "documents/writers/docx_package.hpp"
#include "documents/writers/docx_paragraph.hpp"
#include "documents/writers/markdown_tree.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;

// 20,971,520 bytes, the 20 MiB that kWordImageTooLarge names.
constexpr std::uint64_t kWordImageLimit = 20 * 1024 * 1024;
constexpr std::uint32_t kWordImageSideLimit = 10000;
// The box a picture must fit, in pixels of 1/96 inch: 576 is 6 inches wide.
constexpr double kPictureWidthPixels = 576;
constexpr double kPictureHeightPixels = 680;
// DrawingML measures in EMU, 914400 to the inch, and 914400 / 96 = 9525.
constexpr double kEmuPerPixel = 9525;

// Frees the iterator on every way out, including the early return when a node fails.
struct IterDeleter {
  void operator()(cmark_iter* iter) const { cmark_iter_free(iter); }
};

// Clamps before the cast, because converting a double outside the target's range is undefined; the
// fraction is cut off.
std::uint32_t emu(double value) {
  return static_cast<std::uint32_t>(std::clamp(value, 0.0, 4294967295.0));
}

// `description` is the picture's alternative text, for a screen reader.
std::string inline_picture(std::size_t number, std::uint32_t cx, std::uint32_t cy, std::string_view description) {
  // The number serves as drawing id, picture name and relationship id, so it must be the picture's
  // 1-based place in DocxDocument::pictures. The size appears twice, for the inline frame and for
  // the shape, and both must agree. The description stands in an attribute, hence the escaping.
  return fmt::format(
      "<w:p><w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent cx=\"{1}\" cy=\"{2}\"/>"
      "<wp:docPr id=\"{0}\" name=\"Picture {0}\" descr=\"{3}\"/><wp:cNvGraphicFramePr><a:graphicFrameLocks noChangeAspect=\"1\"/>"
      "</wp:cNvGraphicFramePr><a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
      "<pic:pic><pic:nvPicPr><pic:cNvPr id=\"{0}\" name=\"image{0}.png\"/><pic:cNvPicPr/></pic:nvPicPr>"
      "<pic:blipFill><a:blip r:embed=\"rIdImage{0}\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>"
      "<pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"{1}\" cy=\"{2}\"/></a:xfrm>"
      "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic>"
      "</wp:inline></w:drawing></w:r></w:p>",
      number, cx, cy, common::xml_escape(description));
}

// The text an image's description shows, its markup left out.
std::string alternative_text(cmark_node* image) {
  std::string text;
  std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(image));
  // A second iterator over the image's subtree alone; the walk's own iterator is not moved and
  // still visits these children later. A description of "a ", an emphasised "b", a line break and
  // "c" gives "a b c".
  for (cmark_event_type event; (event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
    if (event != CMARK_EVENT_ENTER) continue;
    cmark_node* node = cmark_iter_get_node(iter.get());
    const cmark_node_type type = cmark_node_get_type(node);
    if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE) {
      if (const char* literal = cmark_node_get_literal(node)) text += literal;
    } else if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK) {
      text += ' ';
    }
  }
  return text;
}

// Turns the tree into body XML in one pass. Inline nodes only add to runs_ under the current bold,
// italic and link state; the end of a block turns the runs into a paragraph through flush, or into
// a table cell through build_cell. Pictures, rules and finished tables go straight to the body, so
// pending runs must be flushed before a picture or table to keep the reading order. An object
// serves one run, as the document and title_used_ are not reset.
class MarkdownWalk {
 public:
  // Keeps a reference, so the scope must outlive the walk.
  explicit MarkdownWalk(const MarkdownImageScope& images) : images_(images) {}

  tl::expected<void, std::string> run(cmark_node* root) {
    std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(root));
    for (cmark_event_type event; (event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
      auto handled = event == CMARK_EVENT_ENTER ? enter(cmark_iter_get_node(iter.get()))
                                                : leave(cmark_iter_get_node(iter.get()));
      // The first failure ends the walk and leaves the document half built; the caller then drops
      // it.
      if (!handled) return handled;
    }
    if (!runs_.empty()) flush();
    return {};
  }

  DocxDocument& document() { return document_; }

 private:
  // Core node types are enum constants and go through the switch. The table types are registered
  // by the extension at run time and cannot be case labels, so they are matched by name after it.
  tl::expected<void, std::string> enter(cmark_node* node) {
    const std::string_view type = cmark_node_get_type_string(node);
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_HEADING:
        heading_level_ = static_cast<std::uint8_t>(cmark_node_get_heading_level(node));
        // Only the first level 1 heading becomes the title; a later one keeps level 1 with title
        // false. title_ lasts until the next flush, title_used_ for the whole walk.
        if (heading_level_ == 1 && !title_used_) title_ = title_used_ = true;
        return {};
      case CMARK_NODE_BLOCK_QUOTE: quote_ = true; return {};
      case CMARK_NODE_CODE_BLOCK:
        // A code block is a leaf with no leave event, so it is filled and flushed at once.
        code_block_ = true;
        text(cmark_node_get_literal(node));
        flush();
        return {};
      case CMARK_NODE_LIST: {
        // an item's own text comes before the list nested in it
        if (!runs_.empty()) flush();
        const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
        // A list starting at "3." counts from 3. For a bullet list the counter is not read.
        lists_.push_back({ordered, ordered ? cmark_node_get_list_start(node) : 1});
        return {};
      }
      case CMARK_NODE_ITEM:
        // The marker waits for the item's first flush, so later paragraphs of the same item carry
        // none. An item always sits inside a list, so lists_ is not empty here.
        marker_ = lists_.back().ordered ? fmt::format("{}. ", lists_.back().counter) : std::string("\u2022 ");
        return {};
      case CMARK_NODE_EMPH: italic_ = true; return {};
      case CMARK_NODE_STRONG: bold_ = true; return {};
      case CMARK_NODE_LINK: link_ = cmark_node_get_url(node); return {};
      case CMARK_NODE_IMAGE: {
        // embed_picture writes to the body at once, so the text before the image must become its
        // own paragraph first; text after it starts another.
        flush();
        in_image_ = true;
        return embed_picture(cmark_node_get_url(node), alternative_text(node));
      }
      case CMARK_NODE_TEXT: text(cmark_node_get_literal(node)); return {};
      // what parse_markdown left raw is markup, which a document does not show
      case CMARK_NODE_HTML_INLINE:
      case CMARK_NODE_HTML_BLOCK: return {};
      case CMARK_NODE_CODE: push_run(cmark_node_get_literal(node), bold_, true); return {};
      case CMARK_NODE_SOFTBREAK: push_run(" ", bold_, false); return {};
      // The break must stay a run of its own, as docx_run recognises it only when it is the whole
      // text.
      case CMARK_NODE_LINEBREAK: push_run(std::string(kLineBreakRun), bold_, false); return {};
      case CMARK_NODE_THEMATIC_BREAK: {
        std::string rule;
        for (int i = 0; i < 30; ++i) rule += "\u2015";
        document_.body += "<w:p>" + docx_run("", rule) + "</w:p>";
        return {};
      }
      default: break;
    }
    if (type == "table") {
      // Sends out what is pending, such as a list item's marker, ahead of the table, which reaches
      // the body only when it closes.
      flush();
      rows_.clear();
      table_alignments(node);
    } else if (type == "table_header") {
      cells_.clear();
      in_head_ = true;
    } else if (type == "table_row") {
      cells_.clear();
      in_head_ = false;
    }
    return {};
  }

  // Closes what enter opened. Block ends hand over the collected runs, and inline ends switch
  // their state off for the runs that follow.
  tl::expected<void, std::string> leave(cmark_node* node) {
    const std::string_view type = cmark_node_get_type_string(node);
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_PARAGRAPH:
      case CMARK_NODE_HEADING: flush(); return {};
      case CMARK_NODE_BLOCK_QUOTE: quote_ = false; return {};
      case CMARK_NODE_LIST: lists_.pop_back(); return {};
      case CMARK_NODE_ITEM:
        // An item's text was already flushed with its paragraph, and this call then adds nothing.
        // It matters for an empty item, whose marker is still waiting.
        flush();
        // Nested lists have been popped by now, so back() is this item's own list.
        if (lists_.back().ordered) ++lists_.back().counter;
        return {};
      case CMARK_NODE_EMPH: italic_ = false; return {};
      case CMARK_NODE_STRONG: bold_ = false; return {};
      case CMARK_NODE_LINK: link_.reset(); return {};
      case CMARK_NODE_IMAGE: in_image_ = false; return {};
      default: break;
    }
    if (type == "table_cell") {
      build_cell();
    } else if (type == "table_header" || type == "table_row") {
      // The move hands over the row's cells; the clear after it brings the vector back to a known
      // empty state.
      rows_.push_back(std::move(cells_));
      cells_.clear();
      in_head_ = false;
    } else if (type == "table") {
      build_table();
    }
    return {};
  }

  // Italic and link come from the walk's state, while bold is passed in because text() also finds
  // bold by itself. Empty text is dropped, so a non-empty runs_ means there is something to show.
  void push_run(std::string_view text, bool bold, bool code) {
    if (text.empty()) return;
    runs_.push_back(RunSpec{std::string(text), bold, italic_, code, link_});
  }

  // Double asterisks the parser left as literal text still mark bold.
  void text(std::string_view text) {
    // The description was already taken by alternative_text, so its text nodes must not show up
    // again in the body.
    if (in_image_) return;
    if (bold_ || text.find("**") == std::string_view::npos) {
      push_run(text, bold_, false);
      return;
    }
    // Each turn consumes one pair of marks. "a **b** c" has open = 2 and close = 5, giving "a "
    // plain, then one character from position 4, "b", in bold; the next turn finds no mark in " c"
    // and adds it plain.
    for (;;) {
      const std::size_t open = text.find("**");
      if (open == std::string_view::npos) {
        push_run(text, false, false);
        return;
      }
      push_run(text.substr(0, open), false, false);
      const std::size_t close = text.find("**", open + 2);
      // A mark without a partner stays visible, together with all that follows it.
      if (close == std::string_view::npos) {
        push_run(text.substr(open), false, false);
        return;
      }
      // Nothing lies between the marks. An empty bold run would be dropped and the four asterisks
      // lost, so they are written as text.
      if (close == open + 2) {
        push_run("****", false, false);
      } else {
        push_run(text.substr(open + 2, close - open - 2), true, false);
      }
      text.remove_prefix(close + 2);
    }
  }

  // Hands the pending runs and block flags to the paragraph builder and clears them. Calling it
  // with nothing pending is harmless, so callers need not check. The list depth is the number of
  // open lists less one, capped at 8: three open lists give 2.
  void flush() {
    ParagraphSpec paragraph;
    paragraph.runs = std::move(runs_);
    paragraph.marker = std::move(marker_);
    paragraph.title = title_;
    paragraph.indented = quote_;
    paragraph.code_block = code_block_;
    paragraph.heading_level = heading_level_;
    // an item of a list inside another list's item is indented one step per level
    paragraph.list_depth = lists_.empty() ? 0 : static_cast<std::uint8_t>(std::min<std::size_t>(lists_.size() - 1, 8));
    docx_paragraph_append(document_, std::move(paragraph));
    runs_.clear();
    // A moved-from optional still holds a value, so without the reset the next paragraph would get
    // a marker too.
    marker_.reset();
    // Bold, italic and link are left alone: their own leave events end them, and text after an
    // image inside bold text must stay bold.
    title_ = quote_ = code_block_ = false;
    heading_level_ = 0;
  }

  // The columns' alignment as the delimiter row gives it ('l', 'c', 'r',
  // or 0 for none).
  void table_alignments(cmark_node* table) {
    alignments_.clear();
    const std::uint16_t columns = cmark_gfm_extensions_get_table_columns(table);
    const std::uint8_t* given = cmark_gfm_extensions_get_table_alignments(table);
    // Without alignment data the list stays empty, and cell_justification then gives nothing for
    // each column.
    for (std::uint16_t column = 0; given != nullptr && column < columns; ++column) alignments_.push_back(given[column]);
  }

  std::string_view cell_justification() const {
    // The cells finished so far in this row give the current column's index, so this must be
    // called before build_cell pushes the new cell.
    const std::size_t column = cells_.size();
    if (column >= alignments_.size()) return {};
    if (alignments_[column] == 'r') return "<w:pPr><w:jc w:val=\"right\"/></w:pPr>";
    if (alignments_[column] == 'c') return "<w:pPr><w:jc w:val=\"center\"/></w:pPr>";
    return {};
  }

  void build_cell() {
    // A cell holds its inline nodes directly, with no paragraph node to flush them, so the runs
    // are taken here and never reach docx_paragraph_append.
    std::vector<RunSpec> runs = std::move(runs_);
    runs_.clear();
    marker_.reset();
    title_ = quote_ = code_block_ = false;
    heading_level_ = 0;
    std::string cell = "<w:tc>";
    // Cell properties must come before the cell's paragraph, just as the justification must come
    // first within w:p.
    if (in_head_) cell += "<w:tcPr><w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"EEF1F4\"/></w:tcPr>";
    cell += "<w:p>";
    cell += cell_justification();
    for (const RunSpec& run : runs) {
      std::string properties;
      if (run.code) properties += "<w:rFonts w:ascii=\"Courier New\"/>";
      if (run.bold || in_head_) properties += "<w:b/>";
      if (run.italic) properties += "<w:i/>";
      // Sizes are in half-points, so 22 is 11 pt. The properties are appended in the order the
      // schema sets: font, bold, italic, size.
      properties += "<w:sz w:val=\"22\"/><w:szCs w:val=\"22\"/>";
      const std::string xml = docx_run(properties, run.text);
      // Each linked run registers its own relationship, so a link with a plain and a bold part
      // gets two.
      cell += run.link ? fmt::format("<w:hyperlink r:id=\"{}\">{}</w:hyperlink>", add_hyperlink(document_, *run.link), xml)
                       : xml;
    }
    cells_.push_back(cell + "</w:p></w:tc>");
  }

  // Joins the finished rows into one table and adds it to the body in a single step. Border widths
  // are in eighths of a point, so 2 is a quarter point.
  void build_table() {
    std::string table =
        "<w:tbl><w:tblPr><w:jc w:val=\"left\"/><w:tblBorders>"
        "<w:top w:val=\"single\" w:sz=\"2\" w:space=\"0\" w:color=\"000000\"/>"
        "<w:left w:val=\"single\" w:sz=\"2\" w:space=\"0\" w:color=\"000000\"/>"
        "<w:bottom w:val=\"single\" w:sz=\"2\" w:space=\"0\" w:color=\"000000\"/>"
        "<w:right w:val=\"single\" w:sz=\"2\" w:space=\"0\" w:color=\"000000\"/>"
        "<w:insideH w:val=\"single\" w:sz=\"2\" w:space=\"0\" w:color=\"000000\"/>"
        "<w:insideV w:val=\"single\" w:sz=\"2\" w:space=\"0\" w:color=\"000000\"/>"
        "</w:tblBorders></w:tblPr><w:tblGrid/>";
    for (const auto& row : rows_) {
      table += "<w:tr>";
      for (const auto& cell : row) table += cell;
      table += "</w:tr>";
    }
    document_.body += table + "</w:tbl>";
    rows_.clear();
  }

  // Checks the path, then the size, then the content, and touches the document only once the PNG
  // is ready, so a failure adds neither a picture nor XML.
  tl::expected<void, std::string> embed_picture(const std::string& destination, std::string_view description) {
    fs::path path(destination);
    // With no base folder a relative path goes on to the root check unchanged.
    if (!path.is_absolute() && !images_.base_folder.empty()) path = images_.base_folder / path;
    auto checked = require_absolute_tool_path(path.string(), images_.roots);
    if (!checked) return tl::unexpected(fmt::format("local image {}: {}", destination, checked.error()));
    std::error_code error;
    const auto size = fs::file_size(*checked, error);
    if (error) return tl::unexpected(fmt::format("local image {}: {}", destination, error.message()));
    // Refuses a large file before reading it. The read below gets the same limit, because the file
    // may grow in between.
    if (size > kWordImageLimit) return tl::unexpected(std::string(kWordImageTooLarge));
    auto bytes = common::read_regular_file(*checked, kWordImageLimit);
    if (!bytes) return tl::unexpected(bytes.error().message);
    if (auto format = detect_image_format_or_text(*bytes); !format) return tl::unexpected(format.error());
    auto image = decode_rgba_image_within(*bytes, kWordImageSideLimit);
    if (!image) return tl::unexpected("invalid image: " + image.error());
    // Whatever the source format, the package holds PNG, which the ".png" names in inline_picture
    // rely on.
    auto png = encode_png(*image);
    if (!png) return tl::unexpected(png.error());
    const double width = image->width;
    const double height = image->height;
    // The tighter side decides, and the 1.0 keeps small pictures from being enlarged. For 1152 x
    // 680 the ratios are 0.5 and 1, so it shows at 576 x 340 pixels, or 5486400 x 3238500 EMU.
    const double scale = std::min({kPictureWidthPixels / width, kPictureHeightPixels / height, 1.0});
    // Must come before inline_picture, which takes the new size of the list as the picture's
    // number.
    document_.pictures.push_back(std::move(*png));
    document_.body += inline_picture(document_.pictures.size(), emu(width * scale * kEmuPerPixel),
                                     emu(height * scale * kEmuPerPixel), description);
    return {};
  }

  const MarkdownImageScope& images_;
  DocxDocument document_;
  std::vector<RunSpec> runs_;
  std::optional<std::string> marker_;
  bool title_ = false, quote_ = false, code_block_ = false;
  std::uint8_t heading_level_ = 0;
  bool bold_ = false, italic_ = false;
  std::optional<std::string> link_;
  struct OpenList {
    bool ordered;
    int counter;
  };
  // Open lists, the innermost last; the size gives the nesting depth.
  std::vector<OpenList> lists_;
  bool title_used_ = false;
  bool in_image_ = false;
  std::vector<std::vector<std::string>> rows_;
  std::vector<std::string> cells_;
  std::vector<std::uint8_t> alignments_;
  bool in_head_ = false;
};

}  // namespace

tl::expected<std::string, std::string> markdown_document_bytes(std::string_view markdown,
                                                               const MarkdownImageScope& images) {
  const MarkdownTree tree = parse_markdown(markdown);
  MarkdownWalk walk(images);
  // The tree must outlive the walk, which reads its nodes. A picture's error passes on as it is;
  // only a packing error gets a prefix.
  if (auto walked = walk.run(tree.root.get()); !walked) return tl::unexpected(walked.error());
  auto bytes = docx_package_bytes(walk.document());
  if (!bytes) return tl::unexpected("docx pack failed: " + bytes.error());
  return bytes;
}

tl::expected<std::uint64_t, std::string> markdown_document_write(const fs::path& path, std::string_view markdown,
                                                                 const MarkdownImageScope& images) {
  // The package is complete in memory before the path is touched, so a failing picture leaves an
  // existing file as it was.
  auto bytes = markdown_document_bytes(markdown, images);
  if (!bytes) return tl::unexpected(bytes.error());
  if (auto written = write_document_bytes(path, *bytes); !written) return tl::unexpected("create failed: " + written.error());
  std::error_code error;
  const auto size = fs::file_size(path, error);
  // The file is already written, so a failed size query yields 0 and not an error.
  return error ? 0 : size;
}

}  // namespace tarvo::documents
