#pragma once

// The proxy a route's client uses: under RespectSystemProxy the desktop's
// settings for the request URL, cached, with the proxy variables as the
// fallback when the desktop gives no usable answer; under LibraryDefault
// libcurl's own handling of the variables.

#include "http-client/client/transport_client.hpp"
#include "http-client/errors/client_errors.hpp"
#include "http-client/proxy/proxy_rules.hpp"
#include "http-client/proxy/system_proxy_cache.hpp"
#include "platform/network/system_proxy.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <string_view>

namespace tarvo::http_client {

enum class OutboundProxyPolicy : std::uint8_t { LibraryDefault = 0, RespectSystemProxy = 1 };
std::string_view outbound_proxy_policy_name(OutboundProxyPolicy policy);

using DesktopProxyReader =
    std::function<tl::expected<platform::DesktopProxySettings, platform::DesktopProxyFailure>()>;

// The cached answer for `url`, or none (not cached, or the cache is busy).
std::optional<ProxySelection> peek_system_proxy(std::string_view url, SystemProxyCache& cache = system_proxy_cache());

// Blocking: holds the cache lock while it reads the desktop's settings.
ProxySelection resolve_system_proxy(OutboundProxyPolicy policy, std::string_view url,
                                    SystemProxyCache& cache = system_proxy_cache(),
                                    const DesktopProxyReader& read_settings = platform::current_user_proxy_settings);

// The peek, else one resolution at a time in the process.
tl::expected<ProxySelection, ClientRouteError> select_outbound_proxy(
    OutboundProxyPolicy policy, std::string_view url, SystemProxyCache& cache = system_proxy_cache(),
    const DesktopProxyReader& read_settings = platform::current_user_proxy_settings);

// Applies the selection to a client's settings.
tl::expected<void, ClientBuildError> apply_proxy_selection(TransportSettings& settings, RouteClass route_class,
                                                           const ProxySelection& selection);

}  // namespace tarvo::http_client
