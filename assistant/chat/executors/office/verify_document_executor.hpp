#pragma once

// The executor of verify_document: the `path` inside the authorised roots,
// then the verification gate; its record is the tool's result, and a gate
// error is the tool's error. A presentation adds its package inventory as
// `presentation_inventory`.

#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <string>

namespace tarvo::assistant {

tl::expected<nlohmann::json, std::string> run_verify_document(store::Connection& connection,
                                                              const nlohmann::json& arguments);

}  // namespace tarvo::assistant
