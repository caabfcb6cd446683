#pragma once

// What may be an application target: a local executable file, named by its
// canonical path, with the risk the deny list gives its names or its
// content, and terminals known as terminals whatever they are called.

#include "cua/protocol/app_record.hpp"
#include "cua/protocol/errors.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::cua::service {

inline constexpr std::string_view kPrivilegedAppWarning =
    "This Linux application contains privileged or sensitive controls";

// The risk of an executable by its file stem, compared ASCII case-blind and
// exactly (cmd2 is normal).
AppRisk deny_list_risk(std::string_view stem);

// The risk of the executable asked for as `requested` and found at
// `canonical`: the higher of the deny list's risks for either name (also
// without an interpreter's version, python3.11 as python) and of the
// program of the list whose content (SHA-256) the file has; forbidden for
// the chosen x-terminal-emulator and for the program of any desktop entry
// in the TerminalEmulator category.
//
// `terminals` is what terminal_program_paths() gave for the entries just
// read (a whole catalogue reads them once); without it the service's own
// reading is used, made again every 15 seconds.
AppRisk executable_risk(std::string_view requested, const std::string& canonical,
                        const std::set<std::string>* terminals = nullptr);

// The canonical paths of the chosen terminal and of the terminal emulator
// programs the desktop entries name.
std::set<std::string> terminal_program_paths(const std::vector<std::filesystem::path>& entry_terminals);

// The canonical path of a local, existing regular file with an execute bit.
// Relative paths, files on network file systems (NFS, SMB, FUSE) and
// anything else are refused with the system's texts.
tl::expected<std::string, AppError> validate_app_executable(std::string_view path);

// The record of the executable at `path`, running as `pid` when given; a
// running program also takes the deny list's risk for the WM_CLASS names of
// its windows (a terminal's window class names the terminal), and is
// forbidden when its accessibility trees hold a terminal widget.
tl::expected<AppRecord, AppError> make_app_record(std::string_view path, std::optional<std::uint32_t> pid,
                                                 const std::set<std::string>* terminals = nullptr);

// Forbidden applications are refused before anything acts on them.
tl::expected<AppRecord, AppError> check_app_allowed(AppRecord record);

}  // namespace tarvo::cua::service
