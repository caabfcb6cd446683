#pragma once

// prepare_python_env: a private Python environment for a skill in
// ~/.tarvo/skill-envs/<name>, made with uv inside the sandbox (network on;
// the authorised roots, ~/.tarvo, ~/.local/bin, ~/.local/share/uv and
// ~/.cache writable), with an optional pinned Python and the pip packages
// given or named in the skill's SKILL.md.
//
// A missing uv is reported with its installation guide, unless the call says
// the user agreed to installing it: then uv's release archive is fetched,
// checked against the SHA-256 the release publishes (or one pinned at
// build time) and its uv and uvx unpacked into ~/.local/bin (uv_install.hpp)
// before anything else runs; no downloaded script ever runs. uv's cache and the Pythons it installs are named
// explicitly on each command line: inside the sandbox HOME and the XDG
// folders point at the sandbox's temporary folder, and an environment must
// not refer to an interpreter that is gone after the command.

#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvo::assistant {

inline constexpr std::chrono::milliseconds kUvLookupTimeout{5'000};
inline constexpr std::chrono::milliseconds kPythonInstallTimeout{180'000};
inline constexpr std::chrono::milliseconds kVenvTimeout{60'000};
inline constexpr std::chrono::milliseconds kPipInstallTimeout{300'000};

// The folder that holds every environment the tool makes
// (~/.tarvo/skill-envs), when there is a home; the shell tool's commands
// read it, so that an environment runs at the path the tool's answer names.
std::optional<std::filesystem::path> skill_environments_folder();

tl::expected<nlohmann::json, std::string> run_prepare_python_env(store::Connection& connection,
                                                                 const nlohmann::json& arguments);

}  // namespace tarvo::assistant
