#pragma once

// What a sandboxed command sees, compiled from its spawn request: the
// system read-only, each writable root writable with its protected
// sub-paths read-only, the deny-read paths and the files their globs match
// masked, the program's own folders and the display's ways in masked, and
// an environment without display or session variables.

#include "platform/confinement/bubblewrap.hpp"
#include "shell-runtime/records/runner_message.hpp"

#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::shell_runtime {

// Never handed to a sandboxed command, whatever the request says.
inline constexpr std::array<std::string_view, 6> kWithheldVariables = {
    "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "SSH_AUTH_SOCK"};

// The size of a command's private /tmp: a command filling it gets "No space
// left on device", not the machine's memory.
inline constexpr std::uint64_t kSandboxTmpBytes = 1ULL << 30;

// Whether the command keeps the host network.
bool network_enabled(const protocol::TaggedPermissionProfile& profile);

// This process's environment as a map.
std::map<std::string, std::string> own_environment();

// `own_environment` is the command runner's, whose runtime and data
// folders are masked as well as the request's.
tl::expected<platform::ConfinedView, std::string> compile_spawn_view(
    const SpawnRequest& request, const std::map<std::string, std::string>& own_environment);

// Binds each of `metadata` (existing repository metadata in the write
// roots) read-only over the grant that shows it, where the view shows it
// writable: a path under a mask stays out of sight, one read-only already
// is left as it is.
void bind_metadata_read_only(platform::ConfinedView& view, const std::vector<std::filesystem::path>& metadata);

}  // namespace tarvo::shell_runtime
