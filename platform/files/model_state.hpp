#pragma once

// The one JSON file in which a modelled facility (sandbox accounts, packet
// filter table, folder access lists) keeps its state: read whole with a
// size limit, replaced atomically (mode 0600 in a 0700 folder) on every
// change, so a kill never leaves half of a change behind.

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace tarvo::platform {

// Where the machine-wide models (registry, service table) keep their files:
// /var/lib/tarvo-shell, owned by root, when running as root; the user's
// $XDG_STATE_HOME/tarvo-shell otherwise. None when no state folder is known.
std::optional<std::filesystem::path> machine_model_folder();

// The file's state; `empty` when there is no file yet. "the <what> <path>
// is damaged" when it is not JSON of `empty`'s kind.
tl::expected<nlohmann::json, std::string> load_model_state(const std::filesystem::path& file,
                                                           const nlohmann::json& empty, const std::string& what);
tl::expected<void, std::string> save_model_state(const std::filesystem::path& file, const nlohmann::json& state,
                                                 const std::string& what);

}  // namespace tarvo::platform
