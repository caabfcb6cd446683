#pragma once

// The native deck: page size, one font and one background colour, and the
// slides with their positioned text boxes, pictures, tables, charts and
// shapes. Reading checks the JSON form only (member names, types, required
// members) and fills in every default; the deck validation judges the
// values before anything is written. Writing never fails for any deck.

#include "documents/records/chart_series.hpp"
#include "documents/records/image_crop.hpp"
#include "documents/records/slide_records.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvo::documents {

// Points from the slide's top-left corner, y growing downwards.
struct ElementGeometry {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const ElementGeometry&) const = default;
};

inline constexpr std::string_view kDefaultTextColor = "F5F3EF";
// A table cell's fill when the table names none.
inline constexpr std::string_view kDefaultHeaderFill = "30343B";
inline constexpr std::string_view kDefaultBodyFill = "1C2026";

struct TextElement {
  ElementGeometry geometry{};
  std::string text{};
  std::optional<std::string> font{};  // the deck font when not set
  bool italic = false;
  std::optional<std::string> vertical_align{};
  double line_spacing = 1.1;
  double size = 24;
  std::string color{kDefaultTextColor};
  bool bold = false;
  std::optional<std::string> align{};

  bool operator==(const TextElement&) const = default;
};

struct ImageElement {
  ElementGeometry geometry{};
  std::string path{};
  std::string alt{};
  std::string fit = "contain";
  std::optional<ImageCrop> crop{};  // replaces the automatic fit when set

  bool operator==(const ImageElement&) const = default;
};

struct TableElement {
  ElementGeometry geometry{};
  std::vector<std::vector<std::string>> rows{};  // the first row is the header row
  std::optional<std::vector<double>> column_widths{};
  std::optional<std::string> header_fill{};
  std::optional<std::string> body_fill{};
  std::optional<std::string> header_color{};
  double size = 24;
  std::string color{kDefaultTextColor};

  bool operator==(const TableElement&) const = default;
};

struct ChartSpec {
  std::string kind{};
  std::optional<std::string> title{};
  std::vector<std::string> categories{};
  std::vector<ChartSeries> series{};
  std::optional<std::string> value_format{};
  std::optional<std::string> color{};  // of all chart text

  bool operator==(const ChartSpec&) const = default;
};

struct ChartElement {
  ElementGeometry geometry{};
  ChartSpec chart{};

  bool operator==(const ChartElement&) const = default;
};

struct ShapeElement {
  ElementGeometry geometry{};
  std::string shape{};
  std::optional<std::string> fill{};
  std::optional<std::string> stroke{};
  double stroke_width = 1;

  bool operator==(const ShapeElement&) const = default;
};

// The alternatives in the order of their kind names.
using Element = std::variant<TextElement, ImageElement, TableElement, ChartElement, ShapeElement>;
using DeckSlide = Slide<Element>;

inline constexpr std::string_view kElementKinds[] = {"text", "image", "table", "chart", "shape"};

struct PresentationSpec {
  std::string title{};
  double width = 960;
  double height = 540;
  std::string font = "Arial";
  std::string background = "111315";
  std::vector<DeckSlide> slides{};
};

bool operator==(const DeckSlide& a, const DeckSlide& b);
bool operator==(const PresentationSpec& a, const PresentationSpec& b);

const ElementGeometry& element_geometry(const Element& element);
std::string_view element_kind_name(const Element& element);

// The deck, every default filled in, or the first reading fault in the JSON
// kit's words ("missing field `title`", "unknown field `theme`, expected one
// of ...").
tl::expected<PresentationSpec, std::string> deserialize_presentation_slides(const nlohmann::json& value);
tl::expected<Element, std::string> deserialize_element(const nlohmann::json& value);

// Every member of every record, the unset ones as null; a number that is not
// finite as null.
tl::expected<nlohmann::json, std::string> presentation_deck_to_json(const PresentationSpec& deck);
tl::expected<nlohmann::json, std::string> element_to_json(const Element& element);

}  // namespace tarvo::documents
