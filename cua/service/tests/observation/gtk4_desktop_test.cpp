// A GTK 4 program observed and driven by element index: gnome-calculator,
// whose toolkit sets SHOWING on no object inside its window, reports no
// ENABLED and gives extents relative to the window.

#include "cua/service/tests/accessible_desktop.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

// Xlib last: its macros (None, Bool) collide with names in the headers above.
#include <X11/Xlib.h>

namespace tarvo::cua::service::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kCalculator = "/usr/bin/gnome-calculator";

class CuaGtk4 : public AccessibleDesktop {
 protected:
  // The calculator keeps its settings in memory and its files in the
  // test's folder.
  std::unique_ptr<tarvo::testing::ChildProcess> start_calculator() {
    auto app = start_kept_apart({kCalculator});
    const auto pid = static_cast<std::uint32_t>(app->pid());
    // Away from the screen's corner, where the window's coordinates and the
    // screen's would be the same.
    const unsigned long window = window_of(pid);
    Display* display = XOpenDisplay(nullptr);
    XMoveWindow(display, window, 300, 200);
    XSync(display, False);
    XCloseDisplay(display);
    EXPECT_TRUE(wait_until([&] {
      const auto now = platform::read_client_window(window);
      return now && now->client_x >= 300 && now->client_y >= 200;
    }));
    return app;
  }
};

// The push button whose name is `label` (GTK 4 may add its tooltip after a
// space).
std::uint32_t button(const json& state, const std::string& label) {
  for (const auto& control : state["controls"]) {
    const std::string name = control.value("name", "");
    if (control["role"] == "push button" && (name == label || name.starts_with(label + " "))) return control["index"];
  }
  return 0;
}

std::string display_value(const json& state) {
  for (const auto& control : state["controls"]) {
    if (control["role"] == "text" && control.value("valueSupported", false)) return control.value("value", "");
  }
  return "<no display>";
}

TEST_F(CuaGtk4, TheCalculatorIsSeenAndComputesByElementIndex) {
  auto calculator = start_calculator();
  auto service = connect();
  json state;
  // The window is mapped before its buttons are on the accessibility bus.
  ASSERT_TRUE(wait_until([&] {
    state = app_state(*service, kCalculator, {{"disableDiff", true}});
    return state.contains("result") && button(state["result"], "=") != 0;
  })) << state.dump().substr(0, 4000);
  const json& seen = state["result"];
  const std::string text = seen["text"];
  EXPECT_TRUE(text.starts_with("AT-SPI: gnome-calculator pid=" + std::to_string(calculator->pid()))) << text;
  EXPECT_EQ(text.find("enabled=false"), text.find("frame \"Calculator\" enabled=false")) << text;

  // Every digit and operator is there and enabled.
  std::map<std::string, std::uint32_t> keys;
  for (const char* label : {"1", "2", "7", "\u00d7", "="}) {
    keys[label] = button(seen, label);
    EXPECT_NE(keys[label], 0u) << label << "\n" << text;
  }
  for (const auto& control : seen["controls"]) {
    if (control["role"] == "push button") {
      EXPECT_EQ(control["enabled"], true) << control.dump();
    }
  }
  EXPECT_NE(display_value(seen), "<no display>") << text;
  // "bounds=(x,y,w,h)" in the screenshot: inside it, where extents taken
  // as the screen's would lie left of and above the moved window.
  const std::string seven = line_with(text, "push button name=\"7");
  const std::size_t at = seven.find("bounds=(");
  ASSERT_NE(at, std::string::npos) << text;
  double x = -1, y = -1;
  ASSERT_EQ(std::sscanf(seven.c_str() + at, "bounds=(%lf,%lf", &x, &y), 2) << seven;
  EXPECT_GE(x, 0) << seven;
  EXPECT_GE(y, 0) << seven;
  EXPECT_LT(x, seen["width"].get<double>()) << seven;
  EXPECT_LT(y, seen["height"].get<double>()) << seven;

  for (const char* label : {"1", "2", "\u00d7", "7", "="}) {
    // Each click changes the window, which is observed again before the
    // next, as the model does: GTK 4 may give the calculator's objects new
    // identities meanwhile, and then new indexes.
    json again;
    std::uint32_t index = 0;
    ASSERT_TRUE(wait_until([&] {
      again = app_state(*service, kCalculator, {{"disableDiff", true}});
      index = again.contains("result") ? button(again["result"], label) : 0;
      return index != 0;
    })) << label << " " << again.dump().substr(0, 2000);
    auto clicked = service->call("click", {{"app", kCalculator}, {"elementIndex", index}});
    ASSERT_TRUE(clicked.has_value());
    ASSERT_FALSE(clicked->contains("error")) << label << " " << clicked->dump();
  }
  std::string shown;
  EXPECT_TRUE(wait_until([&] {
    shown = display_value(app_state(*service, kCalculator)["result"]);
    return shown.find("84") != std::string::npos;
  })) << shown;
}

}  // namespace
}  // namespace tarvo::cua::service::testing
