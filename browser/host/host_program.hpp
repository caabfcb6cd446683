#pragma once

// The browser host program: started by Chrome or Edge for the extension, it
// serves a Unix socket to the desktop program, announces itself with a
// record and a secret in the connections folder, and relays requests until
// the browser closes the native channel, when it removes its files and ends
// with status 0.

#include "browser/bridge/browser_error.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::browser::host {

// The program: the exit status of a failed start (1, after an "Error: "
// line); a served channel ends the process itself.
int host_main(const std::vector<std::string>& arguments);

// The secret in `path` when an earlier host of this process id left one of
// at least 32 bytes in a file that is this user's alone; else a fresh one,
// 64 hex digits of 32 random bytes, written to a new file of mode 0600.
tl::expected<std::string, BrowserError> load_or_create_secret(const std::filesystem::path& path);

}  // namespace tarvo::browser::host
