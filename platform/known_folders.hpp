#pragma once

// The per-user folders the program keeps its data in.
//
//   RoamingAppData  $XDG_DATA_HOME, else $HOME/.local/share
//   LocalAppData    $XDG_STATE_HOME, else $HOME/.local/state
//   Profile         $HOME, else the home folder of the user database
//
// As the XDG base-directory rules say, an XDG variable that is unset, empty
// or relative is ignored and the default applies. A relative $HOME is
// ignored too, so no data folder ever depends on the working folder.

#include <filesystem>
#include <optional>

namespace tarvo::platform {

enum class KnownFolder { RoamingAppData, LocalAppData, Profile };

// The folder's path (which may not exist yet), or nothing when no home
// folder can be found.
std::optional<std::filesystem::path> known_folder(KnownFolder folder);

// <roaming application data>/tarvo: the folder of tarvo.db and settings.json.
std::optional<std::filesystem::path> tarvo_data_dir();

}  // namespace tarvo::platform
