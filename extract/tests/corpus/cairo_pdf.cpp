// The cairo PDF of the test corpus.

#include "extract/tests/corpus/cairo_pdf.hpp"

#include "extract/tests/corpus/rich_source.hpp"

#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <string>

namespace tarvo::extract::testing {

namespace {

// Draws text with pango onto cairo PDF surfaces, either as a fixed sample of raised letters and
// justified prose or as one page of given lines. Both writers keep a running y that starts at the
// top margin and grows by the measured height of each layout plus a gap. Each layout is released
// once drawn, and the context goes before the surface is finished, which completes the file on
// disk. Sizes are in points, the unit of cairo's PDF surfaces.
constexpr double kPageWidth = 595;
constexpr double kPageHeight = 842;
constexpr double kMargin = 40;
constexpr int kColumnWidth = 300;

// Markup with the logo and formulas the raised and lowered text makes.
constexpr const char* kRaisedMarkup =
    "Typeset with L<span rise=\"3000\" size=\"smaller\">A</span>T<span rise=\"-2500\">E</span>X by the crew, "
    "the water held H<sub>2</sub>O and salt, and the load grew as x<sup>2</sup> per berth. "
    "The T<span rise=\"-2500\">E</span>X files sat beside the ledger.";

}  // namespace

void write_cairo_pdf(const std::filesystem::path& path) {
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), kPageWidth, kPageHeight);
  cairo_t* cr = cairo_create(surface);
  PangoFontDescription* font = pango_font_description_from_string("DejaVu Serif 11");
  double y = kMargin;
  // Draws a layout with its top left corner at the margin and y, moves y below it, and releases
  // the layout. The caller must not use the layout afterwards.
  const auto show = [&](PangoLayout* layout) {
    cairo_move_to(cr, kMargin, y);
    pango_cairo_show_layout(cr, layout);
    int height = 0;
    pango_layout_get_pixel_size(layout, nullptr, &height);
    y += height + 8;
    g_object_unref(layout);
  };
  PangoLayout* raised = pango_cairo_create_layout(cr);
  pango_layout_set_font_description(raised, font);
  // Pango measures widths in units of 1/PANGO_SCALE, while cairo and the pixel size above work in
  // whole points.
  pango_layout_set_width(raised, kColumnWidth * PANGO_SCALE);
  pango_layout_set_markup(raised, kRaisedMarkup, -1);
  show(raised);
  // Justified into a narrow column, the prose gets gaps of several spaces.
  const std::vector<std::string> prose = rich_prose();
  // Twelve is well within the 48 paragraphs rich_prose() returns, so the index needs no check.
  for (std::size_t i = 0; i < 12; ++i) {
    // Tested before a paragraph is laid out: past 842 - 80 = 762 the next one starts a new page.
    if (y > kPageHeight - 2 * kMargin) {
      cairo_show_page(cr);
      y = kMargin;
    }
    PangoLayout* layout = pango_cairo_create_layout(cr);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_width(layout, kColumnWidth * PANGO_SCALE);
    pango_layout_set_justify(layout, TRUE);
    pango_layout_set_text(layout, prose[i].c_str(), -1);
    show(layout);
  }
  // Layouts keep their own copy of the description, so one font serves them all and is freed once
  // at the end.
  pango_font_description_free(font);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
}

void write_cairo_pdf_lines(const std::filesystem::path& path, const std::vector<std::string>& lines) {
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), kPageWidth, kPageHeight);
  cairo_t* cr = cairo_create(surface);
  PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans 12");
  double y = kMargin;
  for (const std::string& line : lines) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    pango_layout_set_font_description(layout, font);
    // The full width between the margins, 595 - 80 = 515 points; a longer line wraps, and the
    // measured height then covers all its rows.
    pango_layout_set_width(layout, static_cast<int>(kPageWidth - 2 * kMargin) * PANGO_SCALE);
    pango_layout_set_text(layout, line.c_str(), -1);
    cairo_move_to(cr, kMargin, y);
    pango_cairo_show_layout(cr, layout);
    int height = 0;
    pango_layout_get_pixel_size(layout, nullptr, &height);
    // No page is ever started here, so the lines have to fit the height of one.
    y += height + 10;
    g_object_unref(layout);
  }
  pango_font_description_free(font);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
}

}  // namespace tarvo::extract::testing
