#pragma once

// Starts one tarvo-cua-service as a child of the desktop program and proves,
// in the opening hello, that this program holds the fresh per-launch key the
// child was given. The key reaches the child only in its environment, which
// the service wipes at once; it is never logged, shown or stored.

#include "cua/client/service/launch_support.hpp"
#include "cua/client/service/service_client.hpp"

#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarvo::cua_client {

inline constexpr std::string_view kCuaServiceMissing = "Linux Computer Use service is missing";
inline constexpr std::string_view kHandshakeMismatch = "Native Linux helper handshake mismatch";
inline constexpr std::string_view kIpcSecretVariable = "TARVO_CUA_IPC_SECRET";
// The smallest longest image edge the service is asked for.
inline constexpr std::uint32_t kMinImageLongEdge = 256;

// The variables the service may see, each copied only when it is set here.
// The desktop's PATH and XDG_DATA_DIRS find the applications its desktop
// entries name, most of them by a bare Exec name, and the programs the
// service starts get them as the desktop would have given them.
inline constexpr std::array<std::string_view, 12> kCuaServiceEnvironment = {
    "HOME",    "USER",       "LANG",  "TMPDIR", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_STATE_HOME",
    "DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "PATH", "XDG_DATA_DIRS"};

// A ready client whose next call carries id 1, or a failure that leaves no
// service running. Blocks for at most one call's budget.
tl::expected<std::unique_ptr<CuaServiceClient>, std::string> spawn_cua_service(CancelFlag cancel,
                                                                               std::uint32_t max_image_long);

}  // namespace tarvo::cua_client
