#pragma once

// check_python_deps: which of the given import names the user's python3
// can import, its version, and whether pip and uv are on the search path,
// asked of python3 itself inside the sandbox (offline, only the authorised
// roots and the sandbox's temporary folder writable, 20 s).

#include "sandbox/command_request.hpp"
#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <span>
#include <string>

namespace tarvo::assistant {

inline constexpr std::chrono::seconds kProbeTimeout{20};

// `/bin/sh -c <command_line>` as the probe runs: in the first root (which
// `roots` must have), every root that exists writable, the sandbox's temporary folder
// writable, no network, kProbeTimeout.
sandbox::SandboxCommandRequest python_probe_request(std::string command_line, std::span<const std::string> roots);

tl::expected<nlohmann::json, std::string> run_check_python_deps(store::Connection& connection,
                                                                const nlohmann::json& arguments);

}  // namespace tarvo::assistant
