/*
 * Checks that the packet filter model replaces one chain's rules without touching its neighbour,
 * and that listing a missing table fails.
 */
#include "platform/netfilter/netfilter.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace tarvo::platform {
namespace {

using nlohmann::json;

TEST(PacketFilterModel, ChainsAreReplacedWholeAndListedLikeTheKernelsTable) {
  testing::TempDir temp;
  auto filter = make_model_packet_filter(temp / "netfilter");
  EXPECT_FALSE(filter->list_table("inet", "t"));  // no table yet
  const json drop = json::array({{{"drop", nullptr}}});
  ASSERT_TRUE(filter->replace_chain({"inet", "t", "a"}, {{"one", drop}, {"two", drop}}));
  ASSERT_TRUE(filter->replace_chain({"inet", "t", "b"}, {{"three", drop}}));
  // Takes the place of both earlier rules of "a" instead of adding to them: "four" alone is left,
  // and "b" keeps "three".
  ASSERT_TRUE(filter->replace_chain({"inet", "t", "a"}, {{"four", drop}}));
  auto listed = filter->list_table("inet", "t");
  ASSERT_TRUE(listed);
  EXPECT_EQ(rule_comments(*listed, "a"), std::vector<std::string>{"four"});
  EXPECT_EQ(rule_comments(*listed, "b"), std::vector<std::string>{"three"});
  int chains = 0;
  // Only items with a "chain" key count, so a replaced "a" that was listed twice would make this
  // three.
  for (const auto& item : (*listed)["nftables"]) chains += item.contains("chain") ? 1 : 0;
  EXPECT_EQ(chains, 2);
}

}  // namespace
}  // namespace tarvo::platform
