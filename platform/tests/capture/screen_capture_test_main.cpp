// The capture tests run against a private 1600 x 1200 Xvfb started here,
// before any thread exists; the code under test finds it through DISPLAY.

#include "tests/support/xvfb.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  auto server = tarvo::test::Xvfb::start(1600, 1200);
  if (!server) {
    std::fprintf(stderr, "no X server for the tests: %s\n", server.error().c_str());
    return 1;
  }
  ::setenv("DISPLAY", server->display().c_str(), 1);
  return RUN_ALL_TESTS();
}
