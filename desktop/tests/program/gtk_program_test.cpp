// The desktop program on its real toolkit shell: the built front end in
// WebKitGTK windows on a private X server, started in-process exactly as the
// program starts it, with its folders in a private temporary home.
//
// One program runs per test process: main() starts it and runs its event
// loop on the first thread, and the tests drive it from a second thread
// through the shell, the pages' own bridge and X input.

#include "desktop/startup/startup.hpp"
#include "desktop/tests/program/program_test_support.hpp"
#include "desktop/tests/program/tray_host.hpp"
#include "desktop/windows/windows.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros (None, Bool) would clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tarvo::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr auto kDeadline = 60s;
constexpr auto kScriptTimeout = 60s;
// A blank view is one colour; text and shading give many more.
constexpr size_t kPaintedColours = 16;

const ShellContext* g_context = nullptr;
platform::GtkShell* g_shell = nullptr;
const test::TrayHost* g_tray_host = nullptr;

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = kDeadline) {
  return test::wait_until(done, limit);
}

std::optional<json> page_script(std::string_view label, std::string_view body) {
  auto answer = g_shell->run_page_script(label, body, kScriptTimeout);
  if (!answer) {
    ADD_FAILURE() << label << ": " << answer.error();
    return std::nullopt;
  }
  return std::move(*answer);
}

bool window_visible(std::string_view label) { return g_shell->is_window_visible(label).value_or(false); }

// True once the page of `label` has rendered the front end's view into its
// root element.
bool page_rendered(std::string_view label) {
  auto answer = g_shell->run_page_script(
      label, "const root = document.getElementById('root'); return !!root && root.childElementCount > 0;", 5s);
  return answer && *answer == true;
}

void save_artifact(const std::string& name, const std::vector<uint8_t>& bytes) {
  const fs::path folder = TARVO_DESKTOP_GTK_ARTIFACTS;
  fs::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct Rect {
  int x, y, width, height;
};

// The number of distinct colours inside `rect` of a PNG image.
std::optional<size_t> distinct_colours(const std::vector<uint8_t>& png, Rect rect) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return std::nullopt;
  const bool loaded =
      gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* image = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<size_t> result;
  if (image) {
    const int width = gdk_pixbuf_get_width(image);
    const int height = gdk_pixbuf_get_height(image);
    const int stride = gdk_pixbuf_get_rowstride(image);
    const int channels = gdk_pixbuf_get_n_channels(image);
    const guchar* pixels = gdk_pixbuf_read_pixels(image);
    std::set<uint32_t> colours;
    for (int y = std::max(rect.y, 0); y < std::min(rect.y + rect.height, height); ++y) {
      for (int x = std::max(rect.x, 0); x < std::min(rect.x + rect.width, width); ++x) {
        const guchar* p = pixels + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * channels;
        colours.insert((uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]);
      }
    }
    result = colours.size();
  }
  g_object_unref(loader);
  return result;
}

// The value of the attribute `attribute` of the first tag of the entry page
// that holds `marker` ("<script", "<link").
std::string attribute_of_tag(const std::string& page, std::string_view marker, std::string_view attribute) {
  const size_t tag = page.find(marker);
  if (tag == std::string::npos) return {};
  const size_t end = page.find('>', tag);
  const std::string needle = std::string(attribute) + "=\"";
  const size_t start = page.find(needle, tag);
  if (start == std::string::npos || start > end) return {};
  const size_t value = start + needle.size();
  return page.substr(value, page.find('"', value) - value);
}

// Whether the window's rectangle on the screen shows a painted page rather
// than a blank view (one colour); the screenshot is kept as `artifact`.
bool shows_painted_page(std::string_view label, const std::string& artifact) {
  const auto position = g_shell->window_outer_position(label);
  const auto size = g_shell->window_outer_size(label);
  if (!position || !size) return false;
  const Rect rect{position->x, position->y, static_cast<int>(size->width), static_cast<int>(size->height)};
  std::vector<uint8_t> png;
  std::optional<size_t> colours;
  // The page paints a moment after it renders.
  const bool painted = wait_until(
      [&] {
        auto shot = g_shell->screenshot_png();
        if (!shot) return false;
        png = std::move(*shot);
        colours = distinct_colours(png, rect);
        return colours && *colours > kPaintedColours;
      },
      kDeadline);
  if (!png.empty()) save_artifact(artifact, png);
  if (!painted) ADD_FAILURE() << label << ": distinct colours " << colours.value_or(0);
  return painted;
}

std::string entry_page() { return g_context->answer_request("/index.html").body; }

TEST(DesktopProgram, ShowsTheSpotlightPageAtStart) {
  ASSERT_TRUE(wait_until([] { return window_visible(kSpotlightWindow); })) << "the spotlight was never shown";
  ASSERT_TRUE(wait_until([] { return page_rendered(kSpotlightWindow); })) << "the spotlight page did not render";
  const auto kind = page_script(kSpotlightWindow, "return document.documentElement.dataset.window ?? null;");
  EXPECT_EQ(kind, json("spotlight"));
  EXPECT_TRUE(shows_painted_page(kSpotlightWindow, "desktop-spotlight.png"));
}

// The names of the processes this one started, and theirs.
std::vector<std::string> descendant_names(pid_t pid) {
  std::vector<std::string> names;
  for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid))) {
    std::ifstream children(task.path() / "children");
    for (pid_t child = 0; children >> child;) {
      std::ifstream comm(fmt::format("/proc/{}/comm", child));
      std::string name;
      std::getline(comm, name);
      names.push_back(name);
      const auto below = descendant_names(child);
      names.insert(names.end(), below.begin(), below.end());
    }
  }
  return names;
}

// The three windows' pages live in one web process: a process per window
// would cost a whole WebKit process for each hidden window.
TEST(DesktopProgram, TheWindowsShareOneWebProcess) {
  ASSERT_TRUE(wait_until([] { return page_rendered(kSpotlightWindow); }));
  for (const auto label : {kMainWindow, kActivityPanelWindow}) {
    ASSERT_TRUE(wait_until([label] {
      auto loaded = g_shell->run_page_script(label, "return document.readyState === 'complete';", 5s);
      return loaded && *loaded == true;
    })) << label << " never loaded its page";
  }
  const auto names = descendant_names(::getpid());
  // The process name is cut to 15 bytes.
  EXPECT_EQ(std::count(names.begin(), names.end(), "WebKitWebProces"), 1) << fmt::format("{}", fmt::join(names, ", "));
}

// The set-up step's tray icon reaches the desktop's tray host.
TEST(DesktopProgram, OffersItsTrayIconToTheTrayHost) {
  EXPECT_TRUE(wait_until([] { return !g_tray_host->items().empty(); }));
}

// The WM_NAME of every top-level window the X server shows: what a panel or
// a window list names them by.
std::vector<std::string> mapped_window_names() {
  std::vector<std::string> names;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return names;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      XTextProperty name{};
      if (XGetWMName(display, children[i], &name) && name.value) {
        names.emplace_back(reinterpret_cast<const char*>(name.value));
        XFree(name.value);
      }
    }
    if (children) XFree(children);
  }
  XCloseDisplay(display);
  return names;
}

TEST(DesktopProgram, TheSpotlightOpensTheMainWindowThroughTheBridge) {
  ASSERT_TRUE(wait_until([] { return page_rendered(kSpotlightWindow); }));
  const auto opened = page_script(kSpotlightWindow, "return await window.__TARVO__.invoke('open_main_window', {});");
  EXPECT_EQ(opened, json(nullptr));
  EXPECT_TRUE(wait_until([] { return window_visible(kMainWindow); }));
  EXPECT_TRUE(wait_until([] { return !window_visible(kSpotlightWindow); }));
  EXPECT_TRUE(wait_until([] {
    auto rail = g_shell->run_page_script(kMainWindow, "return !!document.querySelector('.app-rail');", 5s);
    return rail && *rail == true;
  })) << "the main window has no rail";
  EXPECT_TRUE(wait_until([] { return std::ranges::count(mapped_window_names(), "Tarvo") == 1; }))
      << "no window on screen is named Tarvo: " << fmt::format("{}", mapped_window_names());
  EXPECT_TRUE(shows_painted_page(kMainWindow, "desktop-main.png"));
}

TEST(DesktopProgram, PagesReachTheProgramsCommands) {
  ASSERT_TRUE(wait_until([] { return page_rendered(kSpotlightWindow); }));
  EXPECT_EQ(page_script(kSpotlightWindow, "return await window.__TARVO__.invoke('version');"), json("0.1.13"));
  // An unknown command is refused with the dispatcher's text.
  EXPECT_EQ(page_script(kSpotlightWindow,
                        "try { await window.__TARVO__.invoke('no_such_command'); return 'answered'; }"
                        " catch (error) { return error; }"),
            json("Command no_such_command not found"));
}

TEST(DesktopProgram, PagesFetchTheEmbeddedFiles) {
  ASSERT_TRUE(wait_until([] { return page_rendered(kSpotlightWindow); }));
  const std::string page = entry_page();
  const std::string script = attribute_of_tag(page, "<script", "src");
  const std::string style = attribute_of_tag(page, "<link rel=\"stylesheet\"", "href");
  ASSERT_TRUE(script.starts_with("/assets/") && script.ends_with(".js")) << page;
  ASSERT_TRUE(style.starts_with("/assets/") && style.ends_with(".css")) << page;

  // The type a page sees is the one its frame's document gets; WebKitGTK
  // keeps it out of the headers that fetch() exposes.
  const auto fetched = page_script(kSpotlightWindow, R"(
    const look = async (path) => {
      const answer = await fetch(path);
      return { status: answer.status, policy: answer.headers.get('content-security-policy'),
               bytes: (await answer.arrayBuffer()).byteLength };
    };
    const typeOf = (path) => new Promise((resolve) => {
      const frame = document.createElement('iframe');
      frame.style.display = 'none';
      frame.onload = () => { resolve(frame.contentDocument?.contentType ?? null); frame.remove(); };
      frame.src = path;
      document.body.appendChild(frame);
    });
    return { settings: await look('/settings'), script: await look(')" +
                                                         script + R"('), style: await look(')" + style + R"('),
             script_type: await typeOf(')" + script + R"('), style_type: await typeOf(')" +
                                                         style + R"(') };)");
  ASSERT_TRUE(fetched.has_value());
  SCOPED_TRACE(fetched->dump());
  const json& settings = (*fetched)["settings"];
  EXPECT_EQ(settings["status"], 200);
  EXPECT_EQ(settings["bytes"], page.size());
  ASSERT_TRUE(settings["policy"].is_string());
  const std::string policy = settings["policy"];
  EXPECT_TRUE(policy.starts_with(g_context->config.content_security_policy + "; script-src 'self'")) << policy;
  ASSERT_FALSE(g_context->embedded_files.script_hashes().empty());
  for (const auto& hash : g_context->embedded_files.script_hashes()) {
    EXPECT_NE(policy.find(hash), std::string::npos) << hash;
  }

  const json& main_script = (*fetched)["script"];
  EXPECT_EQ(main_script["status"], 200);
  EXPECT_EQ(main_script["bytes"], g_context->answer_request(script).body.size());
  EXPECT_TRUE(main_script["policy"].is_null());
  EXPECT_EQ((*fetched)["script_type"], "text/javascript");
  const json& sheet = (*fetched)["style"];
  EXPECT_EQ(sheet["status"], 200);
  EXPECT_TRUE(sheet["policy"].is_null());
  EXPECT_EQ((*fetched)["style_type"], "text/css");
}

// The real table, answered directly: every file expands to its recorded size
// and the pages' policy lists one hash per injected script.
TEST(DesktopProgram, TheRealTableAnswersEveryFile) {
  const auto files = test::frontend_files();
  ASSERT_GT(files.size(), 1u);
  for (const auto& file : files) {
    SCOPED_TRACE(std::string(file.key));
    const auto answer = g_context->answer_request(file.key);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body.size(), file.expanded_size);
    EXPECT_NE(answer.mime, "application/octet-stream");
    EXPECT_EQ(answer.headers.empty(), answer.mime != "text/html");
  }
  const auto windows = window_configs();
  EXPECT_EQ(g_context->embedded_files.script_hashes().size(), platform::GtkShell::injected_scripts(windows).size());
  EXPECT_EQ(g_context->answer_request("/index.html?window=spotlight").body, entry_page());
}

// Control+Shift+Space, the default spotlight shortcut, typed on the X server
// brings the hidden spotlight back.
TEST(DesktopProgram, TheSpotlightShortcutShowsTheHiddenSpotlight) {
  ASSERT_TRUE(g_shell->hide_window(kSpotlightWindow).has_value());
  ASSERT_TRUE(wait_until([] { return !window_visible(kSpotlightWindow); }));

  constexpr std::string_view kShortcut[] = {"Control_L", "Shift_L", "space"};
  const auto pressed = test::press_keys(kShortcut);
  ASSERT_TRUE(pressed.has_value()) << pressed.error();

  EXPECT_TRUE(wait_until([] { return window_visible(kSpotlightWindow); })) << "the shortcut did not show the spotlight";
}

}  // namespace
}  // namespace tarvo::desktop

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

  auto surroundings = tarvo::desktop::test::start_program_surroundings();
  if (!surroundings) {
    std::fprintf(stderr, "%s\n", surroundings.error().c_str());
    return 1;
  }
  tarvo::desktop::g_tray_host = (*surroundings)->tray_host.get();

  static const tarvo::desktop::ShellContext context =
      tarvo::desktop::make_shell_context(tarvo::desktop::test::frontend_files());
  // As the program starts, without the launch's update check: nothing here
  // may reach the update host.
  auto program = tarvo::desktop::start_desktop_program(context, {});
  if (!program) {
    std::fprintf(stderr, "the program did not start: %s: %s\n", program.error().label.c_str(),
                 program.error().detail.c_str());
    return 1;
  }
  tarvo::desktop::g_context = &context;
  tarvo::desktop::g_shell = program->shell.get();
  tarvo::desktop::test::run_tests_beside_program(*program->shell, std::move(*surroundings));
}
