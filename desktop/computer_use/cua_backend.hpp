#pragma once

// The computer-use back end as the settings screens see it: the client
// (the service, else the in-process fallback) comes from the computer-use
// client, and the back end describes itself without asking anyone.

#include "cua/client/service/service_connection.hpp"
#include "desktop/commands/records.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::desktop {

using cua_client::connect_cua_client_or_fallback;
using cua_client::connect_cua_service;
using cua_client::CuaClient;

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
