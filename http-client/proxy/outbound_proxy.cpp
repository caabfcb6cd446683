/*
 * Decides which proxy a URL goes through and writes that choice into the transport settings. A
 * selection is first looked for in the cache; on a miss the lookups queue at one process-wide
 * gate, and the desktop's settings are read and evaluated under the cache's map lock. The cache
 * keeps the desktop's answer, and the scheme class of the URL turns it into a selection at each
 * read.
 */
#include "http-client/proxy/outbound_proxy.hpp"

#include "http-client/proxy/proxy_script.hpp"

#include <mutex>

namespace tarvo::http_client {
namespace {

// The first rule that answers wins: the script the desktop names, then
// detection, then the manual list; a script or detection that gave nothing
// leaves the answer to the proxy variables.
SystemProxyAnswer evaluate_desktop_settings(const platform::DesktopProxySettings& settings, std::string_view lookup,
                                            const ProxyTarget& target) {
  if (settings.auto_config_url) {
    auto answer = evaluate_proxy_script(*settings.auto_config_url, lookup, target.scheme);
    // Only an unavailable answer moves on to the next rule; a script that answers direct ends the
    // search.
    if (!std::holds_alternative<UnavailableAnswer>(answer)) return answer;
  }
  if (settings.auto_detect) {
    auto answer = evaluate_proxy_script(kDetectedScriptUrl, lookup, target.scheme);
    if (!std::holds_alternative<UnavailableAnswer>(answer)) return answer;
  }
  if (!settings.proxy) {
    // With no manual proxy, the answer is unavailable if a script or detection was tried in vain,
    // and direct if nothing was configured at all.
    return settings.auto_config_url || settings.auto_detect ? SystemProxyAnswer(UnavailableAnswer{})
                                                            : SystemProxyAnswer(DirectAnswer{});
  }
  std::optional<std::string_view> bypass;
  if (settings.proxy_bypass) bypass = *settings.proxy_bypass;
  return evaluate_manual_proxy(*settings.proxy, bypass, target);
}

SystemProxyAnswer ask_desktop(const DesktopProxyReader& read_settings, std::string_view lookup,
                              const ProxyTarget& target) {
  auto settings = read_settings();
  if (!settings) {
    // Missing settings are treated as detection switched on and nothing else; other failures end
    // here without trying detection.
    if (settings.error() != platform::DesktopProxyFailure::NotFound) return UnavailableAnswer{};
    platform::DesktopProxySettings detection_only;
    detection_only.auto_detect = true;
    return evaluate_desktop_settings(detection_only, lookup, target);
  }
  return evaluate_desktop_settings(*settings, lookup, target);
}

std::mutex& resolution_gate() {
  static std::mutex gate;
  return gate;
}

}  // namespace

std::string_view outbound_proxy_policy_name(OutboundProxyPolicy policy) {
  return policy == OutboundProxyPolicy::RespectSystemProxy ? "RespectSystemProxy" : "LibraryDefault";
}

std::optional<ProxySelection> peek_system_proxy(std::string_view url, SystemProxyCache& cache) {
  const ProxySchemeClass scheme_class = proxy_scheme_class(url);
  const std::string lookup = proxy_lookup_url(url);
  // An empty optional would mean "not cached" and send the caller on to a full resolution, so a
  // URL without a proxy target is answered here.
  if (!proxy_target(lookup)) return NoProxy{};
  auto answer = cache.peek(lookup);
  if (!answer) return std::nullopt;
  return selection_from_answer(scheme_class, *answer);
}

ProxySelection resolve_system_proxy(OutboundProxyPolicy policy, std::string_view url, SystemProxyCache& cache,
                                    const DesktopProxyReader& read_settings) {
  if (policy != OutboundProxyPolicy::RespectSystemProxy) return ClientDefault{};
  const ProxySchemeClass scheme_class = proxy_scheme_class(url);
  const std::string lookup = proxy_lookup_url(url);
  const auto target = proxy_target(lookup);
  if (!target) return NoProxy{};
  // A holder that failed left at most a half-made entry: entries are
  // replaced whole, so the map is still usable.
  auto guard = cache.map().lock_ignoring_poison();
  const std::string key = system_proxy_cache_key(lookup);
  // The map lock stays held from this lookup until the answer is stored, so a caller waiting for
  // the same key finds the answer instead of asking the desktop again.
  std::optional<SystemProxyAnswer> answer = SystemProxyCache::find(*guard, key, cache.now());
  if (!answer) {
    answer = ask_desktop(read_settings, lookup, *target);
    // The clock is read again because asking the desktop can take a while.
    SystemProxyCache::store(*guard, key, *answer, cache.now());
  }
  return selection_from_answer(scheme_class, *answer);
}

tl::expected<ProxySelection, ClientRouteError> select_outbound_proxy(OutboundProxyPolicy policy, std::string_view url,
                                                                     SystemProxyCache& cache,
                                                                     const DesktopProxyReader& read_settings) {
  if (policy == OutboundProxyPolicy::LibraryDefault) return ClientDefault{};
  // Peeking before the gate keeps cached URLs from waiting behind a slow script. Those that do
  // wait look in the cache once more inside resolve_system_proxy.
  if (auto cached = peek_system_proxy(url, cache)) return *cached;
  std::lock_guard gate(resolution_gate());
  // Exceptions not derived from std::exception pass through; on the pool's path async_blocking
  // catches them.
  try {
    return resolve_system_proxy(policy, url, cache, read_settings);
  } catch (const std::exception& failure) {
    return tl::unexpected(ClientRouteError(ClientRouteError::Resolve{IoError::custom(IoErrorKind::Other, failure.what())}));
  }
}

tl::expected<void, ClientBuildError> apply_proxy_selection(TransportSettings& settings, RouteClass route_class,
                                                           const ProxySelection& selection) {
  // ClientDefault leaves the settings untouched, while NoProxy overwrites whatever proxy they
  // held.
  if (std::holds_alternative<ClientDefault>(selection)) return {};
  if (std::holds_alternative<NoProxy>(selection)) {
    settings.proxy = NoProxySetting{};
    return {};
  }
  const auto& use = std::get<UseProxy>(selection);
  auto url = usable_proxy_url(use.proxy_url);
  // The error carries the route class and not the proxy's text, and the settings stay unchanged.
  if (!url) return tl::unexpected(ClientBuildError(ClientBuildError::InvalidProxyConfig{route_class}));
  settings.proxy = ProxySetting{std::move(*url), use.no_proxy};
  return {};
}

}  // namespace tarvo::http_client
