#pragma once

// The PresentationML of one slide part and the DrawingML of each element:
// text boxes, pictures, tables, chart frames and diagram shapes, one shape
// each in drawing order, filled into fixed templates. Pictures and charts
// are registered with the package being written, which gives back the
// relationship id to embed.

#include "documents/presentation/model/deck.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::documents {

struct PictureMedia {
  std::string relationship_id;
  double pixel_width = 0;
  double pixel_height = 0;
};

// What the package does for a picture or a chart of the slide being written.
class SlidePartRegistry {
 public:
  virtual ~SlidePartRegistry() = default;
  virtual tl::expected<PictureMedia, std::string> register_image(const std::string& path, std::size_t shape_id) = 0;
  virtual tl::expected<std::string, std::string> register_chart(const ChartSpec& chart, std::size_t shape_id,
                                                                std::string_view font_family,
                                                                std::string_view background) = 0;
};

// The whole text of a slide part from its normalised background colour and
// its elements' XML.
std::string slide_part_xml(std::string_view background, std::string_view shapes);

// The element's one shape. `shape_id` is the element's index + 2; the
// typeface is the deck font unless a text box names its own.
tl::expected<std::string, std::string> element_xml(const Element& element, std::size_t shape_id,
                                                   std::string_view deck_font, std::string_view background,
                                                   SlidePartRegistry& registry);

std::string xfrm_xml(const ElementGeometry& box);

struct TextRunStyle {
  double size = 24;
  std::string_view color;  // normalised
  std::string_view typeface;
  bool bold = false;
  bool italic = false;
  std::string_view align = "l";
  std::string_view anchor = "t";
  double line_spacing = 1.1;
};

// `a:bodyPr`, `a:lstStyle` and one paragraph per "\n"-separated segment.
std::string text_body_xml(std::string_view text, const TextRunStyle& style);

std::string xml_escape_text(std::string_view text);

}  // namespace tarvo::documents
