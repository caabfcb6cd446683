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

// The programs of the entries whose Categories name TerminalEmulator,
// found the same way (entries with Terminal=true included): a terminal by
// what its entry says it is, whatever its file is called.
std::vector<std::filesystem::path> terminal_emulator_programs();

// Both lists from one reading of the entries: each reading parses every
// entry file, which on a desktop of thousands of entries is most of what a
// catalogue costs.
struct DesktopEntryPrograms {
  std::vector<std::filesystem::path> executables;
  std::vector<std::filesystem::path> terminal_emulators;
};
DesktopEntryPrograms desktop_entry_programs();

}  // namespace tarvo::platform
