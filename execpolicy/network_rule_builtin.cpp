// network_rule: a host (name or IP literal, an optional port dropped), a
// protocol and a decision. The host is recorded in one normal form so that
// Example.COM., example.com and example.com:443 are one host.

#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"
#include "execpolicy/builtins.hpp"
#include "execpolicy/justification.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tarvo::execpolicy {

namespace {

PolicyError invalid_rule(std::string message) { return InvalidRule{std::move(message)}; }

bool is_ascii_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool contains_white_space(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (common::is_white_space(common::next_scalar(text, i))) return true;
  }
  return false;
}

// The host without brackets or port, or the refusal. `argument` is the
// host as passed, for the message about a suffix.
tl::expected<std::string_view, PolicyError> strip_port(std::string_view host, std::string_view argument) {
  if (host.starts_with('[')) {
    const size_t close = host.find(']', 1);
    if (close == std::string_view::npos) {
      return tl::unexpected(invalid_rule("network_rule host has an invalid bracketed IPv6 literal"));
    }
    const std::string_view suffix = host.substr(close + 1);
    if (!suffix.empty() && !(suffix.starts_with(':') && is_ascii_digits(suffix.substr(1)))) {
      return tl::unexpected(invalid_rule(fmt::format("network_rule host contains an unsupported suffix: {}", argument)));
    }
    return host.substr(1, close - 1);
  }
  // One colon with digits after it is a port; two or more make an IPv6
  // literal without brackets, which keeps every colon.
  const size_t colon = host.find(':');
  if (colon != std::string_view::npos && colon != 0 && host.find(':', colon + 1) == std::string_view::npos &&
      is_ascii_digits(host.substr(colon + 1))) {
    return host.substr(0, colon);
  }
  return host;
}

tl::expected<std::string, PolicyError> normalize_host(std::string_view argument) {
  const std::string_view trimmed = common::trim_white_space_view(argument);
  if (trimmed.empty()) return tl::unexpected(invalid_rule("network_rule host cannot be empty"));
  if (trimmed.find_first_of("/?#") != std::string_view::npos) {
    return tl::unexpected(invalid_rule("network_rule host must be a hostname or IP literal (without scheme or path)"));
  }
  auto host = strip_port(trimmed, argument);
  if (!host) return tl::unexpected(std::move(host.error()));
  // Dots and white space may alternate at the end ("a. ." or "[ a. ]"): both
  // go until neither is left, so the recorded host never ends in a dot.
  std::string_view name = common::trim_white_space_view(*host);
  while (name.ends_with('.')) {
    while (name.ends_with('.')) name.remove_suffix(1);
    name = common::trim_white_space_view(name);
  }
  if (name.empty()) return tl::unexpected(invalid_rule("network_rule host cannot be empty"));
  std::string lowered = common::ascii_lower(name);
  if (lowered.find('*') != std::string::npos) {
    return tl::unexpected(invalid_rule("network_rule host must be a specific host; wildcards are not allowed"));
  }
  if (contains_white_space(lowered)) return tl::unexpected(invalid_rule("network_rule host cannot contain whitespace"));
  return lowered;
}

}  // namespace

tl::expected<void, PolicyError> network_rule(PolicyBuilder& builder, const NetworkRuleArgs& args) {
  const auto protocol = parse_network_protocol(args.protocol);
  if (!protocol) return tl::unexpected(protocol.error());
  const auto decision = args.decision == "deny" ? tl::expected<Decision, PolicyError>(Decision::Forbidden)
                                                 : parse_decision(args.decision);
  if (!decision) return tl::unexpected(decision.error());
  if (auto written = check_justification(args.justification); !written) return written;
  auto host = normalize_host(args.host);
  if (!host) return tl::unexpected(std::move(host.error()));
  builder.network_rules.push_back(NetworkRule{std::move(*host), *protocol, *decision, args.justification});
  return {};
}

}  // namespace tarvo::execpolicy
