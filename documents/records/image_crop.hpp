#pragma once

// How much of a source image is cut away at each edge before the rest fills
// its frame: the `crop` of presentation image elements, element edits and
// object edits. The reader checks the shape only; every user of a crop checks
// its range (edges in [0, 1), opposite edges summing below 1) before applying
// it.

#include "common/json/json_errors.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <optional>

namespace tarvo::documents {

// Fractions of the source's width (left, right) and height (top, bottom).
struct ImageCrop {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;

  bool operator==(const ImageCrop&) const = default;
};

// null gives no crop. An object names its edges (an absent edge is 0); an
// array gives up to four edges in the order left, top, right, bottom.
tl::expected<std::optional<ImageCrop>, common::JsonError> read_image_crop(const nlohmann::json& value);

}  // namespace tarvo::documents
