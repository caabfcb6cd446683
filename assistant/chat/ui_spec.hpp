#pragma once

// The compiler of a render_ui call's interface spec, as far as the argument
// check needs it. The compiler itself is not part of this build yet, so every
// render_ui call is refused with kRenderUiNotAvailable and nothing runs.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace tarvo::assistant {

inline constexpr std::string_view kRenderUiNotAvailable = "render_ui is not available yet";

// The compiled spec of a render_ui argument object, or the compiler's error
// text, which reaches the model unchanged.
tl::expected<nlohmann::json, std::string> compile_ui_spec(const nlohmann::json& arguments);

}  // namespace tarvo::assistant
