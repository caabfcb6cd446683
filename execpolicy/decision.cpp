/*
 * Translates decisions and network protocols between enum values and text, with exact comparisons
 * and no shared state. The two directions are not inverses: debug_name gives "Allow", which
 * parse_decision refuses, since it takes only "allow".
 */
#include "execpolicy/decision.hpp"

#include <fmt/format.h>

#include <string>

namespace tarvo::execpolicy {

std::string_view debug_name(Decision decision) {
  switch (decision) {
    case Decision::Allow: return "Allow";
    case Decision::Prompt: return "Prompt";
    case Decision::PromptUser: return "PromptUser";
    case Decision::Forbidden: return "Forbidden";
  }
  // Reached only by a value that is no enumerator, such as a cast integer; it then reads as the
  // strictest decision.
  return "Forbidden";
}

tl::expected<Decision, PolicyError> parse_decision(std::string_view text) {
  if (text == "allow") return Decision::Allow;
  if (text == "prompt") return Decision::Prompt;
  if (text == "forbidden") return Decision::Forbidden;
  // The error holds its own copy, so it outlives the buffer behind `text`.
  return tl::unexpected(PolicyError(InvalidDecision{std::string(text)}));
}

std::string_view debug_name(NetworkRuleProtocol protocol) {
  switch (protocol) {
    case NetworkRuleProtocol::http: return "http";
    case NetworkRuleProtocol::https: return "https";
    case NetworkRuleProtocol::socks5_tcp: return "socks5_tcp";
    case NetworkRuleProtocol::socks5_udp: return "socks5_udp";
  }
  return "https";
}

tl::expected<NetworkRuleProtocol, PolicyError> parse_network_protocol(std::string_view text) {
  if (text == "http") return NetworkRuleProtocol::http;
  // The aliases differ in their separator: "https-connect" and "http_connect" are both refused.
  if (text == "https" || text == "http-connect" || text == "https_connect") return NetworkRuleProtocol::https;
  if (text == "socks5_tcp") return NetworkRuleProtocol::socks5_tcp;
  if (text == "socks5_udp") return NetworkRuleProtocol::socks5_udp;
  return tl::unexpected(PolicyError(InvalidRule{
      fmt::format("network_rule protocol must be one of http, https, socks5_tcp, socks5_udp (got {})", text)}));
}

}  // namespace tarvo::execpolicy
