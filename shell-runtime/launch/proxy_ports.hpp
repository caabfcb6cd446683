#pragma once

// The ports of proxies on this machine that a command's environment points
// at, which the offline sandbox user must still reach: the setup carries
// them into the firewall's exception.

#include "shell-runtime/provisioning/provisioning_messages.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::shell_runtime {

// Consulted in this order, names exact.
inline constexpr std::array<std::string_view, 10> kProxyVariables = {
    "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "WS_PROXY", "WSS_PROXY",
    "http_proxy", "https_proxy", "all_proxy", "ws_proxy", "wss_proxy",
};

// The port of a proxy URL on localhost, 127.0.0.1 or [::1]; nothing for any
// other host, a missing scheme, a missing or out-of-range port.
std::optional<std::uint16_t> loopback_proxy_port(std::string_view value);

// HTTP(S) and SOCKS proxy ports, each list ascending without repeats.
WindowsSandboxProxyListeners collect_proxy_ports_from_env(const std::map<std::string, std::string>& env);

}  // namespace tarvo::shell_runtime
