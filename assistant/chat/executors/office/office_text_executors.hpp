#pragma once

// The `inspect_office` and `edit_office_text` tools: exact text blocks of a
// DOCX or PPTX inside the authorised roots, and exact text replacements
// written to a destination there, re-indexed and recorded in the audit log.

#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <string>

namespace tarvo::assistant {

tl::expected<nlohmann::json, std::string> run_inspect_office(store::Connection& connection,
                                                             const nlohmann::json& arguments);
tl::expected<nlohmann::json, std::string> run_edit_office_text(store::Connection& connection,
                                                               const nlohmann::json& arguments);

}  // namespace tarvo::assistant
