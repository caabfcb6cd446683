// A program is a terminal when it holds one: on a desktop with the
// accessibility bus, a window that embeds a terminal widget is forbidden
// although neither its file nor its window class is a terminal's, and
// ordinary programs stay as they were. The search for the widget is
// bounded, so a program that stops answering cannot hold the listing up.

#include "cua/service/tests/accessible_desktop.hpp"

#include "cua/service/targeting/app_executable.hpp"
#include "platform/desktop/accessibility_atspi.hpp"
#include "platform/desktop/terminal_widgets.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::cua::service::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A GTK 4 window, whose toolkit speaks AT-SPI itself.
constexpr const char* kGtk4Notes = R"py(
import gi
gi.require_version("Gtk", "4.0")
from gi.repository import Gtk, GLib
window = Gtk.Window(title="notes")
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
box.append(Gtk.Label(label="Notes"))
for row in range(3):
    box.append(Gtk.Button(label="Row %d" % row))
window.set_child(box)
window.present()
GLib.MainLoop().run()
)py";

class CuaTerminalWidget : public AccessibleDesktop {
 protected:
  // The listing's record of the running process.
  json listed(ServiceConnection& service, std::uint32_t pid) {
    auto reply = service.call("listApps");
    EXPECT_TRUE(reply.has_value());
    if (!reply) return json();
    for (const json& entry : (*reply)["result"]) {
      if (entry.value("pid", 0u) == pid) return entry;
    }
    ADD_FAILURE() << "pid " << pid << " is not listed: " << reply->dump();
    return json();
  }
};

// Whether the program's accessibility is on the bus yet: its window's
// accessible is found.
bool on_the_bus(std::uint32_t pid) {
  const auto window = platform::read_client_window(window_of(pid));
  return window && platform::window_accessible(pid, window->bounds).has_value();
}

TEST_F(CuaTerminalWidget, AProgramHoldingATerminalWidgetIsForbiddenAndOthersKeepTheirRisk) {
  const fs::path notes = bin_ / "notes-app";
  fs::copy_file(bin_ / "cua_test_app", notes);
  struct Case {
    const char* what;
    std::vector<std::string> command;
    const char* risk;
  };
  const Case cases[] = {
      {"a GTK 3 window", {notes.string()}, "normal"},
      {"a GTK 3 window holding VTE's terminal", {notes.string(), "--terminal"}, "forbidden"},
      {"a GTK 4 window run by Python", {"/usr/bin/python3", "-c", kGtk4Notes}, "elevated"},
      {"gedit", {"/usr/bin/gedit", "--standalone"}, "normal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto app = start_kept_apart(c.command);
    const auto pid = static_cast<std::uint32_t>(app->pid());
    ASSERT_TRUE(wait_until([&] { return on_the_bus(pid); }));
    const bool terminal = std::string(c.risk) == "forbidden";
    // The bus has the whole tree once the widget is found in it; a tree
    // without one is searched whole.
    if (terminal) {
      ASSERT_TRUE(wait_until([&] { return platform::holds_terminal_widget(pid).value_or(false); }));
    }
    EXPECT_EQ(platform::holds_terminal_widget(pid), terminal);

    auto service = connect();
    const json record = listed(*service, pid);
    EXPECT_EQ(record["risk"], c.risk) << record.dump();
    EXPECT_EQ(record["allow_persistent_approval"], std::string(c.risk) == "normal");
    if (terminal) {
      auto refused = service->call("resolveApp", {{"app", record["path"]}});
      ASSERT_TRUE(refused.has_value());
      EXPECT_EQ((*refused)["error"]["message"],
                "application is not allowed for Computer Use: " + record["display_name"].get<std::string>());
    }
    EXPECT_EQ(service->finish().exit_code, 0);
  }
}

// A tree past the bounds is undecided rather than searched on, and a
// program that stops answering costs the search its time, not the bus's
// 25-second default for each call.
TEST_F(CuaTerminalWidget, TheSearchKeepsToItsBounds) {
  auto gtk4 = start_kept_apart({"/usr/bin/python3", "-c", kGtk4Notes});
  auto gtk3 = start_kept_apart({(bin_ / "cua_test_app").string(), "--rows", "200", "--terminal"});
  const auto gtk4_pid = static_cast<std::uint32_t>(gtk4->pid());
  const auto gtk3_pid = static_cast<std::uint32_t>(gtk3->pid());
  ASSERT_TRUE(wait_until([&] { return on_the_bus(gtk4_pid); }));
  ASSERT_TRUE(wait_until([&] { return platform::holds_terminal_widget(gtk3_pid).value_or(false); }));

  // The walk stops at its bounds and says it could not tell; within them it
  // finds the widget among 200 rows, or searches the whole tree.
  for (const std::uint32_t pid : {gtk3_pid, gtk4_pid}) {
    SCOPED_TRACE(pid == gtk3_pid ? "GTK 3" : "GTK 4");
    EXPECT_FALSE(platform::holds_terminal_widget(pid, {.max_objects = 2}).has_value());
    EXPECT_FALSE(platform::holds_terminal_widget(pid, {.max_depth = 1}).has_value());
  }
  EXPECT_EQ(platform::holds_terminal_widget(gtk3_pid), true);
  EXPECT_EQ(platform::holds_terminal_widget(gtk4_pid), false);

  for (auto* app : {gtk3.get(), gtk4.get()}) {
    SCOPED_TRACE(app == gtk3.get() ? "GTK 3" : "GTK 4");
    ASSERT_EQ(::kill(app->pid(), SIGSTOP), 0);
    const auto start_time = std::chrono::steady_clock::now();
    const auto stopped = platform::holds_terminal_widget(static_cast<std::uint32_t>(app->pid()), {.time = 200ms});
    const auto took = std::chrono::steady_clock::now() - start_time;
    ::kill(app->pid(), SIGCONT);
    EXPECT_FALSE(stopped.has_value());
    // Each call waits at most what is left of the search's time, not a
    // call's own second-long time-out.
    EXPECT_LT(took, 1s) << "a stopped program costs the search's time, not a time-out for each call";
  }
}

}  // namespace
}  // namespace tarvo::cua::service::testing
