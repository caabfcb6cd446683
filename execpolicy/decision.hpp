#pragma once

// The decisions a policy gives a command or a connection, and the network
// protocols a network rule names, with the textual forms policy text may
// use for them. Forms are compared exactly: no trimming, no case folding.

#include "execpolicy/policy_error.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <string_view>

namespace tarvo::execpolicy {

// The declared order is part of the model (a stricter decision is larger).
enum class Decision : std::uint8_t {
  Allow,
  Prompt,
  // Has no textual form: policy text cannot produce it.
  PromptUser,
  Forbidden,
};

std::string_view debug_name(Decision decision);

// "allow", "prompt", "forbidden"; anything else is InvalidDecision with the
// text unchanged. "deny" is not among them: only network rules take it.
tl::expected<Decision, PolicyError> parse_decision(std::string_view text);

enum class NetworkRuleProtocol : std::uint8_t {
  http,
  https,
  socks5_tcp,
  socks5_udp,
};

std::string_view debug_name(NetworkRuleProtocol protocol);

// "http", "https", "socks5_tcp", "socks5_udp", and "http-connect" and
// "https_connect" for https; anything else is InvalidRule.
tl::expected<NetworkRuleProtocol, PolicyError> parse_network_protocol(std::string_view text);

}  // namespace tarvo::execpolicy
