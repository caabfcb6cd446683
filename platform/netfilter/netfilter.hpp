#pragma once

// The project's own packet filter table: chains of rules in nftables' JSON
// form, each rule carrying its name as its comment. As root the table is
// the kernel's, through libnftables; otherwise it is a model kept in a file
// per table, read back in the same JSON form the kernel lists.
//
// A chain is always replaced whole in one transaction: the table and chain
// are made when missing, the chain is emptied and refilled, and either all
// of it takes effect or none.

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tarvo::platform {

struct ChainSpec {
  std::string family = "inet";
  std::string table;
  std::string chain;
  std::string hook = "output";
  int priority = 0;
};

struct PacketRule {
  std::string comment;   // the rule's name
  nlohmann::json expr;   // nftables JSON expressions, the verdict last
};

class PacketFilter {
 public:
  virtual ~PacketFilter() = default;
  virtual bool modelled() const = 0;
  virtual tl::expected<void, std::string> replace_chain(const ChainSpec& chain,
                                                        const std::vector<PacketRule>& rules) = 0;
  // {"nftables": [...]} as `nft -j list table` prints it.
  virtual tl::expected<nlohmann::json, std::string> list_table(const std::string& family,
                                                               const std::string& table) = 0;
};

std::unique_ptr<PacketFilter> make_system_packet_filter();
std::unique_ptr<PacketFilter> make_model_packet_filter(std::filesystem::path folder);
// The kernel's as root, else the model in $XDG_STATE_HOME/tarvo-shell/netfilter.
tl::expected<std::unique_ptr<PacketFilter>, std::string> packet_filter();

// The comments of the rules of `chain` in a listed table, in order.
std::vector<std::string> rule_comments(const nlohmann::json& listed, const std::string& chain);

}  // namespace tarvo::platform
