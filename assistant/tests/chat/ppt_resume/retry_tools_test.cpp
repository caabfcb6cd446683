/*
 * Checks which tools a retried deck turn is offered. A helper builds a catalogue from bare names,
 * drains the iterator over it and returns the names in the order they came out. The cases then
 * vary the allowed list and the two flags.
 */
#include "assistant/chat/ppt_resume/retry_tools.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

std::vector<std::string> offered(const std::vector<std::string>& names, std::optional<std::vector<std::string>> allowed,
                                 bool image_sourcing, bool exclude_create) {
  std::vector<ToolDefinition> catalogue;
  for (const auto& name : names) catalogue.push_back({name, "", {}, nullptr});
  PresentationRetryTools tools(catalogue, std::move(allowed), image_sourcing, exclude_create);
  std::vector<std::string> out;
  while (const ToolDefinition* next = next_presentation_retry_tool(tools)) out.push_back(next->name);
  // Asking again after the end must keep returning null instead of starting over.
  EXPECT_EQ(next_presentation_retry_tool(tools), nullptr);
  return out;
}

TEST(RetryTools, CatalogueOrderFilteredByTheRetrySet) {
  using Names = std::vector<std::string>;
  const Names basic = {"view_image", "read_file", "update_plan"};
  EXPECT_EQ(offered(basic, std::nullopt, false, false), (Names{"view_image", "update_plan"}));
  EXPECT_EQ(offered(basic, Names{"update_plan"}, false, false), (Names{"update_plan"}));
  // An empty allowed list permits nothing, unlike an absent one, which leaves the retry set
  // unrestricted.
  EXPECT_EQ(offered(basic, Names{}, false, false), Names{});
  // `View_Image` stays out in each case below because names are matched by exact case.
  const Names more = {"create_presentation", "download_image", "discover_image_sources", "View_Image", "verify_document"};
  EXPECT_EQ(offered(more, std::nullopt, false, false), (Names{"create_presentation", "verify_document"}));
  EXPECT_EQ(offered(more, std::nullopt, false, true), (Names{"verify_document"}));
  EXPECT_EQ(offered(more, std::nullopt, true, true), (Names{"download_image", "discover_image_sources", "verify_document"}));
}

}  // namespace
}  // namespace tarvo::assistant
