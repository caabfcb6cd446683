// A screen reader reads the shell's pages: a page in the program's own web
// view, shown in its window, is walked on the real accessibility bus (through
// pyatspi in a process of its own, as a screen reader reads it) down to its
// controls, by role and name.

#include "platform/shell/shell_gtk.hpp"
#include "tests/support/child_process.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::platform {
namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 30s;

// Prints the tree of the application with the given process id, one
// "<depth spaces>[role] 'name'" line an object, once it holds every wanted
// line (or when 30 s have passed, as it then stands).
constexpr const char* kWalker = R"(
import sys, time
import pyatspi
pid = int(sys.argv[1])
wanted = sys.argv[2:]
def walk(node, depth, out):
    if node is None or depth > 40:
        return
    out.append(' ' * depth + '[%s] %r' % (node.getRoleName(), node.name))
    for child in node:
        walk(child, depth + 1, out)
deadline = time.monotonic() + 30
while True:
    out = []
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is not None and app.get_process_id() == pid:
                walk(app, 0, out)
        except Exception as error:
            out.append('! %s' % error)
    if all(any(line.strip() == w for line in out) for w in wanted) or time.monotonic() > deadline:
        break
    time.sleep(0.2)
print('\n'.join(out))
)";

std::string read_to_end(int fd) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + 2 * kDeadline;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, 1000) <= 0) continue;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

// The tree a screen reader sees of this process, waiting for `wanted` lines.
std::string walk_this_process(const std::vector<std::string>& wanted) {
  std::vector<std::string> args{"/usr/bin/python3", "-c", kWalker, std::to_string(::getpid())};
  args.insert(args.end(), wanted.begin(), wanted.end());
  tarvo::testing::ChildProcess walker(std::move(args));
  const std::string tree = read_to_end(walker.take_output());
  walker.wait();
  return tree;
}

void run_shell(GtkShell& shell, const std::function<void()>& drive) {
  std::thread driver([&] {
    drive();
    shell.quit(0);
  });
  EXPECT_EQ(shell.run(), 0);
  driver.join();
}

bool wait_for_page(GtkShell& shell, std::string_view label) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    auto state = shell.run_page_script(label, "return location.protocol + '|' + document.readyState;", 2s);
    if (state && *state == "tarvo-app:|complete") return true;
  }
  return false;
}

// Whether the walk printed this line (at any depth).
bool holds(const std::string& tree, const std::string& line) {
  std::size_t start = 0;
  while (start < tree.size()) {
    std::size_t end = tree.find('\n', start);
    if (end == std::string::npos) end = tree.size();
    const std::string_view row(tree.data() + start, end - start);
    const std::size_t text = row.find_first_not_of(' ');
    if (text != std::string_view::npos && row.substr(text) == line) return true;
    start = end + 1;
  }
  return false;
}

const std::string kPage =
    "<!doctype html><html><head><title>Peer page</title></head><body>"
    "<button>Peer button</button><input type=text aria-label='Peer field'>"
    "<button aria-label='Close panel'><svg width=10 height=10></svg></button></body></html>";

WindowConfig window(std::string label, std::string title) {
  WindowConfig config;
  config.label = std::move(label);
  config.url = "index.html";
  config.title = std::move(title);
  config.width = 360;
  config.height = 280;
  config.visible = false;
  return config;
}

// The window forms the program shows its pages in: a plain one, one that
// loads its page when first shown (its view made then, beside the other's),
// a translucent one of fixed size without decorations, and one that never
// takes the focus. Each window shown is read on the bus, down to its page's
// controls, and again after it was hidden and shown.
TEST(GtkShellAccessibility, EveryWindowsPageReachesTheBusWithItsControlsNamed) {
  auto plain = window("plain", "tarvo-a11y-plain");
  auto later = window("later", "tarvo-a11y-later");
  later.load_when_shown = true;
  auto translucent = window("translucent", "tarvo-a11y-translucent");
  translucent.resizable = false;
  translucent.decorations = false;
  translucent.transparent = true;
  translucent.always_on_top = true;
  translucent.skip_taskbar = true;
  translucent.center = true;
  translucent.focus = false;
  auto unfocusable = window("unfocusable", "tarvo-a11y-unfocusable");
  unfocusable.transparent = true;
  unfocusable.decorations = false;
  unfocusable.focusable = false;
  unfocusable.focus = false;
  unfocusable.content_protected = true;
  unfocusable.visible_on_all_workspaces = true;
  unfocusable.load_when_shown = true;
  const std::vector<WindowConfig> windows{translucent, plain, later, unfocusable};
  WebShellOptions options{.windows = windows,
                          .serve =
                              [](std::string_view path) {
                                if (path == "/index.html")
                                  return WebResponse{.status = 200, .mime = "text/html", .headers = {}, .body = kPage};
                                return WebResponse{.status = 404, .mime = "text/plain", .headers = {}, .body = "missing"};
                              },
                          .allow_shell_command = [](std::string_view, std::string_view) { return false; },
                          .product_name = "Tarvo",
                          .version = "0.1.13",
                          .identifier = "com.tarvo.desktop"};
  auto shell = GtkShell::create(std::move(options));
  ASSERT_TRUE(shell) << shell.error();
  run_shell(**shell, [&] {
    for (const auto& config : windows) {
      SCOPED_TRACE(config.label);
      ASSERT_TRUE((*shell)->show_window(config.label));
      ASSERT_TRUE(wait_for_page(**shell, config.label));
      const std::vector<std::string> wanted{"[frame] '" + config.title + "'", "[document web] 'Peer page'",
                                            "[push button] 'Peer button'", "[entry] 'Peer field'",
                                            "[push button] 'Close panel'"};
      const std::string tree = walk_this_process(wanted);
      for (const auto& line : wanted) EXPECT_TRUE(holds(tree, line)) << line << " is not in\n" << tree;
    }
    // A window hidden and shown again (the spotlight on every call) is read
    // as before.
    ASSERT_TRUE((*shell)->hide_window("translucent"));
    ASSERT_TRUE((*shell)->show_window("translucent"));
    const std::vector<std::string> again{"[frame] 'tarvo-a11y-translucent'", "[push button] 'Peer button'",
                                         "[entry] 'Peer field'"};
    const std::string tree = walk_this_process(again);
    for (const auto& line : again) EXPECT_TRUE(holds(tree, line)) << line << " is not in\n" << tree;
  });
}

}  // namespace
}  // namespace tarvo::platform
