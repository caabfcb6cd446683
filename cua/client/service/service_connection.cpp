#include "cua/client/service/service_connection.hpp"

#include "common/logging/logging.hpp"
#include "cua/client/service/service_launch.hpp"

#include <atomic>

namespace tarvo::cua_client {

CuaClient::~CuaClient() {
  if (CuaServiceClient* connection = service()) terminate_cua_service_child(*connection);
}

tl::expected<CuaClient, std::string> connect_cua_service(std::uint32_t max_image_long) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto started = spawn_cua_service(std::move(cancel), max_image_long);
  if (!started) return tl::unexpected(std::string(kCuaServiceErrorPrefix) + started.error());
  common::logger(kCuaIpcLogTarget)->info(kCuaServiceConnected);
  return CuaClient(std::move(*started));
}

CuaClient connect_cua_client_or_fallback(std::uint32_t max_image_long) {
  auto connected = connect_cua_service(max_image_long);
  if (connected) return std::move(*connected);
  common::logger(kCuaIpcLogTarget)->warn("{} error={}", kCuaServiceFallback, connected.error());
  return CuaClient();
}

void terminate_cua_service_child(CuaServiceClient& service) { service.terminate(); }

}  // namespace tarvo::cua_client
