#pragma once

// The rules that turn the desktop's proxy settings and the proxy variables
// into one proxy choice for a URL: the manual proxy list with its
// per-scheme entries, the bypass list with its "<local>", domain, port and
// glob tokens, and the environment fallback.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tarvo::http_client {

enum class ProxySchemeClass { Http, Https, Wss, Other };

// What the desktop said for one lookup URL; the value the cache holds.
struct DirectAnswer {
  friend bool operator==(const DirectAnswer&, const DirectAnswer&) = default;
};
struct ProxyAnswer {
  std::string url;
  friend bool operator==(const ProxyAnswer&, const ProxyAnswer&) = default;
};
struct UnavailableAnswer {
  friend bool operator==(const UnavailableAnswer&, const UnavailableAnswer&) = default;
};
using SystemProxyAnswer = std::variant<DirectAnswer, ProxyAnswer, UnavailableAnswer>;

// The selection applied to a client's builder.
struct ClientDefault {
  friend bool operator==(const ClientDefault&, const ClientDefault&) = default;
};
struct NoProxy {
  friend bool operator==(const NoProxy&, const NoProxy&) = default;
};
struct UseProxy {
  std::string proxy_url;
  std::optional<std::string> no_proxy;
  friend bool operator==(const UseProxy&, const UseProxy&) = default;
};
using ProxySelection = std::variant<ClientDefault, NoProxy, UseProxy>;

struct ProxyTarget {
  std::string scheme;  // lower case
  std::string host;    // lower case, brackets stripped
  std::uint16_t port = 0;
};

ProxySchemeClass proxy_scheme_class(std::string_view url);
// "wss://" looked up as "https://", "ws://" as "http://".
std::string proxy_lookup_url(std::string_view url);
std::optional<ProxyTarget> proxy_target(std::string_view lookup_url);

SystemProxyAnswer parse_proxy_list(std::string_view list, std::string_view target_scheme);
bool bypass_entry_matches(std::string_view token, const ProxyTarget& target);
// The manual list with its bypass tokens (split on ';', ',' and white space).
SystemProxyAnswer evaluate_manual_proxy(std::string_view proxy, std::optional<std::string_view> bypass,
                                        const ProxyTarget& target);

// The proxy URL libcurl is given: "http://" in front when it names no
// scheme, a SOCKS proxy without a port on 1080; none when it has no host or
// a scheme libcurl cannot proxy through.
std::optional<std::string> usable_proxy_url(std::string_view proxy_url);

// The upper-case variable when set (empty = absent), else the lower-case one.
std::optional<std::string> read_proxy_env(std::string_view upper_name);
ProxySelection selection_from_answer(ProxySchemeClass scheme_class, const SystemProxyAnswer& answer);

}  // namespace tarvo::http_client
