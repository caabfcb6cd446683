#pragma once

// The confinement profile of one computer-use kernel, modelled on Linux as a
// folder $XDG_RUNTIME_DIR/tarvo/cua-kernel/<name> that the kernel host
// creates and the desktop program removes when it stops the kernel. Both
// sides accept only names of the one form the desktop program builds, so a
// name can never reach outside that folder.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tarvo::cua {

inline constexpr std::string_view kKernelProfilePrefix = "Tarvo.CuaKernel.";

// 16 to 99 bytes, the prefix first, then only ASCII letters, digits, full
// stops and hyphens.
bool is_kernel_profile_name(std::string_view name);

// The profile's folder; none for another name or without XDG_RUNTIME_DIR.
std::optional<std::filesystem::path> kernel_profile_folder(std::string_view name);

// Removes the profile's folder; other names are left alone, and a failure is
// ignored (nothing more can be done about it at stop).
void delete_cua_kernel_profile(std::string_view name);

}  // namespace tarvo::cua
