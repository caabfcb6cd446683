#pragma once

// The environment a sandboxed command starts with, built from the one the
// desktop sent: the runner's transport variables removed, pager defaults
// (the command has no terminal to page on), a search path when none was
// sent, Git's safe-directory entries for the enclosing repository (the
// sandbox user does not own the user's files), and for an offline run the
// no-network variables with deny stubs for ssh and scp at the head of the
// search path, so tools fail at once instead of waiting on a blocked
// network. Values such as /dev/null stay as they are.

#include "shell-runtime/runner/runner_error.hpp"

#include <tl/expected.hpp>

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace tarvo::shell_runtime {

using ChildEnv = std::map<std::string, std::string>;

inline constexpr std::string_view kDenyBinFolder = ".sbx-denybin";
inline constexpr std::string_view kDenyStub = "#!/bin/sh\nexit 1\n";
inline constexpr std::array<std::string_view, 2> kBlockedTools = {"ssh", "scp"};
// Stubs earlier versions made; removed where found.
inline constexpr std::array<std::string_view, 2> kRetiredTools = {"curl", "wget"};
inline constexpr std::string_view kBlackholeProxy = "http://127.0.0.1:9";

// In the order they are applied; SBX_NONET_ACTIVE replaces any value, the
// others are set only when absent.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kNoNetworkVariables = {{
    {"SBX_NONET_ACTIVE", "1"},
    {"HTTP_PROXY", kBlackholeProxy},
    {"HTTPS_PROXY", kBlackholeProxy},
    {"ALL_PROXY", kBlackholeProxy},
    {"NO_PROXY", "localhost,127.0.0.1,::1"},
    {"PIP_NO_INDEX", "1"},
    {"PIP_DISABLE_PIP_VERSION_CHECK", "1"},
    {"NPM_CONFIG_OFFLINE", "true"},
    {"CARGO_NET_OFFLINE", "true"},
    {"GIT_HTTP_PROXY", kBlackholeProxy},
    {"GIT_HTTPS_PROXY", kBlackholeProxy},
    {"GIT_SSH_COMMAND", "false"},
    {"GIT_ALLOW_PROTOCOLS", ""},
}};

// GIT_PAGER and PAGER "cat", LESS "", each only when absent (names exact).
void apply_pager_env_defaults(ChildEnv& env);

// The runner's own PATH when the map has no PATH.
void inherit_path(ChildEnv& env);

// The no-network variables, the stubs in <home>/.sbx-denybin (the command's
// HOME from the map when absolute, else the runner's; made when missing,
// mode 0755) and that folder first on PATH (once). Fails with "no
// home dir", or with the system's text when the folder or a stub cannot be
// made; variables set before a failure stay.
tl::expected<void, RunnerError> apply_sandbox_env_policy(ChildEnv& env);

// The whole preparation in its order; `offline` adds the no-network policy.
tl::expected<void, RunnerError> prepare_child_environment(ChildEnv& env, const std::filesystem::path& command_cwd,
                                                          bool offline);

}  // namespace tarvo::shell_runtime
