#include "desktop/computer_use/cua_backend.hpp"

#include "common/logging/logging.hpp"
#include "desktop/startup/log_target.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

namespace tarvo::desktop {

namespace {

constexpr std::string_view kPlatform = "linux";

// The settings tabs ask for the backend every few seconds: the fallback is
// logged when the service's state changes, not on every ask.
void note_service_state(const tl::expected<CuaClient, std::string>& service) {
  static std::mutex mutex;
  static std::optional<std::string> logged_failure;
  std::lock_guard lock(mutex);
  if (service) {
    logged_failure.reset();
    return;
  }
  if (logged_failure == service.error()) return;
  logged_failure = service.error();
  common::logger(kLogTarget)
      ->warn("Computer Use service unavailable; using in-process fallbacks error={}", service.error());
}

PermissionState granted_or_unknown(PermissionState state) {
  return state == kPermissionGranted ? kPermissionGranted : kPermissionUnknown;
}

}  // namespace

tl::expected<CuaClient, std::string> connect_cua_service(std::uint32_t /*max_image_long_edge*/) {
  return tl::unexpected(std::string(kCuaServiceUnavailable));
}

CuaClient connect_cua_client_or_fallback(std::uint32_t max_image_long_edge) {
  auto service = connect_cua_service(max_image_long_edge);
  note_service_state(service);
  if (service) return *service;
  return CuaClient{.connected_to_service = false,
                   .max_image_long_edge = std::max(max_image_long_edge, kMinimumImageLongEdge)};
}

tl::expected<ComputerUsePermissionStatus, std::string> cua_backend_info_in_process() {
  return ComputerUsePermissionStatus{.accessibility = kPermissionUnknown,
                                     .screen_recording = kPermissionUnknown,
                                     .platform = std::string(kPlatform),
                                     .executor = "current_process",
                                     .ready = true};
}

tl::expected<ComputerUsePermissionStatus, std::string> cua_backend_info_service() {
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
