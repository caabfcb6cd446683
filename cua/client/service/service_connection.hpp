#pragma once

// The desktop program's computer-use back end: a started and authenticated
// tarvo-cua-service, or, when that cannot be had, the in-process fallback
// that answers the status and permission questions without a service.
//
//   CuaClient client = connect_cua_client_or_fallback(1280);
//   if (CuaServiceClient* service = client.service()) ...
//
// Releasing a service client ends its service and the service's input
// guardian before the release returns.

#include "cua/client/service/service_client.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tarvo::cua_client {

inline constexpr std::string_view kCuaIpcLogTarget = "tarvo_cua::ipc";
inline constexpr std::string_view kCuaServiceConnected = "Computer Use connected to authenticated helper service";
inline constexpr std::string_view kCuaServiceFallback = "Computer Use service unavailable; using in-process fallback";
inline constexpr std::string_view kCuaServiceErrorPrefix = "Computer Use service error: ";

// The service connection, or none: the in-process fallback answers the
// status and permission questions from constants and holds nothing.
class CuaClient {
 public:
  // The in-process fallback.
  CuaClient() = default;
  explicit CuaClient(std::unique_ptr<CuaServiceClient> service) : service_(std::move(service)) {}
  CuaClient(CuaClient&&) noexcept = default;
  CuaClient& operator=(CuaClient&&) = delete;
  ~CuaClient();

  bool is_service() const { return service_ != nullptr; }
  // The live connection; none for the in-process fallback.
  CuaServiceClient* service() const { return service_.get(); }

 private:
  std::unique_ptr<CuaServiceClient> service_;
};

// Starts the service and proves this program to it, with a cancel flag of
// its own that the release raises. Fails with "Computer Use service error: "
// followed by the launch's failure text.
tl::expected<CuaClient, std::string> connect_cua_service(std::uint32_t max_image_long);

// The service, or, with a WARN line naming the failure, the in-process
// fallback. Never fails.
CuaClient connect_cua_client_or_fallback(std::uint32_t max_image_long);

// Raises the connection's cancel flag, so that a call still running on it
// ends as cancelled, then kills the service's process group (the input
// guardian with it) and waits for the service to end, without a time limit.
// Nothing of it fails or is logged; a connection already closed is left
// alone.
void terminate_cua_service_child(CuaServiceClient& service);

}  // namespace tarvo::cua_client
