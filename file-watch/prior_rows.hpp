#pragma once

// The root's rows before a scan, read in one query for the quick check.

#include "file-watch/scan_file.hpp"
#include "store/connection.hpp"

#include <cstdint>

namespace tarvo::file_watch {

// Only the rows to read again bring their fingerprint: the quick check
// compares their contents with it. What cannot be read is left out.
PriorRows read_prior_rows(store::Connection& connection, std::int64_t root_id);

}  // namespace tarvo::file_watch
