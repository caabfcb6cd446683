#pragma once

// The UI spec schema: the parameters of the render_ui tool and the reference
// every UI spec is checked against; its strict form is the visual of the
// structured answer contract.

#include <nlohmann/json.hpp>

namespace tarvo::assistant {

// The UI spec schema, parsed afresh on every call. The text is fixed, so a
// parse failure is a fault of this build: it is logged as "compiled UI
// schema" and the program stops.
nlohmann::json ui_spec_schema();

}  // namespace tarvo::assistant
