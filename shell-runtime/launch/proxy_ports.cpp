#include "shell-runtime/launch/proxy_ports.hpp"

#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"

#include <algorithm>
#include <vector>

namespace tarvo::shell_runtime {
namespace {

// Accepts one leading plus sign and leading zeros: "+080" gives 80, while "", "+", "0" and "8x"
// give nothing.
std::optional<std::uint16_t> port_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checking after each digit keeps the value from overflowing: it is at most 65535 before the
    // next multiplication. "65536" reaches 6553, then 65536, and is refused.
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// std::unique drops only neighbouring repeats, so the sort has to come first.
void sort_unique(std::vector<std::uint16_t>& ports) {
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
}

}  // namespace

std::optional<std::uint16_t> loopback_proxy_port(std::string_view value) {
  value = common::trim_white_space_view(value);
  const auto scheme_end = value.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  std::string_view authority = value.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find('/'));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return std::nullopt;
  if (authority.front() == '[') {
    // For [::1]:1080 the bracket closes at index 4, the three characters before it are the host,
    // and the rest must begin with a colon.
    const auto close = authority.find(']');
    if (close == std::string_view::npos || authority.substr(1, close - 1) != "::1") return std::nullopt;
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.starts_with(':')) return std::nullopt;
    return port_number(rest.substr(1));
  }
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = authority.substr(0, colon);
  if (!common::ascii_iequals(host, "localhost") && host != "127.0.0.1") return std::nullopt;
  return port_number(authority.substr(colon + 1));
}

WindowsSandboxProxyListeners collect_proxy_ports_from_env(const std::map<std::string, std::string>& env) {
  WindowsSandboxProxyListeners listeners;
  for (const auto name : kProxyVariables) {
    const auto found = env.find(std::string(name));
    if (found == env.end()) continue;
    // Trimmed just as loopback_proxy_port does it, so both find the scheme's end in the same text.
    const std::string_view value = common::trim_white_space_view(found->second);
    const auto scheme_end = value.find("://");
    if (scheme_end == std::string_view::npos) continue;
    const auto port = loopback_proxy_port(value);
    if (!port) continue;
    const std::string scheme = common::ascii_lower(value.substr(0, scheme_end));
    if (scheme == "http" || scheme == "https") {
      listeners.http_ports.push_back(*port);
    } else if (scheme == "socks4" || scheme == "socks4a" || scheme == "socks5" || scheme == "socks5h") {
      listeners.socks_ports.push_back(*port);
    }
  }
  sort_unique(listeners.http_ports);
  sort_unique(listeners.socks_ports);
  return listeners;
}

}  // namespace tarvo::shell_runtime
