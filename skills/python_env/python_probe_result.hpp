#pragma once

// What the Python probe of check_python_deps printed, read for the names
// that the user's interpreter could not import.

#include <nlohmann/json_fwd.hpp>

#include <span>
#include <string>
#include <vector>

namespace tarvo::skills {

// The requested names, in request order and with their repeats, except
// those under which the probe's "packages" object holds exactly the JSON
// value true. No "packages", one that is not an object, false, or any
// other value counts as missing.
std::vector<std::string> missing_python_packages(std::span<const std::string> requested,
                                                 const nlohmann::json& probe_result);

}  // namespace tarvo::skills
