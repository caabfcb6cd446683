/*
 * Builds the nftables rules, as JSON expressions, that restrict the traffic of one user id, and
 * reads rule owners back from a listing. There are two sources: firewall rules, which depend on
 * the proxy ports and on whether local binding is allowed, and a fixed list of filters. Each spec
 * is translated into packet rules that start with an owner match and carry the spec's name. The
 * code only makes and parses values; applying them is left to the caller.
 */
#include "shell-runtime/setup/firewall/offline_network.hpp"

#include <algorithm>

namespace tarvo::shell_runtime {
namespace {

using nlohmann::json;

// nlohmann::json reads a brace list made up of pairs that start with a string as an object, hence
// the doubled braces here and in the helpers below. match(meta("skuid"), 1001) gives {"match":
// {"op": "==", "left": {"meta": {"key": "skuid"}}, "right": 1001}}.
json match(json left, json right, std::string_view op = "==") {
  return {{"match", {{"op", op}, {"left", std::move(left)}, {"right", std::move(right)}}}};
}
json meta(std::string_view key) { return {{"meta", {{"key", key}}}}; }
json payload(std::string_view protocol, std::string_view field) {
  return {{"payload", {{"protocol", protocol}, {"field", field}}}};
}
json prefix(std::string_view address, int length) { return {{"prefix", {{"addr", address}, {"len", length}}}}; }

json owner(std::uint32_t uid) { return match(meta("skuid"), uid); }
json family(bool ipv6) { return match(meta("nfproto"), ipv6 ? "ipv6" : "ipv4"); }
// IP protocol numbers, which the kernel's table keeps as they are.
constexpr int kIcmp = 1;
constexpr int kTcp = 6;
constexpr int kUdp = 17;
constexpr int kIcmpV6 = 58;
json l4(int protocol) { return match(meta("l4proto"), protocol); }
// A TCP reset can only answer TCP, so each rule that ends in this also holds l4(kTcp). The null in
// drop() below marks a statement without arguments.
json reset() { return {{"reject", {{"type", "tcp reset"}}}}; }
json drop() { return {{"drop", nullptr}}; }

// The port ranges of a rule's remote ports as a set.
json port_set(const std::string& ports) {
  // "1-3127,3129" becomes a set of the range [1, 3127] and the single number 3129. std::stoi
  // throws on text that does not start with a number, so the string must keep the form
  // loopback_tcp_blocked_ports writes.
  json elements = json::array();
  std::size_t start = 0;
  while (start < ports.size()) {
    // Without a further comma find returns npos, which the minimum turns into the end of the text;
    // start then passes the end and the loop stops.
    const auto end = std::min(ports.find(',', start), ports.size());
    const std::string range = ports.substr(start, end - start);
    const auto dash = range.find('-');
    if (dash == std::string::npos) {
      elements.push_back(std::stoi(range));
    } else {
      elements.push_back({{"range", {std::stoi(range.substr(0, dash)), std::stoi(range.substr(dash + 1))}}});
    }
    start = end + 1;
  }
  return {{"set", elements}};
}

// The destination match of a rule for one address family.
json destination(bool loopback, bool ipv6) {
  // ::/127 covers exactly :: and ::1, while the non-loopback form leaves out ::1 alone, so ::
  // falls under both forms.
  if (ipv6) return match(payload("ip6", "daddr"), loopback ? prefix("::", 127) : json("::1"), loopback ? "==" : "!=");
  return match(payload("ip", "daddr"), prefix("127.0.0.0", 8), loopback ? "==" : "!=");
}

void add(std::vector<platform::PacketRule>& rules, std::string_view name, json expr) {
  rules.push_back({std::string(name), std::move(expr)});
}

}  // namespace

std::string format_port_range(std::uint16_t first, std::uint16_t last) {
  if (first == last) return std::to_string(first);
  return std::to_string(first) + "-" + std::to_string(last);
}

std::optional<std::string> loopback_tcp_blocked_ports(const std::vector<std::uint16_t>& proxy_ports) {
  std::vector<std::uint16_t> ports;
  for (auto port : proxy_ports) {
    if (port != 0) ports.push_back(port);
  }
  std::sort(ports.begin(), ports.end());
  // unique removes only neighbouring duplicates, so the sort must come first; the sweep below
  // needs ascending ports too.
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  std::string text;
  auto emit = [&text](std::uint32_t first, std::uint32_t last) {
    if (!text.empty()) text += ",";
    text += format_port_range(static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(last));
  };
  // The lowest port not yet dealt with. Proxy ports 8080, 3128 and 3128 give
  // "1-3127,3129-8079,8081-65535", and an empty list gives "1-65535". It is 32 bits wide so that
  // passing port 65535 leaves 65536, which ends the sweep, instead of wrapping to 0.
  std::uint32_t cursor = 1;
  for (auto port : ports) {
    if (port < cursor) continue;
    // Port 1, or a port right after the previous one, leaves no gap to write.
    if (cursor < port) emit(cursor, port - 1u);
    cursor = port + 1u;
  }
  if (cursor <= 65535) emit(cursor, 65535);
  if (text.empty()) return std::nullopt;
  return text;
}

// The two block names are the rules offline_firewall_rules leaves out when local binding is
// allowed; it makes no rule named kAllowLoopbackProxy.
std::vector<std::string_view> loopback_rule_names() {
  return {kAllowLoopbackProxy, kBlockLoopbackUdp, kBlockLoopbackTcp};
}

std::vector<FirewallRuleSpec> offline_firewall_rules(const std::vector<std::uint16_t>& proxy_ports,
                                                     bool allow_local_binding) {
  std::vector<FirewallRuleSpec> rules;
  // Only the loopback blocks depend on this setting; the two non-loopback blocks below are
  // returned in either case.
  if (!allow_local_binding) {
    rules.push_back({std::string(kBlockLoopbackUdp), "Parvi Sandbox Offline - Block Loopback UDP", true, std::nullopt,
                     RuleDirection::kOutbound, kProtocolUdp});
    rules.push_back({std::string(kBlockLoopbackTcp), "Parvi Sandbox Offline - Block Loopback TCP (Except Proxy)", true,
                     loopback_tcp_blocked_ports(proxy_ports), RuleDirection::kOutbound, kProtocolTcp});
  }
  rules.push_back({std::string(kBlockOutbound), "Parvi Sandbox Offline - Block Non-Loopback Outbound", false,
                   std::nullopt, RuleDirection::kOutbound, kProtocolAny});
  rules.push_back({std::string(kBlockInbound), "Parvi Sandbox Offline - Block Non-Loopback Inbound", false,
                   std::nullopt, RuleDirection::kInbound, kProtocolAny});
  return rules;
}

// One spec becomes several packet rules, all under its name: two for an inbound, TCP or UDP spec,
// one per address family, and four for an outbound spec of any protocol, which needs a reset and a
// drop in each family.
std::vector<platform::PacketRule> firewall_packet_rules(const FirewallRuleSpec& rule, std::uint32_t uid) {
  std::vector<platform::PacketRule> rules;
  for (const bool ipv6 : {false, true}) {
    // The ip or ip6 destination field also ties the rule to its address family, so no separate
    // family match is needed.
    json base = json::array({owner(uid), destination(rule.loopback, ipv6)});
    if (rule.direction == RuleDirection::kInbound) {
      // What comes in reaches the account's sockets; the answers they send
      // back leave through the output hook as the reply direction.
      base.push_back(match({{"ct", {{"key", "direction"}}}}, "reply"));
      // An inbound rule ends here, without regard to the spec's protocol or remote ports.
      base.push_back(drop());
      add(rules, rule.name, base);
      continue;
    }
    // TCP is answered with a reset so that a connect fails at once instead of waiting for a
    // timeout. For kProtocolAny this rule must precede the plain drop, which would otherwise take
    // the TCP packets first.
    if (rule.protocol == kProtocolTcp || rule.protocol == kProtocolAny) {
      json tcp = base;
      tcp.push_back(l4(kTcp));
      // The remote ports narrow only this TCP rule; the UDP and catch-all drops do not read them.
      if (rule.remote_ports) tcp.push_back(match(payload("tcp", "dport"), port_set(*rule.remote_ports)));
      tcp.push_back(reset());
      add(rules, rule.name, tcp);
    }
    if (rule.protocol == kProtocolUdp) {
      json udp = base;
      udp.push_back(l4(kUdp));
      udp.push_back(drop());
      add(rules, rule.name, udp);
    } else if (rule.protocol == kProtocolAny) {
      base.push_back(drop());
      add(rules, rule.name, base);
    }
  }
  return rules;
}

const std::vector<OfflineFilterSpec>& offline_filters() {
  // Built on the first call and shared by all later ones. After name and description, a row gives
  // the connect flag, the IPv6 flag, the protocol and the remote port; a row with neither protocol
  // nor port covers every protocol of its family.
  static const std::vector<OfflineFilterSpec> filters = [] {
    constexpr std::string_view kAll = "Deny all offline sandbox sockets including loopback";
    std::vector<OfflineFilterSpec> list{
        {"tarvo_shell_offline_ale_auth_connect_v4", kAll, true, false, std::nullopt, std::nullopt},
        {"tarvo_shell_offline_ale_resource_assignment_v4", kAll, false, false, std::nullopt, std::nullopt},
        {"tarvo_shell_offline_ale_auth_connect_v6", kAll, true, true, std::nullopt, std::nullopt},
        {"tarvo_shell_offline_ale_resource_assignment_v6", kAll, false, true, std::nullopt, std::nullopt},
        {"parvi_wfp_icmp_connect_v4", "Block sandbox-account ICMP connect v4", true, false, 1, std::nullopt},
        {"parvi_wfp_icmp_connect_v6", "Block sandbox-account ICMP connect v6", true, true, 58, std::nullopt},
        {"parvi_wfp_icmp_assign_v4", "Block sandbox-account ICMP resource assignment v4", false, false, 1, std::nullopt},
        {"parvi_wfp_icmp_assign_v6", "Block sandbox-account ICMP resource assignment v6", false, true, 58, std::nullopt},
        {"parvi_wfp_dns_53_v4", "Block sandbox-account DNS TCP or UDP port 53 v4", true, false, std::nullopt, 53},
        {"parvi_wfp_dns_53_v6", "Block sandbox-account DNS TCP or UDP port 53 v6", true, true, std::nullopt, 53},
        {"parvi_wfp_dns_853_v4", "Block sandbox-account DNS-over-TLS port 853 v4", true, false, std::nullopt, 853},
        {"parvi_wfp_dns_853_v6", "Block sandbox-account DNS-over-TLS port 853 v6", true, true, std::nullopt, 853},
        {"parvi_wfp_smb_445_v4", "Block sandbox-account SMB port 445 v4", true, false, std::nullopt, 445},
        {"parvi_wfp_smb_445_v6", "Block sandbox-account SMB port 445 v6", true, true, std::nullopt, 445},
        {"parvi_wfp_smb_139_v4", "Block sandbox-account SMB port 139 v4", true, false, std::nullopt, 139},
        {"parvi_wfp_smb_139_v6", "Block sandbox-account SMB port 139 v6", true, true, std::nullopt, 139},
    };
    return list;
  }();
  return filters;
}

std::vector<platform::PacketRule> filter_packet_rules(const OfflineFilterSpec& filter, std::uint32_t uid) {
  std::vector<platform::PacketRule> rules;
  json base = json::array({owner(uid), family(filter.ipv6)});
  // Connection state is a set of flags, hence "in" instead of "==". Connect filters thus match
  // packets that open a connection and not those of an established one; the other filters match in
  // any state.
  if (filter.connect) base.push_back(match({{"ct", {{"key", "state"}}}}, "new", "in"));
  if (filter.protocol) {
    // A filter's protocol has to be 1 or 58, as anything but 58 is matched as ICMP. Such a filter
    // yields a single drop rule, and its remote port is not read.
    base.push_back(l4(*filter.protocol == kIcmpV6 ? kIcmpV6 : kIcmp));
    base.push_back(drop());
    add(rules, filter.name, base);
    return rules;
  }
  // "th" is the transport header, where TCP and UDP keep the destination port in the same place,
  // so one match serves both. The port 53 filter gives a reset for TCP and then a drop that takes
  // UDP.
  if (filter.remote_port) base.push_back(match(payload("th", "dport"), *filter.remote_port));
  json tcp = base;
  tcp.push_back(l4(kTcp));
  tcp.push_back(reset());
  add(rules, filter.name, tcp);
  base.push_back(drop());
  add(rules, filter.name, base);
  return rules;
}

// An inet table sees IPv4 and IPv6, so one chain holds the rules of both families. It hooks output
// only, which is why inbound blocks are written as drops of replies.
platform::ChainSpec sandbox_chain(std::string_view chain) {
  return {"inet", std::string(kSandboxTable), std::string(chain), "output", 0};
}

// Gives one pair of comment and user id for each rule of the chain, in listing order. A listing
// without an "nftables" array gives an empty result, just like a chain without rules.
std::vector<std::pair<std::string, std::string>> listed_rule_owners(const json& listed, std::string_view chain) {
  std::vector<std::pair<std::string, std::string>> owners;
  const auto items = listed.find("nftables");
  if (items == listed.end() || !items->is_array()) return owners;
  for (const auto& item : *items) {
    const auto rule = item.find("rule");
    if (rule == item.end() || rule->value("chain", std::string()) != chain) continue;
    // Stays empty when the rule has no skuid match against an unsigned number, so the rule is
    // still listed, but without an owner.
    std::string uid;
    for (const auto& expr : rule->value("expr", json::array())) {
      const auto m = expr.find("match");
      if (m == expr.end()) continue;
      const auto& left = (*m)["left"];
      if (left.contains("meta") && left["meta"].value("key", std::string()) == "skuid" &&
          (*m)["right"].is_number_unsigned()) {
        uid = std::to_string((*m)["right"].get<std::uint32_t>());
      }
    }
    owners.emplace_back(rule->value("comment", std::string()), uid);
  }
  return owners;
}

}  // namespace tarvo::shell_runtime
