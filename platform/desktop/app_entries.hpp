#pragma once

// The programs this user's desktop entries start, through GIO's list of
// applications (the XDG data folders' applications/*.desktop): the first
// token of each entry's Exec line, found on PATH when it is a bare name,
// with the field codes dropped. Entries that run in a terminal are left
// out: what they show is the terminal, not the program.

#include <filesystem>
#include <vector>

namespace tarvo::platform {

std::vector<std::filesystem::path> desktop_entry_executables();

}  // namespace tarvo::platform
