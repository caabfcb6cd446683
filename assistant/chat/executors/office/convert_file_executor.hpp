#pragma once

// The `convert_file` tool: one file inside the authorised roots converted to
// the format its target extension names, written beside the source or at an
// explicit path, re-indexed and recorded in the audit log.

#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <string>

namespace tarvo::assistant {

tl::expected<nlohmann::json, std::string> run_convert_file(store::Connection& connection,
                                                           const nlohmann::json& arguments);

}  // namespace tarvo::assistant
