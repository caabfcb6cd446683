// network_rule: the recorded form of hosts, the refusals in their order,
// and a builder that a refused call leaves as it was.

#include "execpolicy/builtins.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::execpolicy {
namespace {

// Protocol, decision and justification are all acceptable here, so a refusal of such a call can
// come from the host alone.
NetworkRuleArgs https_allow(std::string host) { return {std::move(host), "https", "allow", std::nullopt}; }

TEST(NetworkRuleBuiltin, RecordsTheHostInItsNormalForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Example.COM.", "example.com"},
      {"api.example.com:8443", "api.example.com"},
      {"[FE80::1]:443", "fe80::1"},
      {"[::1]", "::1"},
      {"::1", "::1"},
      {"fe80::1:443", "fe80::1:443"},
      {"host:", "host:"},
      {":443", ":443"},
      {"host:https", "host:https"},
      {"  example.com..  ", "example.com"},
      {"example.com.:80", "example.com"},
      {"B\u00DCCHER.de", "b\u00DCcher.de"},
      {"10.0.0.1:8080", "10.0.0.1"},
      {"example.com. .", "example.com"},
      {"[ fe80::1. ]", "fe80::1"},
      {"a.\t.\u00A0. ", "a"},
  };
  for (const auto& [host, recorded] : cases) {
    PolicyBuilder builder;
    ASSERT_TRUE(network_rule(builder, https_allow(host))) << host;
    ASSERT_EQ(builder.network_rules.size(), 1u);
    EXPECT_EQ(builder.network_rules[0].host, recorded) << host;
  }
}

TEST(NetworkRuleBuiltin, RecordsProtocolDecisionAndJustificationInCallOrder) {
  PolicyBuilder builder;
  // The word deny is recorded as Decision::Forbidden, and the leading spaces of the justification
  // are kept. A justification is tested for being blank but not trimmed.
  ASSERT_TRUE(network_rule(builder, {"a.example", "https_connect", "deny", "  no uploads"}));
  ASSERT_TRUE(network_rule(builder, {"b.example", "socks5_udp", "prompt", std::nullopt}));
  EXPECT_EQ(builder.network_rules,
            (std::vector<NetworkRule>{
                {"a.example", NetworkRuleProtocol::https, Decision::Forbidden, "  no uploads"},
                {"b.example", NetworkRuleProtocol::socks5_udp, Decision::Prompt, std::nullopt},
            }));
}

TEST(NetworkRuleBuiltin, RefusalsInTheirOrderLeaveTheBuilderUnchanged) {
  // The first four rows repair one argument at a time, which fixes the order of the checks:
  // protocol, decision, justification, host. In the first row all four are bad and the protocol is
  // reported; in the second the protocol is good and the decision is reported. The remaining rows
  // vary the host. The suffix message quotes the host before trimming, hence the two spaces in
  // front of [::1]x. [] and ... are refused as empty because nothing is left once the brackets or
  // dots are gone.
  const std::vector<std::pair<NetworkRuleArgs, std::string>> cases = {
      {{"", "HTTPS", "Allow", " "},
       "invalid rule: network_rule protocol must be one of http, https, socks5_tcp, socks5_udp (got HTTPS)"},
      {{"", "https", "Allow", " "}, "invalid decision: Allow"},
      {{"", "https", "allow", "\t"}, "invalid rule: justification cannot be empty"},
      {https_allow("   "), "invalid rule: network_rule host cannot be empty"},
      {https_allow("https://example.com"),
       "invalid rule: network_rule host must be a hostname or IP literal (without scheme or path)"},
      {https_allow("example.com/path"),
       "invalid rule: network_rule host must be a hostname or IP literal (without scheme or path)"},
      {https_allow("a?b"), "invalid rule: network_rule host must be a hostname or IP literal (without scheme or path)"},
      {https_allow("a#b"), "invalid rule: network_rule host must be a hostname or IP literal (without scheme or path)"},
      {https_allow("[::1"), "invalid rule: network_rule host has an invalid bracketed IPv6 literal"},
      {https_allow(" [::1]x"), "invalid rule: network_rule host contains an unsupported suffix:  [::1]x"},
      {https_allow("[::1]:"), "invalid rule: network_rule host contains an unsupported suffix: [::1]:"},
      {https_allow("[::1]:44a"), "invalid rule: network_rule host contains an unsupported suffix: [::1]:44a"},
      {https_allow("[]"), "invalid rule: network_rule host cannot be empty"},
      {https_allow("..."), "invalid rule: network_rule host cannot be empty"},
      {https_allow("*.example.com"), "invalid rule: network_rule host must be a specific host; wildcards are not allowed"},
      {https_allow("exa mple.com"), "invalid rule: network_rule host cannot contain whitespace"},
      {https_allow("exa\u00A0mple.com"), "invalid rule: network_rule host cannot contain whitespace"},
      {https_allow("[ ::1 x]"), "invalid rule: network_rule host cannot contain whitespace"},
  };
  for (const auto& [args, message] : cases) {
    PolicyBuilder builder;
    // With one rule already recorded, a refused call that appended, cleared or overwrote anything
    // would change the size or the host checked below.
    ASSERT_TRUE(network_rule(builder, https_allow("kept.example")));
    const auto result = network_rule(builder, args);
    // The assertion stops the test when a bad call is accepted, since the next line reads the
    // error of the result.
    ASSERT_FALSE(result) << args.host;
    EXPECT_EQ(result.error().message(), message) << args.host;
    ASSERT_EQ(builder.network_rules.size(), 1u) << args.host;
    EXPECT_EQ(builder.network_rules[0].host, "kept.example");
  }
}

}  // namespace
}  // namespace tarvo::execpolicy
