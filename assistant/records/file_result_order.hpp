#pragma once

// The order of the file search's hits before paging, chosen by the tool
// argument sort_by: "largest" and "smallest" by size, "recently_indexed" by
// index time, "name" by path alone, anything else by modification time
// (newest first). A key that is missing or not a whole number in the signed
// 64-bit range ranks as the smallest value; equal keys fall back to the path
// in plain byte order.

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace tarvo::assistant {

// Whether hit `a` comes strictly before hit `b` under `sort_by`; meant for a
// stable sort, so hits that compare equal keep the search's order.
bool file_result_sorts_before(std::string_view sort_by, const nlohmann::json& a, const nlohmann::json& b);

}  // namespace tarvo::assistant
