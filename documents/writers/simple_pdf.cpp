// Cairo's PDF surface with Pango text: "Helvetica" and "Helvetica Bold" are
// what fontconfig resolves (Liberation Sans here), embedded by cairo. The
// layout works in millimetres from the page's bottom edge; each line's
// baseline sits at its position.

#include "documents/writers/simple_pdf.hpp"

#include "common/text/unicode.hpp"
#include "documents/writers/document_bytes.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>

namespace tarvo::documents {
namespace {

// Renders text into a paginated PDF held in memory, then writes it to a file. simple_pdf_bytes
// cuts the text into lines, classify gives each its text, size and weight, and draw_line places it
// at a height that sinks down the page. Cairo passes its output to append_to_string, which gathers
// it in one string. Position, surface and output are locals of simple_pdf_bytes, so calls share no
// state here.
constexpr double kPointsPerMillimetre = 2.834646;
constexpr double kPageWidthPoints = 595.2756;
constexpr double kPageHeightPoints = 841.8898;
constexpr double kTopMillimetres = 280;
constexpr double kBottomMillimetres = 20;
constexpr double kLeftMillimetres = 20;
constexpr double kBlankLineMillimetres = 3;
constexpr double kMillimetresPerPoint = 0.352778;
constexpr double kLineHeightFactor = 1.4;

struct Line {
  std::string text;
  double size = 11;
  bool bold = false;
};

// A mark counts only at the very start and with its space: "### x" and an indented "- x" stay body
// text, marks included, and "**x**" is no bullet.
Line classify(std::string_view line) {
  if (line.starts_with("# ")) return {std::string(line.substr(2)), 18, true};
  if (line.starts_with("## ")) return {std::string(line.substr(3)), 14, true};
  if (line.starts_with("- ") || line.starts_with("* ")) return {"\u2022 " + std::string(line.substr(2)), 11, false};
  return {std::string(line), 11, false};
}

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

// Dropping single bytes cannot split a UTF-8 character, since the bytes of longer sequences are
// all above 0x7F.
std::string without_emphasis_marks(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '*' && c != '_' && c != '`') out.push_back(c);
  return out;
}

cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

void draw_line(cairo_t* cr, const Line& line, double y_mm) {
  std::unique_ptr<PangoLayout, decltype(&g_object_unref)> layout(pango_cairo_create_layout(cr), g_object_unref);
  std::unique_ptr<PangoFontDescription, decltype(&pango_font_description_free)> font(
      pango_font_description_from_string(line.bold ? "Helvetica Bold" : "Helvetica"), pango_font_description_free);
  // The surface's unit is the point, so an absolute size of 11 gives 11 points; a plain size would
  // also be scaled by the font map's resolution.
  pango_font_description_set_absolute_size(font.get(), line.size * PANGO_SCALE);
  pango_layout_set_font_description(layout.get(), font.get());
  // Pango draws nothing of a text that is not UTF-8
  const std::string text = common::lossy_utf8(without_emphasis_marks(line.text));
  pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
  const double baseline = static_cast<double>(pango_layout_get_baseline(layout.get())) / PANGO_SCALE;
  cairo_save(cr);
  // Cairo's y grows downward from the top edge and Pango takes the layout's top-left corner, so
  // the height is flipped and the baseline offset taken off. At 280 mm the baseline lies 841.89 -
  // 793.70 = 48.19 points below the top.
  cairo_move_to(cr, kLeftMillimetres * kPointsPerMillimetre, kPageHeightPoints - y_mm * kPointsPerMillimetre - baseline);
  pango_cairo_show_layout(cr, layout.get());
  cairo_restore(cr);
}

}  // namespace

tl::expected<std::string, std::string> simple_pdf_bytes(std::string_view text) {
  std::string out;
  cairo_surface_t* surface =
      cairo_pdf_surface_create_for_stream(append_to_string, &out, kPageWidthPoints, kPageHeightPoints);
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, "Tarvo document");
  cairo_t* cr = cairo_create(surface);
  double y = kTopMillimetres;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(start, end - start);
    start = end + 1;
    // Also removes the "\r" of a CRLF ending. As this runs before classify, "# " alone becomes "#"
    // and is drawn as body text.
    const std::size_t last = raw.find_last_not_of(" \t\r\n\f\v");
    raw = last == std::string_view::npos ? std::string_view{} : raw.substr(0, last + 1);
    const Line line = classify(raw);
    if (blank(line.text)) {
      y -= kBlankLineMillimetres;
      continue;
    }
    // Tested only before drawing, so blank lines at the end of the text open no new page.
    if (y < kBottomMillimetres) {
      cairo_show_page(cr);
      y = kTopMillimetres;
    }
    draw_line(cr, line, y);
    // Body text moves down 11 * 0.352778 * 1.4 = 5.43 mm, which fits 48 such lines between 280 and
    // 20 mm.
    y -= line.size * kMillimetresPerPoint * kLineHeightFactor;
  }
  // Emits the page still in progress; empty text thus gives one blank page.
  cairo_show_page(cr);
  cairo_destroy(cr);
  // Finishing writes the rest of the PDF into `out`, so the status and the string are complete
  // only after it.
  cairo_surface_finish(surface);
  const cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) return tl::unexpected(std::string(cairo_status_to_string(status)));
  return out;
}

tl::expected<std::uint64_t, std::string> simple_pdf_from_text(const std::filesystem::path& path,
                                                              std::string_view text) {
  auto bytes = simple_pdf_bytes(text);
  if (!bytes) return tl::unexpected("write failed: " + bytes.error());
  if (auto written = write_document_bytes(path, *bytes); !written) return tl::unexpected("write failed: " + written.error());
  return bytes->size();
}

}  // namespace tarvo::documents
