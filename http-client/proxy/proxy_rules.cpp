#include "http-client/proxy/proxy_rules.hpp"

#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"
#include "common/url/url.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <vector>

namespace tarvo::http_client {
namespace {

struct SkipEntry {};
struct UnsupportedEntry {};
using EntryResult = std::variant<DirectAnswer, ProxyAnswer, UnsupportedEntry, SkipEntry>;

std::string_view trim(std::string_view text) { return common::trim_white_space_view(text); }

EntryResult address_with_scheme(std::string_view address, std::string_view scheme) {
  if (address.empty()) return SkipEntry{};
  if (address.find("://") != std::string_view::npos) return ProxyAnswer{std::string(address)};
  return ProxyAnswer{std::string(scheme) + "://" + std::string(address)};
}

EntryResult parse_proxy_list_entry(std::string_view entry, std::string_view target_scheme) {
  if (common::ascii_iequals(entry, "DIRECT")) return DirectAnswer{};
  if (const std::size_t equals = entry.find('='); equals != std::string_view::npos) {
    if (!common::ascii_iequals(trim(entry.substr(0, equals)), target_scheme)) return SkipEntry{};
    return address_with_scheme(trim(entry.substr(equals + 1)), "http");
  }
  const auto words = common::split_white_space(entry);
  if (words.size() == 2) {
    const std::string keyword = common::ascii_lower(words[0]);
    if (keyword == "http" || keyword == "proxy") return address_with_scheme(words[1], "http");
    if (keyword == "https") return address_with_scheme(words[1], "https");
    if (keyword == "socks" || keyword == "socks4" || keyword == "socks5") return UnsupportedEntry{};
    return SkipEntry{};
  }
  return address_with_scheme(entry, "http");
}

bool is_keyword(std::string_view word) {
  const std::string lowered = common::ascii_lower(word);
  return lowered == "proxy" || lowered == "http" || lowered == "https" || lowered == "socks" || lowered == "socks4" ||
         lowered == "socks5";
}

std::optional<std::uint16_t> port_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Leftmost match of each segment, never revisited.
bool glob_matches(std::string_view pattern, std::string_view host) {
  std::vector<std::string_view> segments;
  for (std::size_t at = 0; at <= pattern.size();) {
    const std::size_t star = pattern.find('*', at);
    const std::string_view segment = pattern.substr(at, star == std::string_view::npos ? std::string_view::npos : star - at);
    if (!segment.empty()) segments.push_back(segment);
    if (star == std::string_view::npos) break;
    at = star + 1;
  }
  std::size_t position = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i == 0 && !pattern.starts_with('*')) {
      if (!host.starts_with(segments[0])) return false;
      position = segments[0].size();
      continue;
    }
    const std::size_t found = host.find(segments[i], position);
    if (found == std::string_view::npos) return false;
    position = found + segments[i].size();
  }
  return pattern.ends_with('*') || position == host.size();
}

bool bypass_piece_matches(std::string_view piece, const ProxyTarget& target) {
  if (piece == "*") return true;
  if (piece.starts_with("http://")) {
    piece.remove_prefix(7);
  } else if (piece.starts_with("https://")) {
    piece.remove_prefix(8);
  }
  while (!piece.empty() && (piece.front() == '[' || piece.front() == ']')) piece.remove_prefix(1);
  while (!piece.empty() && (piece.back() == '[' || piece.back() == ']')) piece.remove_suffix(1);
  std::string pattern = common::ascii_lower(piece);
  if (std::count(pattern.begin(), pattern.end(), ':') == 1) {
    const std::size_t colon = pattern.find(':');
    if (const auto port = port_number(std::string_view(pattern).substr(colon + 1))) {
      if (*port != target.port) return false;
      pattern.resize(colon);
    }
  }
  if (pattern.empty()) return target.host.empty();
  if (pattern.front() == '.') {
    return target.host == std::string_view(pattern).substr(1) || target.host.ends_with(pattern);
  }
  if (pattern.find('*') == std::string::npos) return target.host == pattern;
  return glob_matches(pattern, target.host);
}

std::optional<std::string> read_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || !common::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

ProxySchemeClass proxy_scheme_class(std::string_view url) {
  auto parsed = common::Url::parse(url);
  if (!parsed) return ProxySchemeClass::Other;
  const std::string& scheme = parsed->scheme();
  if (scheme == "http" || scheme == "ws") return ProxySchemeClass::Http;
  if (scheme == "https") return ProxySchemeClass::Https;
  if (scheme == "wss") return ProxySchemeClass::Wss;
  return ProxySchemeClass::Other;
}

std::string proxy_lookup_url(std::string_view url) {
  if (url.starts_with("wss://")) return "https://" + std::string(url.substr(6));
  if (url.starts_with("ws://")) return "http://" + std::string(url.substr(5));
  return std::string(url);
}

std::optional<ProxyTarget> proxy_target(std::string_view lookup_url) {
  auto parsed = common::Url::parse(lookup_url);
  if (!parsed || !parsed->host() || parsed->host()->empty()) return std::nullopt;
  ProxyTarget target;
  target.scheme = common::ascii_lower(parsed->scheme());
  std::string_view host = *parsed->host();
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  target.host = common::ascii_lower(host);
  if (const auto port = parsed->port_or_known_default(); port && (parsed->port() || target.scheme == "http" ||
                                                                  target.scheme == "https" || target.scheme == "ws" ||
                                                                  target.scheme == "wss")) {
    target.port = *port;
    return target;
  }
  return std::nullopt;
}

SystemProxyAnswer parse_proxy_list(std::string_view list, std::string_view target_scheme) {
  std::vector<std::string_view> entries;
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t semicolon = list.find(';', at);
    const std::string_view piece =
        trim(list.substr(at, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - at));
    if (!piece.empty()) {
      const auto words = common::split_white_space(piece);
      if (words.size() == 2 && is_keyword(words[0])) {
        entries.push_back(piece);
      } else {
        for (const auto word : words) entries.push_back(word);
      }
    }
    if (semicolon == std::string_view::npos) break;
    at = semicolon + 1;
  }
  for (const auto entry : entries) {
    EntryResult result = parse_proxy_list_entry(entry, target_scheme);
    if (auto* direct = std::get_if<DirectAnswer>(&result)) return *direct;
    if (auto* proxy = std::get_if<ProxyAnswer>(&result)) return *proxy;
  }
  return UnavailableAnswer{};
}

bool bypass_entry_matches(std::string_view token, const ProxyTarget& target) {
  for (std::size_t at = 0; at <= token.size();) {
    const std::size_t comma = token.find(',', at);
    const std::string_view piece =
        trim(token.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    if (!piece.empty() && bypass_piece_matches(piece, target)) return true;
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return false;
}

SystemProxyAnswer evaluate_manual_proxy(std::string_view proxy, std::optional<std::string_view> bypass,
                                        const ProxyTarget& target) {
  if (bypass) {
    std::string separated(*bypass);
    for (char& c : separated) {
      if (c == ';' || c == ',') c = ' ';
    }
    for (const auto token : common::split_white_space(separated)) {
      if (common::ascii_iequals(token, "<local>")) {
        if (target.host.find('.') == std::string::npos) return DirectAnswer{};
        continue;
      }
      if (bypass_entry_matches(token, target)) return DirectAnswer{};
    }
  }
  return parse_proxy_list(proxy, target.scheme);
}

std::optional<std::string> read_proxy_env(std::string_view upper_name) {
  if (auto value = read_variable(std::string(upper_name))) {
    if (value->empty()) return std::nullopt;
    return value;
  }
  auto lower = read_variable(common::ascii_lower(upper_name));
  if (!lower || lower->empty()) return std::nullopt;
  return lower;
}

ProxySelection selection_from_answer(ProxySchemeClass scheme_class, const SystemProxyAnswer& answer) {
  if (std::holds_alternative<DirectAnswer>(answer)) return NoProxy{};
  if (const auto* proxy = std::get_if<ProxyAnswer>(&answer)) return UseProxy{proxy->url, std::nullopt};
  std::vector<std::string_view> names;
  switch (scheme_class) {
    case ProxySchemeClass::Http: names = {"HTTP_PROXY", "ALL_PROXY"}; break;
    case ProxySchemeClass::Https: names = {"HTTPS_PROXY", "ALL_PROXY"}; break;
    case ProxySchemeClass::Wss: names = {"HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY"}; break;
    case ProxySchemeClass::Other: names = {"ALL_PROXY"}; break;
  }
  for (const auto name : names) {
    if (auto value = read_proxy_env(name)) return UseProxy{std::move(*value), read_proxy_env("NO_PROXY")};
  }
  return NoProxy{};
}

std::optional<std::string> usable_proxy_url(std::string_view proxy_url) {
  static constexpr std::array<std::string_view, 6> kSchemes = {"http", "https", "socks4", "socks4a", "socks5",
                                                               "socks5h"};
  std::string url = proxy_url.find("://") == std::string_view::npos ? "http://" + std::string(proxy_url)
                                                                    : std::string(proxy_url);
  auto parsed = common::Url::parse(url);
  if (!parsed || !parsed->host() || parsed->host()->empty() ||
      std::find(kSchemes.begin(), kSchemes.end(), parsed->scheme()) == kSchemes.end()) {
    return std::nullopt;
  }
  if (parsed->scheme().starts_with("socks") && !parsed->port()) url += ":1080";
  return url;
}

}  // namespace tarvo::http_client
