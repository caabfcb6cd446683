// The X11 tests run against a private Xvfb that this process starts before
// any display is opened; listing the tests needs none.

#include "tests/support/xvfb.hpp"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!GTEST_FLAG_GET(list_tests)) tarvo::test::start_process_display();
  return RUN_ALL_TESTS();
}
