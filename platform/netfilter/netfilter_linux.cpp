// The kernel's packet filter through libnftables, JSON in and out.

#include "platform/netfilter/netfilter.hpp"

#include <nftables/libnftables.h>

namespace tarvo::platform {
namespace {

using nlohmann::json;

class NftContext {
 public:
  NftContext() : ctx_(nft_ctx_new(NFT_CTX_DEFAULT)) {
    if (ctx_ != nullptr) {
      // Numbers, not names: a name costs a lookup in /etc/protocols and
      // /etc/services for every rule listed.
      nft_ctx_output_set_flags(ctx_, NFT_CTX_OUTPUT_JSON | NFT_CTX_OUTPUT_NUMERIC_PROTO |
                                         NFT_CTX_OUTPUT_NUMERIC_SYMBOL);
      nft_ctx_buffer_output(ctx_);
      nft_ctx_buffer_error(ctx_);
    }
  }
  ~NftContext() {
    if (ctx_ != nullptr) nft_ctx_free(ctx_);
  }
  NftContext(const NftContext&) = delete;
  NftContext& operator=(const NftContext&) = delete;

  tl::expected<std::string, std::string> run(const std::string& command) {
    if (ctx_ == nullptr) return tl::unexpected(std::string("nftables context could not be made"));
    const bool failed = nft_run_cmd_from_buffer(ctx_, command.c_str()) != 0;
    // Reading a buffer empties it for the next command.
    std::string output = nft_ctx_get_output_buffer(ctx_);
    std::string error = nft_ctx_get_error_buffer(ctx_);
    if (failed) {
      while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
      return tl::unexpected(error.empty() ? std::string("nftables refused the command") : error);
    }
    return output;
  }

 private:
  nft_ctx* ctx_;
};

class SystemPacketFilter final : public PacketFilter {
 public:
  bool modelled() const override { return false; }

  tl::expected<void, std::string> replace_chain(const ChainSpec& chain, const std::vector<PacketRule>& rules) override {
    const json table = {{"family", chain.family}, {"name", chain.table}};
    const json named = {{"family", chain.family}, {"table", chain.table}, {"name", chain.chain}};
    json hooked = named;
    hooked["type"] = "filter";
    hooked["hook"] = chain.hook;
    hooked["prio"] = chain.priority;
    hooked["policy"] = "accept";
    json commands = json::array({{{"add", {{"table", table}}}},
                                 {{"add", {{"chain", hooked}}}},
                                 {{"flush", {{"chain", named}}}}});
    for (const auto& rule : rules) {
      commands.push_back({{"add",
                           {{"rule",
                             {{"family", chain.family},
                              {"table", chain.table},
                              {"chain", chain.chain},
                              {"comment", rule.comment},
                              {"expr", rule.expr}}}}}});
    }
    auto done = nft_.run(json{{"nftables", commands}}.dump());
    if (!done) return tl::unexpected(done.error());
    return {};
  }

  tl::expected<json, std::string> list_table(const std::string& family, const std::string& table) override {
    auto listed = nft_.run(json{{"nftables", json::array({{{"list", {{"table", {{"family", family}, {"name", table}}}}}}})}}
                              .dump());
    if (!listed) return tl::unexpected(listed.error());
    json parsed = json::parse(*listed, nullptr, false);
    if (parsed.is_discarded()) return tl::unexpected(std::string("nftables listed no JSON"));
    return parsed;
  }

 private:
  NftContext nft_;  // one context for the filter's life: making one loads its caches again
};

}  // namespace

std::unique_ptr<PacketFilter> make_system_packet_filter() { return std::make_unique<SystemPacketFilter>(); }

}  // namespace tarvo::platform
