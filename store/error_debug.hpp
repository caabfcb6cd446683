#pragma once

// The compact debug forms of store errors, as they are written into the log
// and the fatal start-up messages: each variant by its name with its payload
// in parentheses, texts and paths quoted with backslash escapes.
//
//   Sqlite(Error { code: 14, message: "unable to open database file" })
//   Domain(WorkspaceNotFound("Research"))
//   Other("schema version 9 is newer than this program")

#include "store/error.hpp"

#include <string>

namespace tarvo::store {

// The payload of a Sqlite error alone: Error { code: 14, message: "..." }.
std::string sqlite_failure_debug(const StoreError& error);
std::string workspace_error_debug(const WorkspaceError& error);
std::string store_error_debug(const StoreError& error);

}  // namespace tarvo::store
