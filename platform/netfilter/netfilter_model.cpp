// The packet filter model: one file per table holding what the kernel would
// list for it, replaced whole on every change.

#include "platform/netfilter/netfilter.hpp"

#include "platform/files/model_state.hpp"

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ModelPacketFilter final : public PacketFilter {
 public:
  explicit ModelPacketFilter(fs::path folder) : folder_(std::move(folder)) {}

  bool modelled() const override { return true; }

  tl::expected<void, std::string> replace_chain(const ChainSpec& chain, const std::vector<PacketRule>& rules) override {
    auto current = load(chain.family, chain.table);
    if (!current) return tl::unexpected(current.error());
    json items = json::array();
    items.push_back({{"table", {{"family", chain.family}, {"name", chain.table}}}});
    for (const auto& item : (*current)["nftables"]) {
      if (item.contains("chain")) {
        if (item["chain"].value("name", std::string()) == chain.chain) continue;
        items.push_back(item);
      }
    }
    for (const auto& item : (*current)["nftables"]) {
      if (item.contains("rule") && item["rule"].value("chain", std::string()) != chain.chain) items.push_back(item);
    }
    items.push_back({{"chain",
                      {{"family", chain.family},
                       {"table", chain.table},
                       {"name", chain.chain},
                       {"type", "filter"},
                       {"hook", chain.hook},
                       {"prio", chain.priority},
                       {"policy", "accept"}}}});
    for (const auto& rule : rules) {
      items.push_back({{"rule",
                        {{"family", chain.family},
                         {"table", chain.table},
                         {"chain", chain.chain},
                         {"comment", rule.comment},
                         {"expr", rule.expr}}}});
    }
    return save_model_state(file(chain.family, chain.table), json{{"nftables", items}}, "packet filter model");
  }

  tl::expected<json, std::string> list_table(const std::string& family, const std::string& table) override {
    if (!fs::exists(file(family, table))) {
      return tl::unexpected("Error: No such file or directory; list table " + family + " " + table);
    }
    return load(family, table);
  }

 private:
  fs::path file(const std::string& family, const std::string& table) const {
    return folder_ / (family + "-" + table + ".json");
  }

  tl::expected<json, std::string> load(const std::string& family, const std::string& table) const {
    auto state = load_model_state(file(family, table), json{{"nftables", json::array()}}, "packet filter model");
    if (state && (!state->contains("nftables") || !(*state)["nftables"].is_array())) {
      return tl::unexpected("the packet filter model " + file(family, table).string() + " is damaged");
    }
    return state;
  }

  fs::path folder_;
};

}  // namespace

std::unique_ptr<PacketFilter> make_model_packet_filter(std::filesystem::path folder) {
  return std::make_unique<ModelPacketFilter>(std::move(folder));
}

}  // namespace tarvo::platform
