#pragma once

// What keeps the offline sandbox account off the network: the project's
// nftables table `inet tarvo_shell_sandbox`, whose output-hook chains match
// the account's sockets by owner uid. Chain "firewall" holds the firewall
// rules (everything but loopback, and loopback except TCP to the proxy
// ports unless local binding is allowed); chain "filters" holds the sixteen
// filters that block the account whatever the address, loopback included,
// so a block in either chain wins over the proxy exception of the other.
//
// Every rule carries its name as its comment. TCP is refused with a reset
// (a dropped SYN would leave connect() hanging); everything else is dropped,
// which a sender sees as EPERM at once.

#include "platform/netfilter/netfilter.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::shell_runtime {

inline constexpr std::string_view kSandboxTable = "tarvo_shell_sandbox";
inline constexpr std::string_view kFirewallChain = "firewall";
inline constexpr std::string_view kFiltersChain = "filters";

inline constexpr std::string_view kLoopbackAddresses = "127.0.0.0/8,::/127";
inline constexpr std::string_view kNonLoopbackAddresses =
    "0.0.0.0-126.255.255.255,128.0.0.0-255.255.255.255,::,::2-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";

enum class RuleDirection { kInbound = 1, kOutbound = 2 };
inline constexpr std::uint32_t kProtocolTcp = 6;
inline constexpr std::uint32_t kProtocolUdp = 17;
inline constexpr std::uint32_t kProtocolAny = 256;

struct FirewallRuleSpec {
  std::string name;
  std::string description;
  bool loopback = false;  // the loopback addresses, else everything but loopback
  std::optional<std::string> remote_ports;
  RuleDirection direction = RuleDirection::kOutbound;
  std::uint32_t protocol = kProtocolAny;
};

inline constexpr std::string_view kBlockOutbound = "parvi_sandbox_offline_block_outbound";
inline constexpr std::string_view kBlockInbound = "parvi_sandbox_offline_block_inbound";
inline constexpr std::string_view kBlockLoopbackUdp = "parvi_sandbox_offline_block_loopback_udp";
inline constexpr std::string_view kBlockLoopbackTcp = "parvi_sandbox_offline_block_loopback_tcp";
inline constexpr std::string_view kAllowLoopbackProxy = "parvi_sandbox_offline_allow_loopback_proxy";

// "8080" or "1-3127".
std::string format_port_range(std::uint16_t first, std::uint16_t last);
// Every TCP port but `proxy_ports` (0 and repeats ignored), as ranges joined
// by commas; none when no port is left.
std::optional<std::string> loopback_tcp_blocked_ports(const std::vector<std::uint16_t>& proxy_ports);

// The firewall rules the payload asks for, in the order they are written.
std::vector<FirewallRuleSpec> offline_firewall_rules(const std::vector<std::uint16_t>& proxy_ports,
                                                     bool allow_local_binding);
// The names of the loopback rules, which local binding removes.
std::vector<std::string_view> loopback_rule_names();

std::vector<platform::PacketRule> firewall_packet_rules(const FirewallRuleSpec& rule, std::uint32_t uid);

struct OfflineFilterSpec {
  std::string_view name;
  std::string_view description;
  bool connect = true;  // the connect layer (new connections), else every packet
  bool ipv6 = false;
  std::optional<std::uint8_t> protocol;
  std::optional<std::uint16_t> remote_port;
};

inline constexpr std::size_t kOfflineFilterCount = 16;
const std::vector<OfflineFilterSpec>& offline_filters();
std::vector<platform::PacketRule> filter_packet_rules(const OfflineFilterSpec& filter, std::uint32_t uid);

platform::ChainSpec sandbox_chain(std::string_view chain);

// The owner uid every rule of `chain` in a listed table matches; "" for a
// rule that matches none.
std::vector<std::pair<std::string, std::string>> listed_rule_owners(const nlohmann::json& listed,
                                                                    std::string_view chain);

}  // namespace tarvo::shell_runtime
