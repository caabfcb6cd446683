// The X11 tests run against a private Xvfb that this process starts before
// any display is opened, with folders of its own; listing the tests needs
// neither.

#include "tests/support/gtk_leak_suppressions.hpp"
#include "tests/support/process_home.hpp"
#include "tests/support/web_processes.hpp"
#include "tests/support/xvfb.hpp"

#include <gtest/gtest.h>

#include <optional>

// The Escape tests open the toolkit shell.
extern "C" const char* __lsan_default_suppressions() { return tarvo::testing::kGtkLeakSuppressions; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The Escape tests' shell opens a page: its storage goes in a home of
  // this run.
  std::optional<tarvo::testing::ProcessHome> home;
  if (!GTEST_FLAG_GET(list_tests)) {
    tarvo::test::start_process_display();
    home.emplace();
  }
  const int result = RUN_ALL_TESTS();
  // The shell's page helpers end before their home goes.
  tarvo::testing::end_web_processes();
  return result;
}
