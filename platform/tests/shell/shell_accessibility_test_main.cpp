// The accessibility tests of the GTK shell run in a program of their own: the
// toolkit's bridge joins the accessibility bus once, when GTK starts, so the
// private session bus and its accessibility bus are up here, before any test
// makes a shell, together with a private Xvfb and home.

#include "tests/support/accessibility_bus.hpp"
#include "tests/support/gtk_leak_suppressions.hpp"
#include "tests/support/process_home.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/web_processes.hpp"
#include "tests/support/xvfb.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

extern "C" const char* __lsan_default_suppressions() { return tarvo::testing::kGtkLeakSuppressions; }

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

  std::optional<tarvo::testing::PrivateHome> home;
  home.emplace();
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::unsetenv("NO_AT_BRIDGE");
  // The bus starts before the display: the bus launcher would otherwise mark
  // the display's screen with its address and end with its server.
  std::optional<tarvo::testing::AccessibilityBus> bus;
  {
    const tarvo::testing::ScopedEnv no_display("DISPLAY", std::nullopt);
    auto started = tarvo::testing::AccessibilityBus::start();
    if (!started) {
      std::fprintf(stderr, "no accessibility bus: %s\n", started.error().c_str());
      return 1;
    }
    bus.emplace(std::move(*started));
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->session_address().c_str(), 1);
  ::setenv("AT_SPI_BUS_ADDRESS", bus->accessibility_address().c_str(), 1);
  tarvo::test::start_process_display();
  const int result = RUN_ALL_TESTS();
  // The pages' helpers end before their buses and home go.
  tarvo::testing::end_web_processes();
  return result;
}
