#pragma once

// Arguments from the model may carry members set to null where the schema
// lets them be left out; readers drop those members before they look.

#include <nlohmann/json.hpp>

namespace tarvo::documents {

// Removes every object member whose value is null, at every depth; null
// elements of arrays stay.
void walk_ui_value(nlohmann::json& value);

}  // namespace tarvo::documents
