#pragma once

// The executor of get_workspace_summary: a small snapshot of the turn's
// workspace (every workspace when the turn has none) for the model: how
// many files are indexed, the six most common document types, and the
// authorised folders. It takes no arguments and only reads.
//
//   {}  ->  {"file_count": 12, "roots": ["/home/ana/Docs"],
//            "top_doc_types": [{"count": 7, "type": "invoice"}, ...]}

#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <string>

namespace tarvo::assistant {

// A failing count gives 0 and a failing type query fewer types; only the
// roots loader's failure fails the call, with its text.
tl::expected<nlohmann::json, std::string> run_get_workspace_summary(store::Connection& connection,
                                                                    const nlohmann::json& arguments);

}  // namespace tarvo::assistant
