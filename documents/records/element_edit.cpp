/*
 * Reads a JSON list of edits into `ElementEdit` values. For each item the record reader matches
 * members against `kFields` and passes a field index to `read_field`, which stores the value in
 * the matching member. Fields with a type of their own are handled there directly; the many plain
 * numbers and texts go through two lookup functions that map an index to its member. The first
 * member that cannot be read ends the item with its error.
 */
#include "documents/records/element_edit.hpp"

#include "common/json/json_record.hpp"
#include "common/try.hpp"

namespace tarvo::documents {
namespace {

using common::JsonError;
using common::RecordField;

// The enumerators are positions in `kFields`, so both lists must keep the same 31 entries in the
// same order. For example, `kCrop` is 23 and "crop" is entry 23 counting from 0; a field inserted
// in only one list would send later values to the wrong members.
enum Field : std::size_t {
  kSlide, kKind, kTarget, kTargetId, kElement, kMatchText, kX, kY, kWidth, kHeight, kSize, kText, kColumnWidths,
  kFont, kColor, kBold, kItalic, kAlign, kVerticalAlign, kLineSpacing, kPath, kAlt, kFit, kCrop, kShape, kFill,
  kStroke, kStrokeWidth, kHeaderFill, kBodyFill, kHeaderColor,
};

constexpr RecordField optional(std::string_view name) { return {.name = name, .required = false}; }

constexpr RecordField kFields[] = {
    {"slide"},                optional("kind"),         optional("target"),       optional("target_id"),
    optional("element"),      optional("match_text"),   optional("x"),            optional("y"),
    optional("width"),        optional("height"),       optional("size"),         optional("text"),
    optional("column_widths"), optional("font"),         optional("color"),        optional("bold"),
    optional("italic"),       optional("align"),        optional("vertical_align"), optional("line_spacing"),
    optional("path"),         optional("alt"),          optional("fit"),          optional("crop"),
    optional("shape"),        optional("fill"),         optional("stroke"),       optional("stroke_width"),
    optional("header_fill"),  optional("body_fill"),    optional("header_color"),
};
constexpr common::RecordShape kEditShape{.name = "Edit", .fields = kFields, .unknown_fields = common::UnknownFields::kReject};

// A null result means that the field is not a plain number, which `read_field` uses to fall
// through to the texts.
std::optional<double>* number_field(ElementEdit& edit, std::size_t field) {
  switch (field) {
    case kX: return &edit.x;
    case kY: return &edit.y;
    case kWidth: return &edit.width;
    case kHeight: return &edit.height;
    case kSize: return &edit.size;
    case kLineSpacing: return &edit.line_spacing;
    case kStrokeWidth: return &edit.stroke_width;
    default: return nullptr;
  }
}

// Call this only for text fields: any index without a case, not just `kHeaderColor`, lands in
// `header_color`. A new field of another type therefore needs its own case in `read_field` or
// `number_field`.
std::optional<std::string>& text_field(ElementEdit& edit, std::size_t field) {
  switch (field) {
    case kKind: return edit.kind;
    case kTargetId: return edit.target_id;
    case kMatchText: return edit.match_text;
    case kText: return edit.text;
    case kFont: return edit.font;
    case kColor: return edit.color;
    case kAlign: return edit.align;
    case kVerticalAlign: return edit.vertical_align;
    case kPath: return edit.path;
    case kAlt: return edit.alt;
    case kFit: return edit.fit;
    case kShape: return edit.shape;
    case kFill: return edit.fill;
    case kStroke: return edit.stroke;
    case kHeaderFill: return edit.header_fill;
    case kBodyFill: return edit.body_fill;
    default: return edit.header_color;
  }
}

tl::expected<void, JsonError> read_field(ElementEdit& edit, std::size_t field, const nlohmann::json& value) {
  // The slide is read before the null test below, so a null slide goes to the integer reader and
  // is not skipped like a null in the other fields.
  if (field == kSlide) {
    edit.slide = TRY(common::read_u64(value));
    return {};
  }
  if (value.is_null()) return {};
  switch (field) {
    case kTarget:
      // The JSON value is kept whole, whatever its type, because a target may be a string or an
      // integer.
      edit.target = value;
      break;
    case kElement:
      edit.element = TRY(common::read_u64(value));
      break;
    case kColumnWidths:
      edit.column_widths = TRY(common::read_f64s(value));
      break;
    case kBold:
      edit.bold = TRY(common::read_bool(value));
      break;
    case kItalic:
      edit.italic = TRY(common::read_bool(value));
      break;
    case kCrop:
      edit.crop = TRY(read_image_crop(value));
      break;
    default:
      // The number lookup must come first, since `text_field` has no way to say that an index is
      // not a text.
      if (auto* number = number_field(edit, field)) *number = TRY(common::read_f64(value));
      else text_field(edit, field) = TRY(common::read_string(value));
      break;
  }
  return {};
}

tl::expected<ElementEdit, JsonError> read_edit(const nlohmann::json& value) {
  ElementEdit edit;
  TRY(common::read_record(value, kEditShape, [&edit](std::size_t field, const nlohmann::json& member) {
    return read_field(edit, field, member);
  }));
  return edit;
}

}  // namespace

tl::expected<std::vector<ElementEdit>, JsonError> deserialize_element_edits(const nlohmann::json& value) {
  return common::read_list(value, read_edit);
}

}  // namespace tarvo::documents
