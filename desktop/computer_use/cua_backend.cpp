/*
 * Answers the settings screens from constants, without asking a service or the system. One fixed
 * description is built in the first public function; the service variant and both permission
 * answers are derived from it, so a change there reaches all of them.
 */
#include "desktop/computer_use/cua_backend.hpp"

#include <string>

namespace tarvo::desktop {

namespace {

constexpr std::string_view kPlatform = "linux";

// Every state other than granted becomes unknown, so callers have just two results to handle.
PermissionState granted_or_unknown(PermissionState state) {
  return state == kPermissionGranted ? kPermissionGranted : kPermissionUnknown;
}

}  // namespace

tl::expected<ComputerUsePermissionStatus, std::string> cua_backend_info_in_process() {
  return ComputerUsePermissionStatus{.accessibility = kPermissionUnknown,
                                     .screen_recording = kPermissionUnknown,
                                     .platform = std::string(kPlatform),
                                     .executor = "current_process",
                                     .ready = true};
}

tl::expected<ComputerUsePermissionStatus, std::string> cua_backend_info_service() {
  // The call above always returns a value, so the arrow access needs no check here or in the
  // permission functions; if it could fail, each of them would have to test first.
  auto info = cua_backend_info_in_process();
  info->executor = "service";
  return info;
}

tl::expected<PermissionState, std::string> cua_primary_permission_status(const CuaClient& /*client*/) {
  return granted_or_unknown(cua_backend_info_in_process()->accessibility);
}

tl::expected<PermissionState, std::string> cua_secondary_permission_status(const CuaClient& /*client*/) {
  return granted_or_unknown(cua_backend_info_in_process()->screen_recording);
}

}  // namespace tarvo::desktop
