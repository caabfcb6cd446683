#pragma once

// The diagnostic forms of store errors that the fatal start-up messages show:
// each variant by its name with its payload in parentheses, texts quoted.
//
//   Sqlite(Error { code: 14, message: "unable to open database file" })
//   Domain(NonUtf8Path("/home/a/r\xe9sum\xe9"))
//   Other("schema version 9 is newer than this program")

#include "store/error.hpp"

#include <string>

namespace tarvo::desktop {

std::string store_error_diagnostic(const store::StoreError& error);

}  // namespace tarvo::desktop
