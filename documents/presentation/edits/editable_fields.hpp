#pragma once

// Which element properties each kind of presentation edit may change. The
// edit applier refuses any other field, and the edit_presentation tool
// offers one argument variant per kind with exactly these fields.

#include <optional>
#include <string_view>
#include <vector>

namespace tarvo::documents {

// The fields of `kind` ("text", "image", "shape", "table" or "geometry",
// compared exactly), the four geometry fields first; none for any other
// kind, "chart" and "delete" included.
std::optional<std::vector<std::string_view>> element_editable_fields(std::string_view kind);

}  // namespace tarvo::documents
