#pragma once

// The test that steers new presentation files away from `apply_patch`.

#include <nlohmann/json.hpp>

namespace tarvo::assistant {

// Whether an `apply_patch` `changes` array adds a PPTX file: an object with
// `op` exactly "add" and a string `path` ending in ".pptx" in any ASCII
// letter case.
bool patch_adds_presentation(const nlohmann::json& changes);

}  // namespace tarvo::assistant
