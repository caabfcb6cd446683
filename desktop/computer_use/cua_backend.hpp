#pragma once

// What the desktop side knows of the computer-use backend before the
// computer-use service and its client exist: a client always falls back to
// answering in process, and the backend describes itself without asking
// anyone.

#include "desktop/commands/records.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::desktop {

// Smaller long edges are raised to this.
inline constexpr std::uint32_t kMinimumImageLongEdge = 256;

struct CuaClient {
  bool connected_to_service = false;
  std::uint32_t max_image_long_edge = 0;
};

// Starting the computer-use service comes with the service itself; until then
// every attempt fails with this text.
inline constexpr std::string_view kCuaServiceUnavailable =
    "Computer Use service error: the computer-use service is not available yet";

// Starts and authenticates a computer-use service process; fails with the
// client error's text ("Computer Use service error: …").
tl::expected<CuaClient, std::string> connect_cua_service(std::uint32_t max_image_long_edge);

// Tries the computer-use service and falls back to in-process answers, with
// a warning when the service's state changes; never fails.
CuaClient connect_cua_client_or_fallback(std::uint32_t max_image_long_edge);

// Executor "current_process", ready, both permissions unknown.
tl::expected<ComputerUsePermissionStatus, std::string> cua_backend_info_in_process();
// The same with executor "service"; the service is not asked.
tl::expected<ComputerUsePermissionStatus, std::string> cua_backend_info_service();

// The answers to a request for the accessibility (primary) or the screen
// recording (secondary) permission: granted only when the in-process
// description says so.
tl::expected<PermissionState, std::string> cua_primary_permission_status(const CuaClient& client);
tl::expected<PermissionState, std::string> cua_secondary_permission_status(const CuaClient& client);

}  // namespace tarvo::desktop
