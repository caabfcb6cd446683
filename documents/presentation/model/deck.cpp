// Reading the deck walks each object in key order, so that a value with
// several faults always reports the same one first; an element takes out its
// `type`, reads its kind's members, then its geometry, and refuses whatever
// is left.

#include "documents/presentation/model/deck.hpp"

#include "common/json/json_record.hpp"
#include "common/try.hpp"
#include "documents/presentation/model/rgb_color.hpp"
#include "documents/records/tool_results.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tarvo::documents {
namespace {

using Json = nlohmann::json;
using common::JsonError;
using Read = tl::expected<void, JsonError>;

// read_deck switches on the position in this list, so the order here and its case numbers belong
// together; `slides`, the last, is the default case. Entries without `.required = false` must be
// present.
constexpr common::RecordField kDeckFields[] = {
    {"title"},
    {.name = "width", .required = false},
    {.name = "height", .required = false},
    {.name = "font", .required = false},
    {.name = "background", .required = false},
    {"slides"},
};
constexpr common::RecordShape kDeckShape{
    .name = "PresentationSpec", .fields = kDeckFields, .unknown_fields = common::UnknownFields::kReject};

// Same rule as for the deck: read_chart_spec switches on these positions, with `color` as the
// default case.
constexpr common::RecordField kChartFields[] = {
    {"kind"},
    {.name = "title", .required = false},
    {"categories"},
    {"series"},
    {.name = "value_format", .required = false},
    {.name = "color", .required = false},
};
constexpr common::RecordShape kChartShape{
    .name = "ChartSpec", .fields = kChartFields, .unknown_fields = common::UnknownFields::kReject};

// Null becomes an empty optional. value_or_null writes that same null, so an unset option survives
// writing and reading.
tl::expected<std::optional<std::string>, JsonError> read_optional_string(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return TRY(common::read_string(value));
}

tl::expected<ChartSpec, JsonError> read_chart_spec(const Json& value) {
  ChartSpec chart;
  // A TRY inside the lambda leaves only the lambda; the outer one passes its error on. Members
  // that do not occur keep the defaults ChartSpec starts with.
  TRY(common::read_record(value, kChartShape, [&chart](std::size_t field, const Json& member) -> Read {
    switch (field) {
      case 0: chart.kind = TRY(common::read_string(member)); break;
      case 1: chart.title = TRY(read_optional_string(member)); break;
      case 2: chart.categories = TRY(common::read_strings(member)); break;
      case 3: chart.series = TRY(deserialize_chart_series(member)); break;
      case 4: chart.value_format = TRY(read_optional_string(member)); break;
      default: chart.color = TRY(read_optional_string(member)); break;
    }
    return {};
  }));
  return chart;
}

// The four geometry members out of the members the kind did not take; the
// rest stay behind for the caller to refuse.
tl::expected<ElementGeometry, JsonError> deserialize_geometry(common::JsonMembers& members) {
  // kNames and `slots` run in parallel: the position of a name is also the index of its target and
  // of its `seen` flag, so `width` at 2 writes geometry.width.
  constexpr std::string_view kNames[] = {"x", "y", "width", "height"};
  ElementGeometry geometry;
  double* slots[] = {&geometry.x, &geometry.y, &geometry.width, &geometry.height};
  bool seen[4] = {};
  common::JsonMembers rest;
  // Members are moved out one at a time, so after an error the list is no longer usable; read_kind
  // returns at once in that case. `rest` keeps the incoming order.
  for (auto& member : members) {
    const auto at = std::find(std::begin(kNames), std::end(kNames), member.first);
    if (at == std::end(kNames)) {
      rest.push_back(std::move(member));
      continue;
    }
    const auto index = static_cast<std::size_t>(at - std::begin(kNames));
    if (seen[index]) return tl::unexpected(common::duplicate_field(member.first));
    seen[index] = true;
    *slots[index] = TRY(common::read_f64(member.second));
  }
  // Names are checked in the order of kNames, so an element lacking both `y` and `height` is
  // reported for `y`.
  for (std::size_t i = 0; i < 4; ++i) {
    if (!seen[i]) return tl::unexpected(common::missing_field(kNames[i]));
  }
  members = std::move(rest);
  return geometry;
}

// One kind's members: its field names in declaration order, which are
// required, and how a member is read into the record.
template <class Kind>
struct KindReader {
  // Both spans only refer to the names, so the arrays behind them have to outlive the reader; the
  // ones used here are namespace constants.
  std::span<const std::string_view> fields;
  std::span<const std::string_view> required;
  std::function<Read(Kind&, std::string_view, const Json&)> read;
};

// Reads in stages, which settles what is reported first: bad values of the kind's own members,
// missing required ones, geometry, then unknown names. {"type":"text","foo":1} is therefore
// reported for the missing `text`, not for the missing `x` or for `foo`.
template <class Kind>
tl::expected<Element, JsonError> read_kind(const Json& object, const KindReader<Kind>& reader) {
  Kind kind;
  common::JsonMembers set_aside;
  std::vector<std::string_view> found;
  for (const auto& [name, value] : object.items()) {
    if (name == "type") continue;
    if (std::find(reader.fields.begin(), reader.fields.end(), name) == reader.fields.end()) {
      // Not an error yet: this may be a geometry member, and only deserialize_geometry can tell it
      // from an unknown one.
      set_aside.emplace_back(name, value);
      continue;
    }
    TRY(reader.read(kind, name, value));
    // Keeps the view from the constant field list, not `name`, so `found` does not depend on the
    // loop's iterator.
    found.push_back(reader.fields[static_cast<std::size_t>(
        std::find(reader.fields.begin(), reader.fields.end(), name) - reader.fields.begin())]);
  }
  for (std::string_view name : reader.required) {
    if (std::find(found.begin(), found.end(), name) == found.end()) return tl::unexpected(common::missing_field(name));
  }
  kind.geometry = TRY(deserialize_geometry(set_aside));
  // Objects iterate in sorted key order and both lists keep it, so of the leftovers `alpha` and
  // `zeta` the message names `alpha`.
  if (!set_aside.empty()) return tl::unexpected(JsonError(fmt::format("unknown field `{}`", set_aside.front().first)));
  return Element(std::move(kind));
}

constexpr std::string_view kTextFields[] = {"text",         "font", "italic", "vertical_align", "line_spacing",
                                            "size",         "color", "bold",  "align"};
constexpr std::string_view kTextRequired[] = {"text"};
// read_kind passes only names found in kTextFields, so the last branch can stand for `align`
// without a test. A name added to the list without a branch here would be read as `align`; the
// readers for images, tables and shapes work the same way.
Read read_text_member(TextElement& e, std::string_view name, const Json& v) {
  if (name == "text") e.text = TRY(common::read_string(v));
  else if (name == "font") e.font = TRY(read_optional_string(v));
  else if (name == "italic") e.italic = TRY(common::read_bool(v));
  else if (name == "vertical_align") e.vertical_align = TRY(read_optional_string(v));
  else if (name == "line_spacing") e.line_spacing = TRY(common::read_f64(v));
  else if (name == "size") e.size = TRY(common::read_f64(v));
  else if (name == "color") e.color = TRY(common::read_string(v));
  else if (name == "bold") e.bold = TRY(common::read_bool(v));
  else e.align = TRY(read_optional_string(v));
  return {};
}

constexpr std::string_view kImageFields[] = {"path", "alt", "fit", "crop"};
constexpr std::string_view kImageRequired[] = {"path", "alt"};
Read read_image_member(ImageElement& e, std::string_view name, const Json& v) {
  if (name == "path") e.path = TRY(common::read_string(v));
  else if (name == "alt") e.alt = TRY(common::read_string(v));
  else if (name == "fit") e.fit = TRY(common::read_string(v));
  else e.crop = TRY(read_image_crop(v));
  return {};
}

constexpr std::string_view kTableFields[] = {"rows",         "column_widths", "header_fill", "body_fill",
                                             "header_color", "size",          "color"};
constexpr std::string_view kTableRequired[] = {"rows"};
Read read_table_member(TableElement& e, std::string_view name, const Json& v) {
  if (name == "rows") {
    e.rows = TRY(common::read_list(v, [](const Json& row) { return common::read_strings(row); }));
  } else if (name == "column_widths") {
    // read_f64s is for a list, so null, which stands for unset, is taken out first.
    if (v.is_null()) e.column_widths.reset();
    else e.column_widths = TRY(common::read_f64s(v));
  } else if (name == "header_fill") {
    e.header_fill = TRY(read_optional_string(v));
  } else if (name == "body_fill") {
    e.body_fill = TRY(read_optional_string(v));
  } else if (name == "header_color") {
    e.header_color = TRY(read_optional_string(v));
  } else if (name == "size") {
    e.size = TRY(common::read_f64(v));
  } else {
    e.color = TRY(common::read_string(v));
  }
  return {};
}

constexpr std::string_view kChartKindFields[] = {"chart"};
// The name is not needed, since kChartKindFields holds one entry. That same list serves as the
// required list, so `chart` must be present.
Read read_chart_member(ChartElement& e, std::string_view, const Json& v) {
  e.chart = TRY(read_chart_spec(v));
  return {};
}

constexpr std::string_view kShapeFields[] = {"shape", "fill", "stroke", "stroke_width"};
constexpr std::string_view kShapeRequired[] = {"shape"};
Read read_shape_member(ShapeElement& e, std::string_view name, const Json& v) {
  if (name == "shape") e.shape = TRY(common::read_string(v));
  else if (name == "fill") e.fill = TRY(read_optional_string(v));
  else if (name == "stroke") e.stroke = TRY(read_optional_string(v));
  else e.stroke_width = TRY(common::read_f64(v));
  return {};
}

tl::expected<std::size_t, JsonError> deserialize_element_kind(const Json& value) {
  return common::read_variant(value, kElementKinds);
}

tl::expected<Element, JsonError> read_element(const Json& value) {
  if (!value.is_object()) return tl::unexpected(common::invalid_type(common::describe_unexpected(value), "internally tagged enum Element"));
  const auto type = value.find("type");
  if (type == value.end()) return tl::unexpected(common::missing_field("type"));
  // The number is a position in kElementKinds. element_kind_name looks up the same table by the
  // variant's index, so the table, these cases and the alternatives of Element have to keep one
  // order, or an element written out would read back as another kind.
  switch (TRY(deserialize_element_kind(*type))) {
    case 0: return read_kind<TextElement>(value, {kTextFields, kTextRequired, read_text_member});
    case 1: return read_kind<ImageElement>(value, {kImageFields, kImageRequired, read_image_member});
    case 2: return read_kind<TableElement>(value, {kTableFields, kTableRequired, read_table_member});
    case 3: return read_kind<ChartElement>(value, {kChartKindFields, kChartKindFields, read_chart_member});
    default: return read_kind<ShapeElement>(value, {kShapeFields, kShapeRequired, read_shape_member});
  }
}

// Text and tables without a colour of their own take the theme's text colour
// that stands out on what lies under them (the slide, or the table's cell
// fills): light text on a white slide would be unreadable.
void choose_default_text_colors(PresentationSpec& deck, const std::vector<bool>& colored) {
  // `colored` is one flat list over the slides: with 2 elements on the first slide, the second
  // slide starts at flag 2. The counter moves for pictures, charts and shapes too, which keeps it
  // in step.
  std::size_t next = 0;
  for (DeckSlide& slide : deck.slides) {
    // A slide's own background wins over the deck's.
    const std::string_view color = text_color_against(slide.background.value_or(deck.background));
    for (Element& element : slide.elements) {
      if (next < colored.size() && colored[next++]) continue;
      if (auto* text = std::get_if<TextElement>(&element)) text->color = color;
      if (auto* table = std::get_if<TableElement>(&element)) {
        // A table is judged by its own fills, not the slide: body text against the body fill,
        // header text against the header fill, with the defaults where none is set.
        table->color = text_color_against(table->body_fill.value_or(std::string(kDefaultBodyFill)));
        const std::string_view header =
            text_color_against(table->header_fill.value_or(std::string(kDefaultHeaderFill)));
        // A given header colour stays, and the chosen one is stored only when it differs from the
        // body colour. A table that named its colour was skipped above and gets no header colour
        // here.
        if (!table->header_color && header != table->color) table->header_color = std::string(header);
      }
    }
  }
}

tl::expected<PresentationSpec, JsonError> read_deck(const Json& value) {
  PresentationSpec deck;
  // whether each element, in reading order, named its colour
  std::vector<bool> colored;
  const ElementReader<Element> element_reader = [&](const Json& element) {
    // Noted from the raw JSON, because after reading a default colour looks the same as a given
    // one. Pushed before the element is read, so there is one flag per call.
    colored.push_back(element.is_object() && element.contains("color"));
    return read_element(element);
  };
  TRY(common::read_record(value, kDeckShape, [&](std::size_t field, const Json& member) -> Read {
    switch (field) {
      case 0: deck.title = TRY(common::read_string(member)); break;
      case 1: deck.width = TRY(common::read_f64(member)); break;
      case 2: deck.height = TRY(common::read_f64(member)); break;
      case 3: deck.font = TRY(common::read_string(member)); break;
      case 4: deck.background = TRY(common::read_string(member)); break;
      default: deck.slides = TRY(deserialize_slide_content(member, element_reader)); break;
    }
    return {};
  }));
  // Has to wait for the whole deck: it needs the background and each element's flag. Written decks
  // name the colour of each text and table, so reading one back leaves those colours alone.
  choose_default_text_colors(deck, colored);
  return deck;
}

template <class T>
Json value_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json numbers_json(const std::vector<double>& values) {
  auto array = Json::array();
  // Goes through finite_or_null one by one, since JSON has no way to write NaN or infinity.
  for (double value : values) array.push_back(finite_or_null(value));
  return array;
}

// The members that need more than a plain copy, each added under its name.
void serialize_chart_field(Json& object, const ChartSpec& chart) {
  auto series = Json::array();
  for (const auto& s : chart.series) {
    series.push_back({{"name", s.name}, {"values", numbers_json(s.values)}, {"color", value_or_null(s.color)}});
  }
  object["chart"] = {{"kind", chart.kind},
                     {"title", value_or_null(chart.title)},
                     {"categories", chart.categories},
                     {"series", std::move(series)},
                     {"value_format", value_or_null(chart.value_format)},
                     {"color", value_or_null(chart.color)}};
}

void serialize_type_field(Json& object, std::string_view kind) { object["type"] = kind; }
void serialize_rows_field(Json& object, const std::vector<std::vector<std::string>>& rows) { object["rows"] = rows; }
void serialize_crop_field(Json& object, const std::optional<ImageCrop>& crop) { object["crop"] = image_crop_json(crop); }
void serialize_column_widths_field(Json& object, const std::optional<std::vector<double>>& widths) {
  object["column_widths"] = widths ? numbers_json(*widths) : Json(nullptr);
}

// Visitor with one overload per element kind, so a new alternative in Element does not compile
// until it is given one. The members are written even when unset, and `out` is a reference, so the
// const operators still change the caller's object.
struct KindMembers {
  Json& out;
  void operator()(const TextElement& e) const {
    out["text"] = e.text;
    out["font"] = value_or_null(e.font);
    out["italic"] = e.italic;
    out["vertical_align"] = value_or_null(e.vertical_align);
    out["line_spacing"] = finite_or_null(e.line_spacing);
    out["size"] = finite_or_null(e.size);
    out["color"] = e.color;
    out["bold"] = e.bold;
    out["align"] = value_or_null(e.align);
  }
  void operator()(const ImageElement& e) const {
    out["path"] = e.path;
    out["alt"] = e.alt;
    out["fit"] = e.fit;
    serialize_crop_field(out, e.crop);
  }
  void operator()(const TableElement& e) const {
    serialize_rows_field(out, e.rows);
    serialize_column_widths_field(out, e.column_widths);
    out["header_fill"] = value_or_null(e.header_fill);
    out["body_fill"] = value_or_null(e.body_fill);
    out["header_color"] = value_or_null(e.header_color);
    out["size"] = finite_or_null(e.size);
    out["color"] = e.color;
  }
  void operator()(const ChartElement& e) const { serialize_chart_field(out, e.chart); }
  void operator()(const ShapeElement& e) const {
    out["shape"] = e.shape;
    out["fill"] = value_or_null(e.fill);
    out["stroke"] = value_or_null(e.stroke);
    out["stroke_width"] = finite_or_null(e.stroke_width);
  }
};

}  // namespace

// Compares field by field; a field added to DeckSlide counts only once it is named here.
bool operator==(const DeckSlide& a, const DeckSlide& b) {
  return a.notes == b.notes && a.sources == b.sources && a.background == b.background && a.elements == b.elements;
}

bool operator==(const PresentationSpec& a, const PresentationSpec& b) {
  return a.title == b.title && a.width == b.width && a.height == b.height && a.font == b.font &&
         a.background == b.background && a.slides == b.slides;
}

// The reference points into `element` and is valid only as long as it is. Each kind has a
// `geometry` member, which the generic lambda needs.
const ElementGeometry& element_geometry(const Element& element) {
  return std::visit([](const auto& kind) -> const ElementGeometry& { return kind.geometry; }, element);
}

std::string_view element_kind_name(const Element& element) { return kElementKinds[element.index()]; }

tl::expected<PresentationSpec, std::string> deserialize_presentation_slides(const nlohmann::json& value) {
  auto deck = read_deck(value);
  if (!deck) return tl::unexpected(deck.error().text());
  return std::move(*deck);
}

tl::expected<Element, std::string> deserialize_element(const nlohmann::json& value) {
  auto element = read_element(value);
  if (!element) return tl::unexpected(element.error().text());
  return std::move(*element);
}

// The inverse of read_element: geometry, type, then the kind's members go into one flat object.
// nlohmann sorts the keys whatever the order of writing, which keeps the text hashed by
// element_target_id repeatable.
tl::expected<nlohmann::json, std::string> element_to_json(const Element& element) {
  const ElementGeometry& g = element_geometry(element);
  Json out{{"x", finite_or_null(g.x)},
           {"y", finite_or_null(g.y)},
           {"width", finite_or_null(g.width)},
           {"height", finite_or_null(g.height)}};
  serialize_type_field(out, element_kind_name(element));
  std::visit(KindMembers{out}, element);
  return out;
}

namespace {

// All or nothing: an element that cannot be written leaves `object` without
// `slides`.
tl::expected<void, std::string> serialize_slides_field(Json& object, const std::vector<DeckSlide>& slides) {
  auto array = Json::array();
  for (const auto& slide : slides) {
    auto elements = Json::array();
    for (const auto& element : slide.elements) elements.push_back(TRY(element_to_json(element)));
    array.push_back({{"notes", slide.notes},
                     {"sources", slide.sources},
                     {"background", value_or_null(slide.background)},
                     {"elements", std::move(elements)}});
  }
  object["slides"] = std::move(array);
  return {};
}

}  // namespace

// Output of this function can be given to deserialize_presentation_slides, which is how
// load_draft's result is turned back into a deck: the keys are those of kDeckFields, with `slides`
// added last because it alone can fail.
tl::expected<nlohmann::json, std::string> presentation_deck_to_json(const PresentationSpec& deck) {
  Json out{{"title", deck.title},
           {"width", finite_or_null(deck.width)},
           {"height", finite_or_null(deck.height)},
           {"font", deck.font},
           {"background", deck.background}};
  TRY(serialize_slides_field(out, deck.slides));
  return out;
}

}  // namespace tarvo::documents
