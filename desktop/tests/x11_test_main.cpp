// The X11 tests run against a private Xvfb that this process starts before
// any display is opened; listing the tests needs none.

#include "tests/support/gtk_leak_suppressions.hpp"
#include "tests/support/xvfb.hpp"

#include <gtest/gtest.h>

// The Escape tests open the toolkit shell.
extern "C" const char* __lsan_default_suppressions() { return tarvo::testing::kGtkLeakSuppressions; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!GTEST_FLAG_GET(list_tests)) tarvo::test::start_process_display();
  return RUN_ALL_TESTS();
}
