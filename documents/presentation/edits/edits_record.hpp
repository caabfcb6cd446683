#pragma once

// One batch of changes to a deck's authoring draft: element edits and groups
// of elements appended to slides. Reading checks the JSON shape only; the
// applier judges slide and element numbers, kinds and fields.

#include "documents/presentation/model/deck.hpp"
#include "documents/records/element_edit.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <string>
#include <vector>

namespace tarvo::documents {

struct Edits {
  std::vector<ElementEdit> edits{};
  std::vector<AppendElements<Element>> append_elements{};
};

// Members are read in key order, so of several faults the one under the
// smallest key is reported ("append_elements" before "edits").
tl::expected<Edits, std::string> deserialize_presentation_edits(const nlohmann::json& value);

}  // namespace tarvo::documents
