// Pango lays the text out in points: an absolute font size in Pango's
// device units, which this layout takes for points.

#include "documents/presentation/model/shaped_text.hpp"

#include <pango/pangocairo.h>

#include <cmath>
#include <memory>
#include <string>

namespace tarvo::documents {
namespace {

// Pango's context and layout are GObjects that end with an unref, while a font description has its
// own free function, hence two deleters.
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct DescriptionFree {
  void operator()(PangoFontDescription* description) const { pango_font_description_free(description); }
};

// Converts points to Pango units, 18 points becoming 18432. A value that is not finite, is under
// one unit or reaches 1e9 units becomes one point. This keeps the cast to int in range and keeps a
// width of -1 unit, which Pango reads as no wrapping, from getting through.
int pango_units(double points) {
  const double units = points * PANGO_SCALE;
  return std::isfinite(units) && units >= 1 && units < 1e9 ? static_cast<int>(units) : PANGO_SCALE;
}

}  // namespace

std::size_t shaped_line_count(std::string_view text, std::string_view font_family, double font_size, double width,
                              bool bold) {
  // The default font map belongs to Pango and is not released here; the context made from it is.
  std::unique_ptr<PangoContext, ObjectUnref> context(pango_font_map_create_context(pango_cairo_font_map_get_default()));
  std::unique_ptr<PangoLayout, ObjectUnref> layout(pango_layout_new(context.get()));
  std::unique_ptr<PangoFontDescription, DescriptionFree> font(pango_font_description_new());
  // The copy supplies the terminating null that a string_view does not promise.
  const std::string family(font_family);
  pango_font_description_set_family(font.get(), family.c_str());
  pango_font_description_set_weight(font.get(), bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_absolute_size(font.get(), pango_units(font_size));
  pango_layout_set_font_description(layout.get(), font.get());
  pango_layout_set_width(layout.get(), pango_units(width));
  pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
  return static_cast<std::size_t>(std::max(1, pango_layout_get_line_count(layout.get())));
}

}  // namespace tarvo::documents
