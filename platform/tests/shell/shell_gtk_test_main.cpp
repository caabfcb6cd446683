// The GTK shell's tests run against a private Xvfb started here, before any
// thread exists. GTK itself is initialised by the shell's factory, so that a
// death-test child can check the factory without a display.

#include "tests/support/gtk_leak_suppressions.hpp"
#include "tests/support/process_home.hpp"
#include "tests/support/web_processes.hpp"
#include "tests/support/xvfb.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

extern "C" const char* __lsan_default_suppressions() { return tarvo::testing::kGtkLeakSuppressions; }

int main(int argc, char** argv) {
  bool death_test_child = false;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).starts_with("--gtest_internal_run_death_test")) death_test_child = true;
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

  // Pages keep their storage and caches under the XDG folders: a private
  // folder per run. No session bus and no accessibility bus exist here.
  std::optional<tarvo::testing::ProcessHome> home;
  if (!death_test_child) {
    tarvo::test::start_process_display();
    home.emplace();
  }
  const int result = RUN_ALL_TESTS();
  // The pages' helpers end before their home goes.
  tarvo::testing::end_web_processes();
  return result;
}
