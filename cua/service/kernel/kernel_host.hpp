#pragma once

// The kernel-host mode of tarvo-cua-service: Node.js runs the computer-use
// kernel script confined (kernel_sandbox.hpp) with its own permission model
// on, only the script readable, on this process's own standard streams, so
// the desktop program's pipes reach Node.js directly. The staging is checked
// before anything is made, the kernel's profile folder lives as long as the
// run, and a sandbox that cannot be made ends the run: Node.js never runs
// unconfined.

#include <tl/expected.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::cua::service {

inline constexpr std::string_view kInvalidKernelStaging = "Invalid private Node.js kernel staging";
inline constexpr std::string_view kCreateProfileFailed = "Create kernel sandbox: ";
inline constexpr std::string_view kNulInRuntimePath = "NUL is not allowed in runtime paths";
inline constexpr std::string_view kCannotStartKernel = "Cannot start confined Node thread";
inline constexpr std::string_view kNodeExited = "Confined Node exited with ";

// The kernel folder, when the staging is sound: a valid profile name, and a
// Node.js program and a kernel script that are regular files (not links),
// named by absolute paths without links in one folder (not the root).
tl::expected<std::filesystem::path, std::string> check_kernel_staging(const std::filesystem::path& node,
                                                                      const std::filesystem::path& script,
                                                                      std::string_view profile);

// Node.js's command line, the program first.
tl::expected<std::vector<std::string>, std::string> kernel_node_command(const std::filesystem::path& node,
                                                                        const std::filesystem::path& script);

// Nothing when Node.js exited with code 0, else the error text.
tl::expected<void, std::string> run_kernel_host(const std::filesystem::path& node, const std::filesystem::path& script,
                                                std::string_view profile);

}  // namespace tarvo::cua::service
