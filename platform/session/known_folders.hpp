#pragma once

// The per-user folders the program keeps its data in.
//
//   RoamingAppData  $XDG_DATA_HOME, else $HOME/.local/share
//   LocalAppData    $XDG_STATE_HOME, else $HOME/.local/state
//   Profile         $HOME, else the home folder of the user database
//   Config          $XDG_CONFIG_HOME, else $HOME/.config
//
// As the XDG base-directory rules say, an XDG variable that is unset, empty
// or relative is ignored and the default applies. A relative $HOME is
// ignored too, so no data folder ever depends on the working folder.

#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

namespace tarvo::platform {

enum class KnownFolder { RoamingAppData, LocalAppData, Profile, Config };

// The folder's path (which may not exist yet), or nothing when no home
// folder can be found.
std::optional<std::filesystem::path> known_folder(KnownFolder folder);

enum class XdgSearch { Config, Data };

// Where other programs' settings are looked up, most important first: the
// user's folder ($XDG_CONFIG_HOME or $XDG_DATA_HOME, as above), then each
// absolute folder of $XDG_CONFIG_DIRS (default /etc/xdg) or $XDG_DATA_DIRS
// (default /usr/local/share:/usr/share).
std::vector<std::filesystem::path> xdg_search_folders(XdgSearch search);

// <roaming application data>/tarvo: the one folder of tarvo.db,
// settings.json and the file credential store. Paths are bytes: a folder
// whose name is not UTF-8 is used as it is.
std::optional<std::filesystem::path> tarvo_data_dir();

// Creates `folder` and every missing folder above it with mode 0700 (what
// the program keeps there is nobody else's), and narrows `folder` itself to
// 0700 when it exists wider. Fails when `folder` is not a folder.
tl::expected<void, std::error_code> create_private_folder(const std::filesystem::path& folder);

}  // namespace tarvo::platform
