/*
 * Maps an edit kind to the fields it may change, by plain comparison and with a new list on each
 * call.
 */
#include "documents/presentation/edits/editable_fields.hpp"

namespace tarvo::documents {

std::optional<std::vector<std::string_view>> element_editable_fields(std::string_view kind) {
  if (kind == "text")
    return std::vector<std::string_view>{"x",     "y",    "width",  "height", "text",           "size",        "font",
                                         "color", "bold", "italic", "align",  "vertical_align", "line_spacing"};
  if (kind == "image") return std::vector<std::string_view>{"x", "y", "width", "height", "path", "alt", "fit", "crop"};
  if (kind == "shape")
    return std::vector<std::string_view>{"x", "y", "width", "height", "shape", "fill", "stroke", "stroke_width"};
  if (kind == "table")
    return std::vector<std::string_view>{"x",           "y",         "width",       "height", "column_widths",
                                         "header_fill", "body_fill", "header_color"};
  if (kind == "geometry") return std::vector<std::string_view>{"x", "y", "width", "height"};
  // No list is different from an empty one: check_kind takes it as an unsupported kind. "delete"
  // never gets that far, because apply_edit deals with it before calling check_kind.
  return std::nullopt;
}

}  // namespace tarvo::documents
