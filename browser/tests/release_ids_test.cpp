// The ids a build not made for tests trusts, read from the header as such a
// build compiles it: the stores' ids and the shipped extension's, never the
// tests' extension, whose private key is in the repository.

#include "browser/bridge/extension_ids.hpp"

#if TARVO_BROWSER_TRUST_TEST_EXTENSION
#error "this check is compiled with the options of a build not made for tests"
#endif

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::browser {
namespace {

TEST(ReleaseExtensionIds, OnlyTheProductsOwnExtensionsAreTrusted) {
  std::vector<std::string> ids;
  for (const auto& extension : kConfiguredExtensions) ids.emplace_back(extension.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"cmpoijdjiebcfpiendedilccohfnmhlf", "aeeiahmijdibcdhfmoacdmmipbcpeppe",
                                           "flaocgdhihbopnjlgbmehckgpdkplmbg"}));
}

}  // namespace
}  // namespace tarvo::browser
