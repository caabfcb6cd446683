/*
 * Turns result structs into JSON values for tools to return. The list writers share one loop that
 * applies a per-record writer, and optional values and floats pass through small helpers that put
 * null where there is no usable value. The last three functions instead add one member to an
 * object the caller is still building, so the caller decides when each is called.
 */
#include "documents/records/tool_results.hpp"

#include "documents/records/verification_receipt.hpp"
#include "common/json/json_record.hpp"
#include "memory/graph/graph_writes.hpp"
#include "common/try.hpp"

#include <cmath>

namespace tarvo::documents {
namespace {

using Json = nlohmann::json;

// Both branches build a Json, so the conditional has one type and an absent value becomes an
// explicit null.
template <class T>
Json value_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

template <class Record, class Write>
Json list_json(std::span<const Record> records, Write write) {
  // Starting from an array rather than a default Json, which is null, makes an empty span come out
  // as [].
  auto array = Json::array();
  for (const auto& record : records) array.push_back(write(record));
  return array;
}

Json layout_warning_json(const LayoutWarning& w) {
  Json json{
      {"available_height", finite_or_null(w.available_height)},
      {"available_width", finite_or_null(w.available_width)},
      {"code", w.code},
      {"element", w.element},
      {"estimated_lines", w.estimated_lines},
      {"estimated_required_height", finite_or_null(w.estimated_required_height)},
      {"font_size", finite_or_null(w.font_size)},
      {"measurement_backend", w.measurement_backend},
      {"message", w.message},
      {"requested_font_family", w.requested_font_family},
      {"resolved_font_families", w.resolved_font_families},
      {"slide", w.slide},
      {"text_preview", w.text_preview},
  };
  // Presence is tested, not the value, so a column or row of 0 is still written.
  if (w.column) json["column"] = *w.column;
  if (w.row) json["row"] = *w.row;
  return json;
}

}  // namespace

// JSON has no spelling for NaN or infinity. Converting here makes the value null in memory too,
// not only once it is printed.
Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json search_hits_json(std::span<const SearchHit> hits) {
  return list_json(hits, [](const SearchHit& hit) {
    return Json{{"label", hit.label},
                {"number", hit.number},
                {"score", finite_or_null(hit.score)},
                {"snippet", hit.snippet},
                {"title", hit.title}};
  });
}

Json document_units_json(std::span<const DocumentUnit> units) {
  return list_json(units, [](const DocumentUnit& unit) {
    return Json{{"label", unit.label}, {"number", unit.number}, {"text", unit.text}, {"title", unit.title}};
  });
}

Json layout_warnings_json(std::span<const LayoutWarning> warnings) {
  return list_json(warnings, layout_warning_json);
}

Json image_crop_json(const std::optional<ImageCrop>& crop) {
  if (!crop) return nullptr;
  return Json{{"bottom", finite_or_null(crop->bottom)},
              {"left", finite_or_null(crop->left)},
              {"right", finite_or_null(crop->right)},
              {"top", finite_or_null(crop->top)}};
}

// Replaces any `node` already there. `object` must be an object or null, since indexing another
// JSON type by key throws.
void serialize_graph_node_field(Json& object, const memory::DocumentNode& node) {
  object["node"] = Json{
      {"entity_key", node.entity_key},
      {"file_id", value_or_null(node.file_id)},
      {"id", node.id},
      {"kind", node.kind},
      {"name", node.name},
      {"properties_json", node.properties_json},
      {"summary", node.summary},
      {"workspace_id", value_or_null(node.workspace_id)},
  };
}

// An ordered_json keeps insertion order, so the moment of this call fixes where a new member
// stands in the receipt.
void write_page_count_member(nlohmann::ordered_json& receipt, std::uint64_t count) { receipt["page_count"] = count; }

void write_size_member(nlohmann::ordered_json& attachment, std::uint64_t size) { attachment["size"] = size; }

}  // namespace tarvo::documents
