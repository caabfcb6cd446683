#pragma once

// The executor of create_spreadsheet: an .xlsx destination inside the
// authorised roots, the `workbook` argument read and written, the new file
// indexed at once and the write recorded in the audit log.

#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <string>

namespace tarvo::assistant {

// {artifacts, bytes, document_qa_required, indexed, path, sheets}.
tl::expected<nlohmann::json, std::string> run_create_spreadsheet(store::Connection& connection,
                                                                 const nlohmann::json& arguments);

}  // namespace tarvo::assistant
