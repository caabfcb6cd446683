#pragma once

// Records that tools give back inside their JSON results: search hits,
// document units, layout warnings of the presentation tools, the crop of an
// image element, and the nested members of graph search and verification
// results.
// The writers build JSON values, whose members come out in ascending key
// order; a float that is not finite is written as null, and no member is
// ever left out except a layout warning's `row` and `column`.

#include "common/json/json_errors.hpp"
#include "documents/records/image_crop.hpp"
#include "documents/records/record_enums.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::memory {
struct DocumentNode;
}

namespace tarvo::documents {

struct SearchHit {
  std::string label{};
  std::uint32_t number = 0;
  double score = 0;
  std::string snippet{};
  std::string title{};
};

struct DocumentUnit {
  std::string label{};
  std::uint32_t number = 0;
  std::string text{};
  std::string title{};
};

struct LayoutWarning {
  double available_height = 0;
  double available_width = 0;
  std::string code{};
  std::optional<std::uint64_t> column{};
  std::uint64_t element = 0;
  std::uint64_t estimated_lines = 0;
  double estimated_required_height = 0;
  double font_size = 0;
  std::string measurement_backend{};
  std::string message{};
  std::string requested_font_family{};
  std::vector<std::string> resolved_font_families{};
  std::optional<std::uint64_t> row{};
  std::uint64_t slide = 0;
  std::string text_preview{};
};

// The number, or null when it is not finite.
nlohmann::json finite_or_null(double value);

nlohmann::json search_hits_json(std::span<const SearchHit> hits);
nlohmann::json document_units_json(std::span<const DocumentUnit> units);
nlohmann::json layout_warnings_json(std::span<const LayoutWarning> warnings);
// No crop is null, not an object of zeros.
nlohmann::json image_crop_json(const std::optional<ImageCrop>& crop);

// The `node` member of a result object under construction: a document
// graph node, an absent optional field written as null, never left out, and
// its `properties_json` kept the text it is, not the value it holds.
void serialize_graph_node_field(nlohmann::json& object, const memory::DocumentNode& node);

// The next member of a record written member by member in its fixed order:
// the verification receipt's `page_count`, the attachment record's `size`,
// both as plain unsigned numbers.
void write_page_count_member(nlohmann::ordered_json& receipt, std::uint64_t count);
void write_size_member(nlohmann::ordered_json& attachment, std::uint64_t size);

}  // namespace tarvo::documents
