#pragma once

// The executor of list_dir: one level of a folder inside the authorised
// roots, folders first, dot-entries hidden unless asked for, at most `limit`
// entries returned (200 unless given) while all of them are counted.
// Everything an entry reports comes from the listing itself: a link is
// listed as the link, so a link to a folder is a "file".

#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <string>

namespace tarvo::assistant {

inline constexpr std::uint64_t kListDirDefaultLimit = 200;

// {"dir", "entries": [{"name", "type", "size", "mtime", "path"}...], "shown",
// "total", "truncated"}, or the text of the first failure.
tl::expected<nlohmann::json, std::string> run_list_dir(store::Connection& connection, const nlohmann::json& arguments);

}  // namespace tarvo::assistant
