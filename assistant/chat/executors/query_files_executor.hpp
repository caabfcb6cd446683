#pragma once

// The executor of query_files: structured search of the file index (type,
// classified category, topic label, name, modification age, size). One
// statement with bound parameters narrows the `files` rows; each row is then
// checked in memory against the search roots and the name rule, one file
// named twice (the same device and inode, or for a file gone from disk the
// same canonical path) is kept once, and one page of the matches is
// returned with its paging and a plain statement of what the search covered.
// It reads the store only and never opens the files.

#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <string>

namespace tarvo::assistant {

// The result object, or the error text of the search roots or of the
// statement.
tl::expected<nlohmann::json, std::string> run_query_files(store::Connection& connection,
                                                          const nlohmann::json& arguments);

}  // namespace tarvo::assistant
