// The entry of the test programs: Google Test's, run in a home of this
// run's own (see process_home.hpp). Listing the tests makes no folder.

#include "tests/support/process_home.hpp"

#include <gtest/gtest.h>

#include <optional>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::optional<tarvo::testing::PrivateHome> home;
  if (!GTEST_FLAG_GET(list_tests) && !tarvo::testing::PrivateHome::inherited()) home.emplace();
  return RUN_ALL_TESTS();
}
