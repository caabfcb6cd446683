#include "platform/netfilter/netfilter.hpp"

#include "platform/session/known_folders.hpp"

#include <unistd.h>

namespace tarvo::platform {

tl::expected<std::unique_ptr<PacketFilter>, std::string> packet_filter() {
  if (::geteuid() == 0) return make_system_packet_filter();
  auto state = known_folder(KnownFolder::LocalAppData);
  if (!state) return tl::unexpected(std::string("no state folder for the packet filter model"));
  return make_model_packet_filter(*state / "tarvo-shell" / "netfilter");
}

std::vector<std::string> rule_comments(const nlohmann::json& listed, const std::string& chain) {
  std::vector<std::string> comments;
  const auto items = listed.find("nftables");
  if (items == listed.end() || !items->is_array()) return comments;
  for (const auto& item : *items) {
    const auto rule = item.find("rule");
    if (rule == item.end() || !rule->is_object()) continue;
    if (rule->value("chain", std::string()) != chain) continue;
    comments.push_back(rule->value("comment", std::string()));
  }
  return comments;
}

}  // namespace tarvo::platform
