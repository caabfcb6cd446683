#pragma once

// The mounts of a confined view laid by the sandbox's first process rather
// than by bwrap, whose every bind rereads the whole mount table (many grants
// would cost the square of their number). bwrap binds the host's root once
// at a stage inside the private /tmp and gives the first process the
// capabilities to mount in the sandbox's own user namespace; that process
// binds each grant from the stage in the view's order, masks, detaches the
// stage, forbids new user namespaces, and drops every capability before
// the command starts.

#include "platform/confinement/bubblewrap.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::platform {

// Whether `path` is a folder (links followed), and whether anything, a
// link included, is at `path` itself: what the view and the plan ask of
// each mount.
bool mount_path_is_folder(const std::filesystem::path& path);
bool mount_path_present(const std::filesystem::path& path);

// The first process's option that names the plan's descriptor.
inline constexpr std::string_view kMountPlanOption = "--mount-plan-fd=";

// The plan for `mounts` (those present on the host, with the kind of mask
// each needs), the host's root bound at `stage`, and `cwd` entered once all
// is laid.
std::string encode_mount_plan(const std::vector<ConfinedMount>& mounts, const std::filesystem::path& stage,
                              const std::filesystem::path& cwd);

// Lays the plan read from `plan_fd` (which it closes), detaches the stage,
// enters the working folder, forbids new user namespaces and drops every
// capability, keeping no_new_privs. Fails closed: an error leaves the
// command unstarted.
tl::expected<void, std::string> lay_mount_plan(int plan_fd);

}  // namespace tarvo::platform
