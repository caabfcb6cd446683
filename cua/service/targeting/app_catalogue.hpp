#pragma once

// The applications "listApps" offers: the processes behind this desktop's
// client windows and the programs of the XDG desktop entries, one record
// per executable (a second running process of one executable follows the
// others), with the foreground application first.

#include "cua/protocol/app_record.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarvo::cua::service {

// What the catalogue is built from, taken once at its start.
struct CatalogueInput {
  // The process of the active window, 0 when there is none.
  std::uint32_t foreground_pid = 0;
  // The processes of the client windows, in the window manager's order.
  std::vector<std::uint32_t> window_pids;
  // The executables the desktop entries start.
  std::vector<std::string> entry_executables;
  // The terminals' canonical paths read with the entries; when absent, the
  // service's own reading of them.
  std::optional<std::set<std::string>> terminal_programs;
};

// The records in catalogue order: the foreground entry, then running before
// not running, then display names with ASCII letters lowered, byte by byte.
std::vector<AppRecord> build_app_catalog_from(const CatalogueInput& input);

// The catalogue of this desktop now. Without a display only the desktop
// entries are listed.
std::vector<AppRecord> build_app_catalog();

}  // namespace tarvo::cua::service
