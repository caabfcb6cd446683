#pragma once

// The catalogue executor of render_ui, for calls that do not come through
// the chat turn's own dispatch (the turn compiles and stores those itself):
// it only checks the visual and reports the summary the model wrote for it;
// nothing is stored.

#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <string>

namespace tarvo::assistant {

// {"summary": the compiled spec's summary, or null}; a spec the compiler
// refuses ends the call with the compiler's text unchanged.
tl::expected<nlohmann::json, std::string> run_render_ui(store::Connection& connection, const nlohmann::json& arguments);

}  // namespace tarvo::assistant
