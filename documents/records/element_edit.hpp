#pragma once

// One precise change in a batch of changes to the current native
// presentation draft: the slide, a selector of one element on it, and the
// properties to change. The reader checks the JSON shape only (names, types,
// the presence of `slide`); whether the selection exists and the values suit
// the kind of change is judged when the batch is applied.

#include "common/json/json_errors.hpp"
#include "documents/records/image_crop.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::documents {

// Every field but `slide` is either given or not; a member that is absent or
// null leaves that property of the element unchanged. Texts are kept exactly
// as received.
struct ElementEdit {
  // selection
  std::uint64_t slide = 0;  // 1-based
  std::optional<std::string> kind{};
  std::optional<nlohmann::json> target{};  // a target id (string) or a 1-based element index (integer)
  std::optional<std::string> target_id{};
  std::optional<std::uint64_t> element{};
  std::optional<std::string> match_text{};
  // geometry, in points
  std::optional<double> x{};
  std::optional<double> y{};
  std::optional<double> width{};
  std::optional<double> height{};
  // text and table
  std::optional<double> size{};
  std::optional<std::string> text{};
  std::optional<std::vector<double>> column_widths{};
  std::optional<std::string> font{};
  std::optional<std::string> color{};
  std::optional<bool> bold{};
  std::optional<bool> italic{};
  std::optional<std::string> align{};
  std::optional<std::string> vertical_align{};
  std::optional<double> line_spacing{};
  // image
  std::optional<std::string> path{};
  std::optional<std::string> alt{};
  std::optional<std::string> fit{};
  std::optional<ImageCrop> crop{};
  // shape
  std::optional<std::string> shape{};
  std::optional<std::string> fill{};
  std::optional<std::string> stroke{};
  std::optional<double> stroke_width{};
  // table
  std::optional<std::string> header_fill{};
  std::optional<std::string> body_fill{};
  std::optional<std::string> header_color{};

  bool operator==(const ElementEdit&) const = default;
};

// The `edits` member of a batch: an array of edits, each an object by name
// or an array of all 31 fields in declaration order.
tl::expected<std::vector<ElementEdit>, common::JsonError> deserialize_element_edits(const nlohmann::json& value);

}  // namespace tarvo::documents
