/*
 * Drives a live GtkShell against an X server and checks what arrives at the far end: page scripts,
 * window events, X properties, screen pixels, D-Bus calls and file choosers. A test that runs the
 * loop fills a Site with responses, builds the shell from window configs and calls run_shell,
 * which keeps GTK's loop on the test's thread while a driver thread makes the shell calls. Code
 * that touches GTK objects is sent back to the loop thread through call_on_event_loop. Page loads,
 * X properties and focus change some time after the call that caused them, so the driver polls for
 * them through the wait helpers. What the handlers capture is declared in the test's body and
 * outlives the run, and records shared by the two threads are kept under a mutex.
 */
#include "platform/shell/dialogs.hpp"
#include "platform/shell/shell_gtk.hpp"
#include "platform/shell/shell_gtk_state.hpp"
#include "tests/support/accessibility_bus.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/scoped_env.hpp"

// Before the X headers, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

namespace tarvo::platform {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Upper bound of the polling waits. They return as soon as the awaited state holds, so a passing
// run does not spend this time; only a failing wait lasts the full 30 s.
constexpr auto kDeadline = 30s;
// Limit for one page script. It is shorter than kDeadline, so that wait_for_value can lose a
// script to a timeout and still ask again within its 30 s.
constexpr auto kScriptTimeout = 10s;

// Builds the config tests start from: a hidden 320 x 240 window. Tests that need other sizes or
// flags change the returned struct before handing it to options().
WindowConfig window(std::string label, std::string url = "index.html") {
  WindowConfig config;
  config.label = std::move(label);
  config.url = std::move(url);
  // The title is derived from the label because the X server and GTK know windows by title, not by
  // label: "main" becomes "tarvo-test-main", which entry_of and XClient::find look up. Changing
  // the prefix here means changing it there and in the titles the tests spell out.
  config.title = "tarvo-test-" + config.label;
  config.width = 320;
  config.height = 240;
  // Hidden at first, so that a test decides when the window appears and can look at the state
  // before that.
  config.visible = false;
  return config;
}

// Wraps a page body in a 200 answer. The headers matter to the policy test alone, which passes a
// Content-Security-Policy; other pages leave them empty.
WebResponse html(std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  return WebResponse{.status = 200, .mime = "text/html", .headers = std::move(headers), .body = std::move(body)};
}

// The files a test's pages load, by path; everything else is a 404.
struct Site {
  // Filled by the test before the shell starts and left alone afterwards. The handler looks pages
  // up here for each request.
  std::map<std::string, WebResponse> files;
  // Guards `requested`, which the handler appends to while the driver thread may be searching it.
  std::mutex mutex;
  // Paths in the order they were asked for, repeats and 404s included. Tests use it to tell
  // whether, and how often, a page was loaded.
  std::vector<std::string> requested;

  // The returned handler holds a pointer to this Site, so the Site must outlive the shell. Tests
  // get that by declaring the Site first: locals are destroyed in reverse order.
  WebRequestHandler handler() {
    return [this](std::string_view path) {
      std::lock_guard lock(mutex);
      // Recorded before the lookup, so that a path with no file leaves a trace too.
      requested.emplace_back(path);
      auto it = files.find(std::string(path));
      if (it == files.end()) return WebResponse{.status = 404, .mime = "text/plain", .headers = {}, .body = "missing"};
      // A copy is returned and the entry stays in the map, since several windows, or a reload, may
      // ask for the same page.
      return it->second;
    };
  }
};

// Options with each plugin command admitted, which suits tests that are not about the permission
// check; the test that is replaces allow_shell_command. The version and product name are the
// values the app plugin commands are expected to answer with.
WebShellOptions options(std::vector<WindowConfig> windows, Site& site) {
  return WebShellOptions{.windows = std::move(windows),
                         .serve = site.handler(),
                         .allow_shell_command = [](std::string_view, std::string_view) { return true; },
                         .product_name = "Tarvo",
                         .version = "0.1.13",
                         .identifier = "com.tarvo.desktop"};
}

// A failed creation is recorded with its error text and turned into null. The caller's
// ASSERT_TRUE(shell) then stops the test, which this helper cannot do from inside a function that
// returns a value.
std::unique_ptr<GtkShell> make_shell(WebShellOptions shell_options) {
  auto shell = GtkShell::create(std::move(shell_options));
  if (!shell) ADD_FAILURE() << shell.error();
  return shell ? std::move(*shell) : nullptr;
}

// Runs the loop on this thread (GTK's) while `drive` runs on another; the
// loop ends when `drive` returns.
void run_shell(GtkShell& shell, std::function<void()> drive) {
  // An ASSERT that fails inside `drive` returns from `drive` alone, not from the test. Control
  // still reaches quit, so the loop ends and the test finishes instead of hanging.
  std::thread driver([&] {
    drive();
    shell.quit(0);
  });
  // run blocks here until the driver's quit, and gives back the code passed to it, hence the 0 on
  // both sides.
  EXPECT_EQ(shell.run(), 0);
  // The driver holds references to this function's arguments and to the test's locals, so it has
  // to be finished before they go out of scope.
  driver.join();
}

// Waits until the window shows its page from the app origin, fully loaded.
bool wait_for_page(GtkShell& shell, std::string_view label) {
  // A script that fails or runs past its 2 s, say because the page is not up yet, is simply tried
  // again until the deadline. There is no sleep between tries: the round trip to the page sets the
  // pace.
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    // readyState alone would not do, since a blank document also reports "complete". Joining it
    // with the protocol accepts the page of the app's own origin only.
    auto state = shell.run_page_script(label, "return location.protocol + '|' + document.readyState;", 2s);
    if (state && *state == "tarvo-app:|complete") return true;
  }
  return false;
}

// Polls a page expression until it equals `expected` (or the deadline).
json wait_for_value(GtkShell& shell, std::string_view label, const std::string& body, const json& expected) {
  // Gives back the last value read, not a yes or no, so that the caller's EXPECT_EQ prints what
  // the page held when time ran out. If no script succeeded the result is a null json.
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  json last;
  while (std::chrono::steady_clock::now() < deadline) {
    auto value = shell.run_page_script(label, body, kScriptTimeout);
    if (value) last = *value;
    if (value && *value == expected) break;
  }
  return last;
}

// Polls `read` until it gives `expected` and returns the last value read. It reads at least once,
// even if the value already matches, and on a timeout returns the value that did not match, so
// callers must compare the result. When waiting for `false`, a result of false is therefore the
// success.
template <class T, class F>
T wait_until(F read, const T& expected) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  T last = read();
  while (last != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);  // the poll interval
    last = read();
  }
  return last;
}

// The smallest page that loads: an empty body with no element called root, for tests that look at
// the shell and not at the page's content.
const std::string kPlainPage = "<!doctype html><html><head><title>t</title></head><body></body></html>";

// ---------------------------------------------------------------- factory

TEST(GtkShellFactory, FailsCleanlyWithoutADisplay) {
  // The threadsafe style starts the test binary anew for the child instead of going on from a
  // plain fork, so GTK's state and threads in this process do not reach the attempt without a
  // display.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Both variables are cleared so that GTK finds neither an X nor a Wayland display. The child
  // exits with 0 only if creation failed, and the message on stderr must match as well, so a shell
  // that was created (exit code 1) and a failure for another reason are both caught.
  EXPECT_EXIT(
      {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        auto shell = GtkShell::create({});
        std::fprintf(stderr, "%s\n", shell ? "created" : shell.error().c_str());
        std::exit(shell ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "cannot open display");
}

// ---------------------------------------------------------------- the bridge

struct Invocations {
  // Hands invocations from the shell's handler to the driver thread: add puts one in, take waits
  // for one by its command name. The mutex covers `received`.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<WebInvocation> received;

  // Takes ownership of the invocation, so that it can still be answered after the handler has
  // returned.
  void add(WebInvocation invocation) {
    {
      std::lock_guard lock(mutex);
      received.push_back(std::move(invocation));
    }
    // Notified after the lock is released, so that the woken thread does not run straight into a
    // mutex that is still held.
    changed.notify_all();
  }
  // Removes and returns the oldest invocation of that command, waiting up to kDeadline for it.
  // Others stay queued; nullopt means none came in time.
  std::optional<WebInvocation> take(std::string_view command) {
    std::unique_lock lock(mutex);
    std::optional<WebInvocation> found;
    // The predicate does the taking as well as the test. That works because the wait ends the
    // first time it returns true, so a match is moved out once, and the iterator made invalid by
    // erase is not used again.
    changed.wait_for(lock, kDeadline, [&] {
      for (auto it = received.begin(); it != received.end(); ++it) {
        if (it->command == command) {
          found = std::move(*it);
          received.erase(it);
          return true;
        }
      }
      return false;
    });
    return found;
  }
};

// Covers the ways a page's invoke can end: resolved with the handler's JSON, rejected with it,
// rejected because nobody answered, and resolved later from another thread.
TEST(GtkShellBridge, PageCommandsReachTheHandlerWithTheLabelAndTheReplySettlesThePromise) {
  Site site;
  site.files["/index.html"] = html(kPlainPage);
  auto shell = make_shell(options({window("main"), window("spotlight", "index.html?window=spotlight")}, site));
  ASSERT_TRUE(shell);
  Invocations invocations;
  // Becomes true, and stays so, if one call of the handler arrives off the loop thread. It is
  // checked after the run, once the calls have been made.
  std::atomic<bool> off_loop = false;
  // Installed before the loop runs, so that no command from a page can come before its handler.
  shell->set_invoke_handler([&](WebInvocation invocation) {
    off_loop = off_loop || !shell->on_event_loop_thread();
    if (invocation.command == "echo") {
      invocation.reply(true, json{{"echo", invocation.arguments}, {"from", invocation.window_label}}.dump());
    } else if (invocation.command == "refuse") {
      // The reply takes JSON text, so a plain string has to be dumped: the page then receives it
      // as a string, quotes and escapes handled.
      invocation.reply(false, json("refused: " + invocation.window_label).dump());
    } else if (invocation.command == "drop") {
      // Never answered.
    } else {
      // Kept beyond the handler's return, so the page's promise stays open until the test answers
      // it.
      invocations.add(std::move(invocation));
    }
  });
  run_shell(*shell, [&] {
    ASSERT_TRUE(wait_for_page(*shell, "spotlight"));
    EXPECT_EQ(*shell->run_page_script("spotlight", "return window.__TARVO__.windowLabel;", kScriptTimeout),
              "spotlight");
    // The arguments carry a non-ASCII letter, and the echo brings it back through both directions
    // of the bridge. The answer also names the window that asked.
    EXPECT_EQ(*shell->run_page_script("spotlight", "return await window.__TARVO__.invoke('echo', {n: 1, s: 'ü'});",
                                      kScriptTimeout),
              (json{{"echo", {{"n", 1}, {"s", "ü"}}}, {"from", "spotlight"}}));

    struct Case {
      const char* script;
      json expected;
    };
    // Each script catches the rejection and returns it as its value, so that a refusal is not a
    // failed script. For `drop` the handler lets the invocation go out of scope unanswered; the
    // page must get a rejection instead of a promise that never settles.
    const Case cases[] = {
        {"try { await window.__TARVO__.invoke('refuse'); return 'resolved'; } catch (e) { return e; }",
         "refused: spotlight"},
        {"try { await window.__TARVO__.invoke('drop'); return 'resolved'; } catch (e) { return e; }",
         "the command ended without an answer"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.script);
      EXPECT_EQ(*shell->run_page_script("spotlight", c.script, kScriptTimeout), c.expected);
    }

    // A reply from another thread, after the handler returned.
    ASSERT_TRUE(shell->run_page_script(
        "spotlight", "window.later = window.__TARVO__.invoke('later', [1, 2]); return null;", kScriptTimeout));
    // The script before stored the promise in window.later and returned at once. Had it awaited
    // the promise, run_page_script would have held this thread, and the reply below could not have
    // been sent.
    auto later = invocations.take("later");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->window_label, "spotlight");
    EXPECT_EQ(later->arguments, json::array({1, 2}));
    // The thread is joined at once, so the reply has been handed over before the next script
    // awaits the stored promise.
    std::thread([&] { later->reply(true, R"({"done":true})"); }).join();
    EXPECT_EQ(*shell->run_page_script("spotlight", "return await window.later;", kScriptTimeout),
              (json{{"done", true}}));
  });
  EXPECT_FALSE(off_loop) << "the invoke handler runs on the loop thread";
}

// Labels end up inside script text that the shell injects, so a label full of characters special
// to JavaScript and HTML must come out in the page exactly as it went in.
TEST(GtkShellBridge, TheLabelReachesThePageAsTextWhateverItHolds) {
  // Holds a double quote, a closing script tag, and a backslash followed by the letter n (not a
  // newline: the C++ literal escapes the backslash). Pasted raw into a quoted string, the quote
  // would end it and the backslash pair would turn into a line break.
  const std::string odd = "memory-qa-\"1</script>\\n";
  const WindowConfig first[] = {window("main"), window(odd)};
  const WindowConfig second[] = {window("spotlight")};
  const auto scripts = GtkShell::injected_scripts(first);
  // Two windows give three scripts: the bridge first, then a label line for each of the two.
  ASSERT_EQ(scripts.size(), 3u) << "the bridge and one label line per window";
  EXPECT_EQ(scripts.front(), GtkShell::injected_scripts(second).front()) << "the bridge is the same in every window";

  Site site;
  site.files["/index.html"] = html(kPlainPage);
  auto shell = make_shell(options({window("main"), window(odd)}, site));
  ASSERT_TRUE(shell);
  run_shell(*shell, [&] {
    ASSERT_TRUE(wait_for_page(*shell, odd));
    EXPECT_EQ(*shell->run_page_script(odd, "return window.__TARVO__.windowLabel;", kScriptTimeout), odd);
    // On the loop thread the call runs the loop nested until the answer.
    auto nested = call_on_event_loop(*shell, [&] { return shell->run_page_script("main", "return 6 * 7;", 10s); });
    // Two layers are checked here: the outer result says whether the work ran on the loop thread,
    // the inner one whether the script did. That is why the value is reached by a double
    // dereference.
    ASSERT_TRUE(nested);
    EXPECT_EQ(**nested, 42);
  });
}

// One page loads an inline script, a classic file and a module under a strict policy, then fetches
// a binary file and a missing one, so that body, type, headers and status are each seen from the
// page's side.
TEST(GtkShellBridge, PagesGetTheServedBytesTypesAndPolicy) {
  Site site;
  // The policy admits the page's own files only: the inline script must not
  // run, the files and the bridge must.
  site.files["/index.html"] = html(
      "<!doctype html><html><head>"
      "<script>window.inlineRan = true;</script>"
      "<script src=\"/classic.js\"></script>"
      "<script type=\"module\" crossorigin src=\"/module.js\"></script>"
      "</head><body></body></html>",
      {{"Content-Security-Policy", "default-src 'self'; script-src 'self'"}});
  // Each script sets a flag of its own on window, so the probe can tell which of them the policy
  // let run.
  site.files["/classic.js"] =
      WebResponse{.status = 200, .mime = "text/javascript", .headers = {}, .body = "window.classicRan = true;"};
  site.files["/module.js"] =
      WebResponse{.status = 200, .mime = "text/javascript", .headers = {}, .body = "window.moduleRan = true;"};
  // The length is given because the bytes include a zero, at which a plain literal would stop. The
  // four bytes reach the page as 97, 0, 98, 255: neither the zero nor the 255, which is no valid
  // UTF-8, may be lost or converted.
  site.files["/data.bin"] = WebResponse{
      .status = 200, .mime = "application/x-test", .headers = {{"X-Test", "yes"}}, .body = std::string("a\0b\xff", 4)};
  auto shell = make_shell(options({window("spotlight", "index.html?window=spotlight")}, site));
  ASSERT_TRUE(shell);
  run_shell(*shell, [&] {
    ASSERT_TRUE(wait_for_page(*shell, "spotlight"));
    // The module is fetched by a request of its own, so its flag is polled for, and the probe
    // below need not depend on when it ran.
    EXPECT_EQ(wait_for_value(*shell, "spotlight", "return window.moduleRan === true;", true), true);
    // Gathers the page's findings in one object, so that a mismatch shows them together. The
    // missing file must come through as a normal answer with status 404, not as a failed fetch.
    const std::string probe = R"JS(
      const response = await fetch('/data.bin');
      const bytes = Array.from(new Uint8Array(await response.arrayBuffer()));
      const missing = await fetch('/nothing');
      return {
        contentType: document.contentType,
        search: location.search,
        inline: window.inlineRan === true,
        classic: window.classicRan === true,
        bridge: typeof window.__TARVO__.invoke,
        status: response.status,
        type: response.headers.get('content-type'),
        header: response.headers.get('x-test'),
        bytes: bytes,
        missing: missing.status,
      };)JS";
    EXPECT_EQ(*shell->run_page_script("spotlight", probe, kScriptTimeout), (json{{"contentType", "text/html"},
                                                                                 {"search", "?window=spotlight"},
                                                                                 {"inline", false},
                                                                                 {"classic", true},
                                                                                 {"bridge", "function"},
                                                                                 {"status", 200},
                                                                                 {"type", "application/x-test"},
                                                                                 {"header", "yes"},
                                                                                 {"bytes", {97, 0, 98, 255}},
                                                                                 {"missing", 404}}));
  });
  // The shell still exists at this point although its loop has ended, so the record is read under
  // its lock as everywhere else.
  std::lock_guard lock(site.mutex);
  EXPECT_EQ(site.requested.front(), "/index.html") << "the query is not part of the path";
}

// Asks for a foreign address first and a page of the app second. Arriving at the second shows both
// that the refusal left the page alive and that moves within the app's own origin still work.
TEST(GtkShellBridge, NavigationAwayFromTheAppIsRefused) {
  Site site;
  site.files["/index.html"] = html(kPlainPage);
  site.files["/second.html"] = html(kPlainPage);
  auto shell = make_shell(options({window("main")}, site));
  ASSERT_TRUE(shell);
  run_shell(*shell, [&] {
    ASSERT_TRUE(wait_for_page(*shell, "main"));
    // The script returns normally, since setting location.href only requests a navigation. The
    // refusal shows in the next script still finding the page there to run in.
    ASSERT_TRUE(shell->run_page_script("main", "location.href = 'http://127.0.0.1:9/'; return null;", kScriptTimeout));
    ASSERT_TRUE(shell->run_page_script("main", "location.href = '/second.html'; return null;", kScriptTimeout));
    // The full address is compared, which fixes the origin the pages run under as well as the
    // path.
    EXPECT_EQ(wait_for_value(*shell, "main", "return location.href;", "tarvo-app://localhost/second.html"),
              "tarvo-app://localhost/second.html");
  });
}

// Sends events by name, to every window and from a page, and compares the whole list each page
// collected, so that a stray, doubled or reordered event fails the test.
TEST(GtkShellBridge, EventsReachTheListenersOfTheirWindowsInOrder) {
  Site site;
  site.files["/index.html"] = html(kPlainPage);
  auto shell = make_shell(options({window("main"), window("spotlight")}, site));
  ASSERT_TRUE(shell);
  run_shell(*shell, [&] {
    // The first listener stores the window label with each event, the second does not, hence
    // entries of three and of two values in the expected lists. window.stop keeps the function
    // that ends the second listener.
    const std::string listen = R"JS(
      window.received = [];
      await window.__TARVO__.listen('tarvo://x', (e) => window.received.push([e.event, e.payload, e.windowLabel]));
      window.stop = await window.__TARVO__.listen('tarvo://y', (e) => window.received.push([e.event, e.payload]));
      return true;)JS";
    // Both pages must be listening before the first event is sent; one sent earlier could be
    // missed and leave the lists short.
    for (const char* label : {"main", "spotlight"}) {
      ASSERT_TRUE(wait_for_page(*shell, label));
      ASSERT_EQ(*shell->run_page_script(label, listen, kScriptTimeout), true);
    }
    ASSERT_TRUE(shell->emit_to("spotlight", "tarvo://x", {{"n", 1}}));
    ASSERT_TRUE(shell->emit("tarvo://x", {{"n", 2}}));
    ASSERT_TRUE(shell->run_page_script("main", "await window.stop(); return true;", kScriptTimeout));
    ASSERT_TRUE(shell->run_page_script("spotlight", "await window.__TARVO__.emit('tarvo://y', 'dark'); return 1;",
                                       kScriptTimeout));
    // Nobody listens to this name, so it must leave both lists unchanged.
    ASSERT_TRUE(shell->emit("tarvo://z", nullptr));
    // Waiting for spotlight's complete list also orders the check of main that follows: by then
    // the last event with a listener has been delivered.
    EXPECT_EQ(wait_for_value(*shell, "spotlight", "return window.received;",
                             json::array({json::array({"tarvo://x", {{"n", 1}}, "spotlight"}),
                                          json::array({"tarvo://x", {{"n", 2}}, "spotlight"}),
                                          json::array({"tarvo://y", "dark"})})),
              json::array({json::array({"tarvo://x", {{"n", 1}}, "spotlight"}),
                           json::array({"tarvo://x", {{"n", 2}}, "spotlight"}), json::array({"tarvo://y", "dark"})}));
    EXPECT_EQ(*shell->run_page_script("main", "return window.received;", kScriptTimeout),
              json::array({json::array({"tarvo://x", {{"n", 2}}, "main"})}))
        << "the event to spotlight and the one after unlistening do not reach main";

    // A name with a space in it is refused rather than sent to the pages.
    EXPECT_FALSE(shell->emit("tarvo://bad name", nullptr));
    // A lone 0xff byte is not valid UTF-8 and so has no JSON text. The call must report that as a
    // failure and not throw.
    EXPECT_FALSE(shell->emit_to("main", "tarvo://x", std::string("\xff")));
  });
}

// Separates three outcomes of a plugin command: refused by the check, admitted but unknown to the
// shell, and admitted and run.
TEST(GtkShellBridge, PluginCommandsRunOnlyWhenTheCheckAdmitsThem) {
  Site site;
  site.files["/index.html"] = html(kPlainPage);
  auto shell_options = options({window("main"), window("spotlight")}, site);
  std::mutex checked_mutex;
  std::set<std::string> checked;
  // Refuses set_size in either window and otherwise admits spotlight alone, so one table can show
  // a refusal by command as well as one by window. Each question is written down, so the test can
  // see that the check was asked.
  shell_options.allow_shell_command = [&](std::string_view command, std::string_view label) {
    std::lock_guard lock(checked_mutex);
    checked.insert(std::string(label) + " " + std::string(command));
    if (command == "plugin:window|set_size") return false;
    return label == "spotlight";
  };
  auto shell = make_shell(std::move(shell_options));
  ASSERT_TRUE(shell);
  run_shell(*shell, [&] {
    ASSERT_TRUE(wait_for_page(*shell, "spotlight"));
    ASSERT_TRUE(wait_for_page(*shell, "main"));
    // Shown first, so that the hide command at the end of the table has an effect to be seen.
    ASSERT_TRUE(shell->show_window("spotlight"));
    struct Case {
      const char* label;
      const char* command;
      json expected;  // {ok: answer} or {error: text}
    };
    // The order counts: hide comes last because it takes the window off the screen. menu|new
    // passes the check and still fails, with another text than a refused command.
    const Case cases[] = {
        {"spotlight", "plugin:window|set_size", {{"error", "Command plugin:window|set_size not allowed by ACL"}}},
        {"main", "plugin:app|version", {{"error", "Command plugin:app|version not allowed by ACL"}}},
        {"spotlight", "plugin:app|version", {{"ok", "0.1.13"}}},
        {"spotlight", "plugin:app|name", {{"ok", "Tarvo"}}},
        {"spotlight", "plugin:menu|new", {{"error", "plugin:menu|new is not available in this shell"}}},
        {"spotlight", "plugin:window|hide", {{"ok", nullptr}}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.label) + " " + c.command);
      // Turns both outcomes into a value: {ok: answer} if the promise resolves, {error: text} if
      // it rejects, so each case is one comparison.
      const std::string script = std::string("try { return {ok: await window.__TARVO__.invoke('") + c.command +
                                 "', {})}; } catch (e) { return {error: e}; }";
      EXPECT_EQ(*shell->run_page_script(c.label, script, kScriptTimeout), c.expected);
    }
    EXPECT_FALSE(*shell->is_window_visible("spotlight")) << "plugin:window|hide ran";
  });
  // A command that was refused must have been put to the check too, and with the label of the
  // window that sent it.
  std::lock_guard lock(checked_mutex);
  EXPECT_TRUE(checked.contains("main plugin:app|version"));
  EXPECT_TRUE(checked.contains("spotlight plugin:window|hide"));
}

// ---------------------------------------------------------------- files dropped on a window

// The shell's entry of the window titled after `label`; loop thread.
GtkShellWindow* entry_of(std::string_view label) {
  const std::string title = "tarvo-test-" + std::string(label);
  GtkShellWindow* found = nullptr;
  // The caller owns the list but not the windows in it, so the list alone is freed.
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    // A window may have no title, and comparing a std::string with a null pointer would be
    // undefined.
    const char* shown = gtk_window_get_title(GTK_WINDOW(item->data));
    if (shown && title == shown) found = shell_window_of(GTK_WIDGET(item->data));
  }
  g_list_free(toplevels);
  return found;
}

// Every regular file under `folder` with its content.
std::map<std::string, std::string> files_under(const std::filesystem::path& folder) {
  // Keys are paths relative to the folder, so two snapshots can be compared with ==. Folders
  // themselves are skipped: a new empty folder makes no difference, a new, missing or changed file
  // does.
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().lexically_relative(folder).string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

// Reads the shell's count on the loop thread, where it is kept. A failed call or a missing window
// counts as 0, which a caller that polls just sees as "not yet".
std::size_t refused_saves(GtkShell& shell) {
  auto count = call_on_event_loop(shell, [] {
    auto* entry = entry_of("main");
    return entry ? entry->state->refused_saves : std::size_t{0};
  });
  return count ? *count : 0;
}

// A page that asks for a file to be saved, by a link with `download` or by
// opening, in itself or in a frame, a file it cannot show, and one that opens
// a window: each is refused, and the file of the same name in the home stays
// as it was.
TEST(GtkShellBridge, APageCanNeitherDownloadNorOpenAWindow) {
  // The home folder comes from the environment, which is expected to point at a folder the test
  // may write to.
  const std::filesystem::path home = std::getenv("HOME");
  std::filesystem::create_directories(home / "Downloads");
  // The file is put in the home and in Downloads, the two places where a download of that name
  // would be likely to land, so that an overwrite in either is noticed.
  for (const auto& folder : {home, home / "Downloads"}) std::ofstream(folder / "keep-me.txt") << "the user's own";
  // Taken after the files are in place: the comparison at the end covers new files, changed
  // content and files that have gone.
  const auto before = files_under(home);
  Site site;
  site.files["/index.html"] = html(
      "<!doctype html><html><body><a id=\"save\" href=\"/keep-me.txt\" download>save</a>"
      "<a id=\"picture\" href=\"/picture.png\" download=\"keep-me.txt\">picture</a></body></html>");
  site.files["/keep-me.txt"] = WebResponse{.status = 200, .mime = "text/plain", .headers = {}, .body = "x"};
  site.files["/picture.png"] = WebResponse{.status = 200, .mime = "image/png", .headers = {}, .body = "png"};
  // A type the web view cannot display. Opening it as a page would turn into a download, which is
  // the path the third and fourth attempts take.
  site.files["/keep-me.bin"] = WebResponse{.status = 200, .mime = "application/x-tarvo-test", .headers = {}, .body = "b"};
  auto shell = make_shell(options({window("main")}, site));
  ASSERT_TRUE(shell);
  run_shell(*shell, [&] {
    ASSERT_TRUE(wait_for_page(*shell, "main"));
    const std::vector<std::string> attempts = {
        "document.getElementById('save').click();",
        "document.getElementById('picture').click();",
        "location.href = '/keep-me.bin';",
        "const frame = document.createElement('iframe'); frame.src = '/keep-me.bin'; document.body.append(frame);",
    };
    // The count only grows, so after attempt i it must stand at i + 1: 1 after the first link, 4
    // after the frame. Waiting for each before starting the next ties a failure to the attempt
    // that caused it.
    for (std::size_t i = 0; i < attempts.size(); ++i) {
      ASSERT_TRUE(shell->run_page_script("main", attempts[i] + " return null;", kScriptTimeout));
      EXPECT_EQ(wait_until([&] { return refused_saves(*shell); }, i + 1), i + 1) << attempts[i];
    }
    EXPECT_EQ(*shell->run_page_script("main", "return window.open('/index.html') === null;", kScriptTimeout), true);
    // The third attempt set location.href, yet the page must still be where it was.
    EXPECT_EQ(*shell->run_page_script("main", "return location.pathname;", kScriptTimeout), "/index.html");
    // A refused window.open could still leave a window behind that the page knows nothing of, so
    // GTK's own list is counted. The hidden main window is the one it holds.
    auto toplevels = call_on_event_loop(*shell, [] {
      GList* list = gtk_window_list_toplevels();
      const auto count = g_list_length(list);
      g_list_free(list);
      return count;
    });
    EXPECT_EQ(*toplevels, 1U) << "no new window";
  });
  EXPECT_EQ(files_under(home), before);
  for (const auto& folder : {home, home / "Downloads"}) std::filesystem::remove(folder / "keep-me.txt");
  // remove, unlike remove_all, takes an empty folder only, so something left behind in Downloads
  // makes it fail rather than vanish unseen.
  std::filesystem::remove(home / "Downloads");
}

// A widget that accepts no drops has no target list, which counts as not taking files. The list
// belongs to GTK and is not freed here.
bool takes_uri_lists(GtkWidget* widget) {
  GtkTargetList* targets = gtk_drag_dest_get_target_list(widget);
  return targets && gtk_target_list_find(targets, gdk_atom_intern_static_string("text/uri-list"), nullptr);
}

// Calls the shell's drag functions in the orders GTK would cause and compares the events the page
// got. The spotlight window listens to the same names, to show that it is told nothing.
TEST(GtkShellDrops, FilesDroppedOnAWindowReachOnlyItsPageAsDragEvents) {
  Site site;
  site.files["/index.html"] = html(kPlainPage);
  auto shell = make_shell(options({window("main"), window("spotlight")}, site));
  ASSERT_TRUE(shell);
  run_shell(*shell, [&] {
    const std::string listen = R"JS(
      window.received = [];
      for (const name of ['shell://drag-enter', 'shell://drag-over', 'shell://drag-drop', 'shell://drag-leave',
                          'tarvo://mark']) {
        await window.__TARVO__.listen(name, (e) => window.received.push([e.event.split(/[-/]/).pop(), e.payload]));
      }
      return true;)JS";
    for (const char* label : {"main", "spotlight"}) {
      ASSERT_TRUE(wait_for_page(*shell, label));
      ASSERT_EQ(*shell->run_page_script(label, listen, kScriptTimeout), true);
    }
    // Runs the work on the loop thread as one task. The loop does not turn while it runs, which
    // the checks on leaving and coming back depend on.
    auto on_main = [&](std::function<void(GtkShellWindow&)> work) {
      auto done = call_on_event_loop(*shell, [&] {
        auto* entry = entry_of("main");
        if (entry) work(*entry);
        return entry != nullptr;
      });
      ASSERT_TRUE(done && *done) << "the main window's entry";
    };

    // The drop target has to be the window and not the web view: a view that took file lists would
    // handle the drop itself.
    on_main([](GtkShellWindow& entry) {
      EXPECT_FALSE(takes_uri_lists(GTK_WIDGET(entry.view))) << "the view never opens a dropped file";
      EXPECT_TRUE(takes_uri_lists(entry.window));
    });
    // GTK leaves the window right before it drops; the page sees the drop only.
    on_main([](GtkShellWindow& entry) {
      // The first move gives "enter", the second "over". The leave comes in the same task as the
      // start of the drop and so must not be reported.
      file_drag_moved(entry);
      file_drag_moved(entry);
      file_drag_left(entry);
      file_drop_started(entry);
    });
    // Six entries of which three survive, in order: the web address, the file on another host and
    // the text that is no URI are left out. An empty host and localhost both mean this machine,
    // and escapes are decoded: %20 to a space, %E6%96%87 to the character 文.
    const std::vector<std::string> uris = {
        "file:///tmp/a%20b.png", "https://example.com/x.png", "file://localhost/srv/c.txt",
        "file://elsewhere.example/d.txt", "not a uri", "file:///tmp/%E6%96%87.pdf"};
    on_main([&](GtkShellWindow& entry) { files_dropped(entry, uris); });
    // Leaving, and leaving then coming back before the loop turns.
    on_main([](GtkShellWindow& entry) {
      // The task ends after the leave, so the loop turns with the files gone and the page gets
      // "enter" and then "leave".
      file_drag_moved(entry);
      file_drag_left(entry);
    });
    // Here the files are back before the loop turns, so the page must see "enter" and "over" with
    // no "leave" in between.
    on_main([](GtkShellWindow& entry) {
      file_drag_moved(entry);
      file_drag_left(entry);
      file_drag_moved(entry);
    });
    // Sent to both windows after everything else. Once a page has the mark its list is complete,
    // which is what allows the test to claim that spotlight got nothing before it.
    ASSERT_TRUE(shell->emit("tarvo://mark", nullptr));

    const json expected = json::array({
        json::array({"enter", nullptr}),
        json::array({"over", nullptr}),
        json::array({"drop", {{"paths", json::array({"/tmp/a b.png", "/srv/c.txt", "/tmp/文.pdf"})}}}),
        json::array({"enter", nullptr}),
        json::array({"leave", nullptr}),
        json::array({"enter", nullptr}),
        json::array({"over", nullptr}),
        json::array({"mark", nullptr}),
    });
    EXPECT_EQ(wait_for_value(*shell, "main", "return window.received;", expected), expected);
    const json only_mark = json::array({json::array({"mark", nullptr})});
    EXPECT_EQ(wait_for_value(*shell, "spotlight", "return window.received;", only_mark), only_mark)
        << "another window's page hears nothing of the drag";
  });
}

// ---------------------------------------------------------------- windows

// A second client of the X server, as another program on the desktop.
struct XClient {
  // A connection apart from GTK's, opened from DISPLAY; null if that fails, so tests check it
  // before use. Requests on the two connections are not ordered against each other, which is why
  // reads through it are often polled.
  Display* display = XOpenDisplay(nullptr);
  ~XClient() {
    if (display) XCloseDisplay(display);
  }

  ::Window find(const std::string& title) const {
    ::Window root_return = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    ::Window found = 0;
    // Looks at the direct children of the root window only and takes the first whose WM_NAME
    // equals the title. 0 means there is none (yet), and a window placed inside another's frame
    // would not be found.
    XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count);
    for (unsigned i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      if (XFetchName(display, children[i], &name) && name) {
        if (title == name) found = children[i];
        XFree(name);
      }
    }
    // Xlib allocated the child list, and each name above, so they are given back with XFree.
    if (children) XFree(children);
    return found;
  }

  // The window's _NET_WM_STATE as a set of names, which makes comparisons independent of their
  // order. A window without the property gives an empty set.
  std::set<std::string> net_wm_state(::Window window) const {
    std::set<std::string> states;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // A missing property still returns Success but with no data, hence the second condition. At
    // most 64 entries are asked for.
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type,
                           &format, &count, &after, &data) == Success &&
        data) {
      // Xlib delivers values of format 32 as an array of longs, even where a long has 64 bits.
      // Atom has that same width, so the cast walks the array correctly.
      auto* atoms = reinterpret_cast<Atom*>(data);
      for (unsigned long i = 0; i < count; ++i) {
        char* name = XGetAtomName(display, atoms[i]);
        states.insert(name);
        XFree(name);
      }
      XFree(data);
    }
    return states;
  }
};

// The menu WebKit offers on a right-click over a selected link and picture,
// handed to the view's own signal: only copy and select are left, and a menu
// with nothing left is not shown.
TEST(GtkShellBridge, TheRightClickMenuKeepsCopyAndSelectOnly) {
  Site site;
  site.files["/index.html"] = html(kPlainPage);
  auto shell = make_shell(options({window("main")}, site));
  ASSERT_TRUE(shell);
  struct Case {
    std::string name;
    std::vector<WebKitContextMenuAction> offered;
    // Stock actions as plain ints, in menu order. Separators are left out of the expected lists,
    // so one left in the menu would make the comparison fail.
    std::vector<int> kept;
    // Follows from the signal's result: false lets WebKit show the menu, true means it was dealt
    // with and nothing appears.
    bool shown;
  };
  // NO_ACTION stands for a separator here. The first case mixes what must stay with what must go;
  // the other two hold nothing worth keeping, so their menus must not come up at all.
  const Case cases[] = {
      {"a selected link and picture",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
        WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD, WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
        WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL},
       true},
      {"a link alone",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD},
       {},
       false},
      {"a picture alone",
       {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION},
       {},
       false},
  };
  run_shell(*shell, [&] {
    ASSERT_TRUE(wait_for_page(*shell, "main"));
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // The menu is built, offered and read in one task on the loop thread, as GTK and WebKit
      // objects belong to it.
      auto seen = call_on_event_loop(*shell, [&] {
        WebKitContextMenu* menu = webkit_context_menu_new();
        for (const auto action : c.offered) {
          webkit_context_menu_append(menu, action == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                               ? webkit_context_menu_item_new_separator()
                                               : webkit_context_menu_item_new_from_stock_action(action));
        }
        // The signal carries the event that opened the menu. A blank button press is enough to
        // fill that place, and it stays ours to free.
        GdkEvent* press = gdk_event_new(GDK_BUTTON_PRESS);
        gboolean handled = FALSE;
        // Emitting the signal on the real view runs the handler the shell connected, which edits
        // this very menu. That is why the items are read after the call.
        g_signal_emit_by_name(entry_of("main")->view, "context-menu", menu, press, nullptr, &handled);
        gdk_event_free(press);
        std::vector<int> kept;
        // The list belongs to the menu, so it is walked and not freed, and it must be read before
        // the menu is released.
        for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next)
          kept.push_back(webkit_context_menu_item_get_stock_action(static_cast<WebKitContextMenuItem*>(item->data)));
        g_object_unref(menu);
        return std::pair(kept, handled == FALSE);
      });
      ASSERT_TRUE(seen);
      EXPECT_EQ(seen->first, c.kept);
      EXPECT_EQ(seen->second, c.shown);
    }
  });
}

// The items a right-click keeps speak the page's language, whatever the
// session's: the page's root element says which.
TEST(GtkShellBridge, TheRightClickMenuSpeaksThePagesLanguage) {
  Site site;
  site.files["/index.html"] = html(kPlainPage);
  auto shell = make_shell(options({window("main")}, site));
  ASSERT_TRUE(shell);
  using Labels = std::vector<std::string>;
  // Offers the view a fresh menu of Copy, Reload and Select All and returns the labels left in it.
  // A new menu each time lets the caller poll until the shell knows the page's language; a failed
  // call gives an empty list.
  const auto labels = [&] {
    return call_on_event_loop(*shell, [&] {
             WebKitContextMenu* menu = webkit_context_menu_new();
             webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_COPY));
             webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_RELOAD));
             webkit_context_menu_append(
                 menu, webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL));
             GdkEvent* press = gdk_event_new(GDK_BUTTON_PRESS);
             gboolean handled = FALSE;
             g_signal_emit_by_name(entry_of("main")->view, "context-menu", menu, press, nullptr, &handled);
             gdk_event_free(press);
             Labels seen;
             // An item's label is read only through its GtkAction, which GTK 3
             // keeps for this though it is deprecated.
             G_GNUC_BEGIN_IGNORE_DEPRECATIONS
             for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
               GtkAction* action = webkit_context_menu_item_get_action(static_cast<WebKitContextMenuItem*>(item->data));
               // An item without an action, such as a separator, yields an empty label instead of
               // a null pointer.
               seen.emplace_back(action ? gtk_action_get_label(action) : "");
             }
             G_GNUC_END_IGNORE_DEPRECATIONS
             g_object_unref(menu);
             return seen;
           })
        .value_or(Labels{});
  };
  run_shell(*shell, [&] {
    ASSERT_TRUE(wait_for_page(*shell, "main"));
    // The second language follows on the same page, so the labels must change with the attribute
    // and not be settled once for the window.
    for (const auto& [language, expected] :
         {std::pair<std::string, Labels>{"zh-CN", {"复制", "全选"}}, {"en", {"Copy", "Select All"}}}) {
      SCOPED_TRACE(language);
      // Dumping the language as JSON yields a quoted literal that can be placed in the script.
      ASSERT_TRUE(shell->run_page_script("main", "document.documentElement.lang = " + json(language).dump() + "; return true;",
                                         kScriptTimeout));
      // The script changes the page at once, but the shell hears of it later, so menus are built
      // until one has the expected words.
      EXPECT_EQ(wait_until(labels, expected), expected);
    }
  });
}

// Reads the windows' settings back through a second X client, as a window manager would see them,
// rather than asking the shell about itself.
TEST(GtkShellWindows, ConfigurationReachesTheXWindows) {
  Site site;
  site.files["/index.html"] = html(kPlainPage);
  auto main = window("main");
  main.min_width = 300;
  main.min_height = 200;
  auto spotlight = window("spotlight");
  spotlight.always_on_top = true;
  spotlight.skip_taskbar = true;
  spotlight.resizable = false;
  auto pip = window("cua-pip");
  pip.focusable = false;
  pip.visible_on_all_workspaces = true;
  pip.content_protected = true;
  auto shell = make_shell(options({main, spotlight, pip}, site));
  ASSERT_TRUE(shell);
  run_shell(*shell, [&] {
    for (const char* label : {"main", "spotlight", "cua-pip"}) ASSERT_TRUE(shell->show_window(label));
    XClient x;
    ASSERT_TRUE(x.display);
    // Waits for the window that was shown last before looking up the others.
    ASSERT_TRUE(wait_until([&] { return x.find("tarvo-test-cua-pip") != 0; }, true));
    const ::Window main_window = x.find("tarvo-test-main");
    ASSERT_NE(main_window, 0u);
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(x.display, main_window, &hints, &supplied));
    // The minimum fields of the hints mean something only when PMinSize is set, so the flag is
    // checked before the numbers.
    EXPECT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, 300);
    EXPECT_EQ(hints.min_height, 200);

    struct Case {
      const char* title;
      std::set<std::string> states;
    };
    // Whole sets are compared, so an unwanted extra state fails as well: main must have none.
    // skip_taskbar is expected to set two states, the pager's along with the taskbar's.
    const Case cases[] = {
        {"tarvo-test-main", {}},
        {"tarvo-test-spotlight", {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}},
        {"tarvo-test-cua-pip", {"_NET_WM_STATE_STICKY"}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.title);
      const ::Window found = x.find(c.title);
      ASSERT_NE(found, 0u);
      // The title comes with the X window, the states when it is mapped.
      EXPECT_EQ(wait_until([&] { return x.net_wm_state(found); }, c.states), c.states);
    }
    XWMHints* wm_hints = XGetWMHints(x.display, x.find("tarvo-test-cua-pip"));
    ASSERT_TRUE(wm_hints);
    // `input` counts only when InputHint is set. False there asks the window manager not to give
    // the window the keyboard.
    EXPECT_TRUE((wm_hints->flags & InputHint) && !wm_hints->input) << "the activity window takes no focus";
    XFree(wm_hints);
    // The configured 320 x 240 are also the physical pixels, as the display's scale is 1.
    EXPECT_EQ(*shell->window_inner_size("spotlight"), (PhysicalSize{320, 240}));
  });
}

// Walks two windows through showing, moving, focusing, hiding and closing, and checks both the
// state the shell reports and the events it sends.
TEST(GtkShellWindows, OperationsTakeEffectAndReportEvents) {
  Site site;
  site.files["/index.html"] = html(kPlainPage);
  auto panel = window("panel");
  panel.focus = false;
  auto shell = make_shell(options({window("main"), panel}, site));
  ASSERT_TRUE(shell);
  std::mutex events_mutex;
  std::vector<std::string> events;
  shell->add_window_event_handler([&](std::string_view label, WindowEvent& event) {
    // Indexed by the numeric value of WindowEvent::Kind, so the names must stay in the order of
    // that enum.
    static const char* const kNames[] = {"focus_changed", "close_requested", "destroyed", "shown", "hidden", "moved"};
    std::lock_guard lock(events_mutex);
    std::string entry = std::string(label) + " " + kNames[static_cast<int>(event.kind)];
    if (event.kind == WindowEvent::Kind::focus_changed) entry += event.focused ? " in" : " out";
    // The event is passed by reference so that a handler can veto it. Only main's close is
    // stopped, and panel shows what happens without a veto.
    if (event.kind == WindowEvent::Kind::close_requested && label == "main") event.prevent_close = true;
    events.push_back(entry);
  });
  // Searches everything recorded so far, and the record is never cleared. It therefore proves that
  // an event happened at some time, not that it followed the latest call.
  auto saw = [&](const std::string& entry) {
    return wait_until(
        [&] {
          std::lock_guard lock(events_mutex);
          return std::find(events.begin(), events.end(), entry) != events.end();
        },
        true);
  };
  run_shell(*shell, [&] {
    // An unknown label is an error that names the window, not a silent success.
    EXPECT_EQ(shell->show_window("nowhere").error(), "window `nowhere` not found");
    EXPECT_EQ(shell->window_labels(), (std::vector<std::string>{"main", "panel"}));
    EXPECT_FALSE(*shell->is_window_visible("main"));
    // This error differs from that of an unknown window: main exists but has not been shown.
    EXPECT_EQ(shell->focus_window("main").error(), "window `main` is not on screen");

    ASSERT_TRUE(shell->show_window("main"));
    EXPECT_TRUE(*shell->is_window_visible("main"));
    EXPECT_TRUE(saw("main shown"));
    EXPECT_TRUE(saw("main focus_changed in")) << "main takes the focus when first shown";

    ASSERT_TRUE(shell->set_window_position("main", {100, 120}));
    // The move is carried out by the X server, so the position is polled until it is reported
    // back.
    EXPECT_EQ(wait_until([&] { return *shell->window_outer_position("main"); }, PhysicalPosition{100, 120}),
              (PhysicalPosition{100, 120}));
    EXPECT_TRUE(saw("main moved"));
    // The outer size equals the configured inner one: nothing on this display adds a frame around
    // the window.
    EXPECT_EQ(*shell->window_outer_size("main"), (PhysicalSize{320, 240}));
    EXPECT_EQ(*shell->window_scale_factor("main"), 1.0);

    ASSERT_TRUE(shell->show_window("panel"));
    EXPECT_TRUE(saw("panel shown"));
    // Read after "panel shown" has arrived, so the window is on screen and could have taken the
    // focus.
    EXPECT_FALSE(*shell->is_window_focused("panel")) << "panel is not configured to take the focus on showing";
    ASSERT_TRUE(shell->set_window_focusable("panel", false));
    EXPECT_EQ(shell->focus_window("panel").error(), "window `panel` cannot take the focus");
    ASSERT_TRUE(shell->set_window_focusable("panel", true));
    // With focusable back on, an explicit request works although the config says focus = false:
    // that setting governs showing only.
    ASSERT_TRUE(shell->focus_window("panel"));
    EXPECT_TRUE(wait_until([&] { return *shell->is_window_focused("panel"); }, true));
    EXPECT_TRUE(saw("main focus_changed out"));

    ASSERT_TRUE(shell->hide_window("panel"));
    EXPECT_FALSE(*shell->is_window_visible("panel"));
    EXPECT_TRUE(saw("panel hidden"));

    // Closing: main keeps itself open, panel goes.
    ASSERT_TRUE(wait_for_page(*shell, "main"));
    ASSERT_TRUE(wait_for_page(*shell, "panel"));
    // The page of panel may be gone before its script's result comes back.
    for (const char* label : {"main", "panel"})
      (void)shell->run_page_script(label, "window.__TARVO__.invoke('plugin:window|close'); return 1;", kScriptTimeout);
    // Both pages asked to be closed in the same way; the veto in the handler makes the difference.
    // Waiting for these two events makes sure the requests were handled before has_window is
    // asked.
    EXPECT_TRUE(saw("panel destroyed"));
    EXPECT_TRUE(saw("main close_requested"));
    EXPECT_TRUE(shell->has_window("main"));
    EXPECT_FALSE(shell->has_window("panel"));
    // After its destruction the label is treated like one that never existed.
    EXPECT_EQ(shell->hide_window("panel").error(), "window `panel` not found");
  });
}

// A window hidden and at once shown again (a shortcut pressed twice
// quickly) waits for the X server's reports of the hide, then comes back on
// screen with the focus.
TEST(GtkShellWindows, AWindowHiddenAndShownAgainAtOnceEndsShownWithTheFocus) {
  Site site;
  site.files["/index.html"] = html(kPlainPage);
  auto shell = make_shell(options({window("main")}, site));
  ASSERT_TRUE(shell);
  std::mutex events_mutex;
  std::vector<std::string> events;
  // Keeps shown and hidden events alone, since the test counts them round by round.
  shell->add_window_event_handler([&](std::string_view, WindowEvent& event) {
    std::lock_guard lock(events_mutex);
    if (event.kind == WindowEvent::Kind::shown) events.push_back("shown");
    if (event.kind == WindowEvent::Kind::hidden) events.push_back("hidden");
  });
  auto count = [&](const char* kind) {
    std::lock_guard lock(events_mutex);
    return std::count(events.begin(), events.end(), kind);
  };
  run_shell(*shell, [&] {
    ASSERT_TRUE(shell->show_window("main"));
    // The rounds start from a settled state: on screen, focused and with exactly one "shown"
    // recorded. The counts below build on that one.
    ASSERT_TRUE(wait_until([&] { return *shell->is_window_focused("main"); }, true));
    ASSERT_EQ(wait_until([&] { return count("shown"); }, std::ptrdiff_t{1}), 1);
    // Repeated, so that state left over from one quick hide and show would upset the next.
    for (int round = 0; round < 3; ++round) {
      // One loop task, so that no report of the hide can come in between.
      ASSERT_TRUE(shell->post([&] {
        (void)shell->hide_window("main");
        (void)shell->show_window("main");
        (void)shell->focus_window("main");
      }));
      // The hide's unmap, then the second showing's map.
      EXPECT_EQ(wait_until([&] { return count("shown"); }, std::ptrdiff_t{round + 2}), round + 2) << "round " << round;
      // At least one more "hidden" per round shows that the hide really reached the screen and was
      // not swallowed by the showing that followed it.
      EXPECT_GE(count("hidden"), round + 1) << "round " << round;
      EXPECT_TRUE(wait_until([&] { return *shell->is_window_visible("main"); }, true)) << "round " << round;
      EXPECT_TRUE(wait_until([&] { return *shell->is_window_focused("main"); }, true)) << "round " << round;
      // A window that is unmapped and mapped in quick succession must not be taken for a minimised
      // one.
      EXPECT_FALSE(*shell->is_window_minimized("main")) << "round " << round;
    }
  });
}

// The shell has no windows here: monitors and the pointer must be available without one.
TEST(GtkShellWindows, MonitorsAndPointerComeFromTheDisplay) {
  Site site;
  auto shell = make_shell(options({}, site));
  ASSERT_TRUE(shell);
  run_shell(*shell, [&] {
    auto monitors = shell->available_monitors();
    ASSERT_TRUE(monitors);
    ASSERT_EQ(monitors->size(), 1u);
    // The size of the test's X screen, on which the numbers in the other window tests rest too.
    EXPECT_EQ(monitors->front().size, (PhysicalSize{1920, 1080}));
    EXPECT_EQ(monitors->front().scale_factor, 1.0);
    auto primary = shell->primary_monitor();
    ASSERT_TRUE(primary && primary->has_value());
    EXPECT_EQ((*primary)->size, (PhysicalSize{1920, 1080}));
    // Coordinates start at 0, so 1919, 1079 is the last pixel of a 1920 x 1080 monitor, and x =
    // 1920 is the first column beyond it.
    EXPECT_TRUE((*shell->monitor_from_point(1919, 1079)).has_value());
    EXPECT_FALSE((*shell->monitor_from_point(1920, 10)).has_value());

    XClient x;
    ASSERT_TRUE(x.display);
    // With a destination window and no source window the pointer goes to absolute coordinates,
    // here of the root window.
    XWarpPointer(x.display, 0, DefaultRootWindow(x.display), 0, 0, 0, 0, 640, 360);
    // Requests wait in this client's buffer; the sync sends them and returns once the server has
    // processed them.
    XSync(x.display, False);
    auto cursor = wait_until(
        [&] {
          auto position = shell->cursor_position();
          // A failed read becomes (-1, -1), a place the pointer cannot be at, so the poll goes on.
          return position ? std::pair{position->x, position->y} : std::pair{-1.0, -1.0};
        },
        std::pair{640.0, 360.0});
    EXPECT_EQ(cursor, (std::pair{640.0, 360.0}));
  });
}

TEST(GtkShellWindows, AWindowStandsOnTheMonitorItIsOnAndIsNotMinimisedByShowing) {
  Site site;
  site.files["/index.html"] = html(kPlainPage);
  auto shell = make_shell(options({window("main")}, site));
  ASSERT_TRUE(shell);
  run_shell(*shell, [&] {
    // Not on screen yet: the monitor under its centre.
    ASSERT_TRUE(shell->set_window_position("main", {100, 120}));
    // The window spans 100 to 420 by 120 to 360, so its centre (260, 240) lies on the monitor
    // although nothing is mapped yet.
    auto hidden = shell->window_current_monitor("main");
    ASSERT_TRUE(hidden && hidden->has_value());
    EXPECT_EQ((*hidden)->size, (PhysicalSize{1920, 1080}));
    // Not being on screen must not be mistaken for being minimised, neither before the first
    // showing nor after it.
    EXPECT_FALSE(*shell->is_window_minimized("main"));

    ASSERT_TRUE(shell->show_window("main"));
    auto shown = shell->window_current_monitor("main");
    ASSERT_TRUE(shown && shown->has_value());
    EXPECT_EQ((*shown)->position, (PhysicalPosition{0, 0}));
    EXPECT_EQ((*shown)->size, (PhysicalSize{1920, 1080}));
    EXPECT_FALSE(*shell->is_window_minimized("main"));

    EXPECT_EQ(shell->window_current_monitor("nowhere").error(), "window `nowhere` not found");
    EXPECT_EQ(shell->is_window_minimized("nowhere").error(), "window `nowhere` not found");
  });
}

// A window of fixed size larger than the work area of its monitor takes the
// work area's size where it does not fit, stands wholly inside it when
// centred, and its page's viewport is that size: the page scrolls, not the
// screen. One that fits keeps its size.
TEST(GtkShellWindows, AFixedSizeWindowFitsTheWorkAreaOfItsMonitor) {
  Site site;
  site.files["/index.html"] = html(kPlainPage);
  struct Case {
    std::string label;
    double width;
    double height;
    PhysicalSize expected;
  };
  // Each side is limited on its own: 720 x 3000 keeps its width and loses height, 2500 x 1500 is
  // cut on both sides to 1920 x 1080, and 720 x 760 fits and is left alone.
  const Case cases[] = {
      {"tall", 720, 3000, {720, 1080}},
      {"wide-and-tall", 2500, 1500, {1920, 1080}},
      {"fits", 720, 760, {720, 760}},
  };
  std::vector<WindowConfig> windows;
  for (const auto& c : cases) {
    auto config = window(c.label);
    config.width = c.width;
    config.height = c.height;
    config.resizable = false;
    config.center = true;
    config.decorations = false;
    windows.push_back(config);
  }
  auto shell = make_shell(options(windows, site));
  ASSERT_TRUE(shell);
  run_shell(*shell, [&] {
    XClient x;
    ASSERT_TRUE(x.display);
    // Puts the pointer at a known spot before a window is centred, as another test may have moved
    // it.
    XWarpPointer(x.display, 0, DefaultRootWindow(x.display), 0, 0, 0, 0, 300, 200);
    XSync(x.display, False);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.label);
      ASSERT_TRUE(shell->show_window(c.label));
      ASSERT_TRUE(wait_for_page(*shell, c.label));
      // A size that cannot be read counts as 0 x 0, which matches no case, so it is asked for
      // again.
      EXPECT_EQ(wait_until([&] { return shell->window_outer_size(c.label).value_or(PhysicalSize{}); }, c.expected),
                c.expected);
      // The page measures in CSS pixels, which equal physical ones at scale 1. This shows that the
      // page itself was laid out in the smaller size and not just clipped by its window.
      const auto viewport = json{c.expected.width, c.expected.height};
      EXPECT_EQ(wait_for_value(*shell, c.label, "return [innerWidth, innerHeight];", viewport), viewport);
      const auto position = shell->window_outer_position(c.label);
      ASSERT_TRUE(position);
      EXPECT_GE(position->x, 0);
      EXPECT_GE(position->y, 0);
      // The size is unsigned, so it is widened to a signed type before the addition; the sum then
      // stays right even for a negative position.
      EXPECT_LE(position->x + static_cast<std::int64_t>(c.expected.width), 1920);
      EXPECT_LE(position->y + static_cast<std::int64_t>(c.expected.height), 1080);
      // Hidden before the next case, so that the windows do not pile up on each other.
      ASSERT_TRUE(shell->hide_window(c.label));
    }
  });
}

// A window the user can resize whose least size the screen cannot hold (the
// main window's 840 x 540 on 800 x 480) is never held larger than the work
// area: its least size and first size shrink to it, so no part of its page,
// and no control with the focus, lies off the screen. One whose least size
// fits keeps it.
TEST(GtkShellWindows, AResizableWindowIsNeverHeldLargerThanTheWorkArea) {
  Site site;
  site.files["/index.html"] = html(kPlainPage);
  // Both the first size and the least size exceed the 1920 x 1080 screen, so limiting the first
  // alone would not do: the least size would force the window back up to 2500 x 1500.
  auto large = window("large");
  large.width = 3000;
  large.height = 2000;
  large.min_width = 2500;
  large.min_height = 1500;
  auto fits = window("fits");
  fits.min_width = 840;
  fits.min_height = 540;
  auto shell = make_shell(options({large, fits}, site));
  ASSERT_TRUE(shell);
  run_shell(*shell, [&] {
    XClient x;
    ASSERT_TRUE(x.display);
    for (const char* label : {"large", "fits"}) ASSERT_TRUE(shell->show_window(label));
    ASSERT_TRUE(wait_for_page(*shell, "large"));
    // The minimum the X server holds for a window, or 0 x 0 when the window, its hints or the flag
    // is missing. That is why the test also asks for a width above 0: a missing hint would
    // otherwise pass as small enough.
    const auto least = [&](const char* title) {
      XSizeHints hints{};
      long supplied = 0;
      const ::Window found = x.find(title);
      if (found == 0 || !XGetWMNormalHints(x.display, found, &hints, &supplied) || !(hints.flags & PMinSize)) {
        return PhysicalSize{};
      }
      return PhysicalSize{static_cast<std::uint32_t>(hints.min_width), static_cast<std::uint32_t>(hints.min_height)};
    };
    const PhysicalSize large_least = least("tarvo-test-large");
    EXPECT_GT(large_least.width, 0u);
    EXPECT_LE(large_least.width, 1920u);
    EXPECT_LE(large_least.height, 1080u);
    // A least size that fits must come through unchanged, although this window was configured with
    // a smaller first size of 320 x 240.
    EXPECT_EQ(least("tarvo-test-fits"), (PhysicalSize{840, 540}));
    // Polled, as the window may pass through other sizes first. The width above 0 keeps an unread
    // or empty size from counting.
    const auto within_screen = [&] {
      const auto size = shell->window_outer_size("large");
      return size.has_value() && size->width > 0 && size->width <= 1920 && size->height <= 1080;
    };
    EXPECT_TRUE(wait_until(within_screen, true)) << shell->window_outer_size("large").value_or(PhysicalSize{}).width;
    const auto position = shell->window_outer_position("large");
    ASSERT_TRUE(position);
    EXPECT_GE(position->x, 0);
    EXPECT_GE(position->y, 0);
  });
}

// ---------------------------------------------------------------- shortcuts

TEST(GtkShellShortcuts, AGrabbedKeyReachesTheHandlerAndTakenKeysAreRefused) {
  // Uses key events made by the X server itself, so the shortcut passes through the same grabs as
  // a real keyboard's.
  Site site;
  auto shell = make_shell(options({}, site));
  ASSERT_TRUE(shell);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, ShortcutState>> presses;
  std::atomic<bool> off_loop = false;
  // Runs for each press and release. It notes the key and the state and checks that it was called
  // on the loop thread.
  shell->set_shortcut_handler([&](const Shortcut& shortcut, ShortcutState state) {
    off_loop = off_loop || !shell->on_event_loop_thread();
    {
      std::lock_guard lock(mutex);
      presses.emplace_back(shortcut.key, state);
    }
    changed.notify_all();
  });
  run_shell(*shell, [&] {
    XClient x;
    ASSERT_TRUE(x.display);
    // The platform-neutral name turns into Control here, and K into KeyK, as the error text for a
    // second registration shows.
    auto shortcut = shell->parse_shortcut("CmdOrCtrl+Alt+K");
    ASSERT_TRUE(shortcut);
    ASSERT_TRUE(shell->register_shortcut(*shortcut));
    EXPECT_TRUE(shell->is_shortcut_registered(*shortcut));
    // Registering the same combination twice is an error, and it must leave the first registration
    // working, which the key presses below confirm.
    EXPECT_EQ(shell->register_shortcut(*shortcut).error(), "Control+Alt+KeyK is already registered");

    // XTest speaks in keycodes, so each symbol is first translated by the server's current
    // keyboard map.
    auto key = [&](KeySym symbol, bool down) {
      XTestFakeKeyEvent(x.display, XKeysymToKeycode(x.display, symbol), down, CurrentTime);
    };
    // The modifiers go down before K and come up after it, so they are held for the whole press
    // the grab has to match.
    key(XK_Control_L, true);
    key(XK_Alt_L, true);
    key(XK_k, true);
    key(XK_k, false);
    key(XK_Alt_L, false);
    key(XK_Control_L, false);
    // Not registered: reaches nobody.
    key(XK_j, true);
    key(XK_j, false);
    // Sends the buffered key events; without it the server might not see them before the wait
    // begins.
    XSync(x.display, False);
    {
      std::unique_lock lock(mutex);
      changed.wait_for(lock, kDeadline, [&] { return presses.size() >= 2; });
      // The whole record is compared, one press and one release in that order, so a repeated
      // report would fail as well.
      EXPECT_EQ(presses, (std::vector<std::pair<std::string, ShortcutState>>{{"KeyK", ShortcutState::pressed},
                                                                             {"KeyK", ShortcutState::released}}));
    }
    ASSERT_TRUE(shell->unregister_shortcut(*shortcut));
    EXPECT_FALSE(shell->is_shortcut_registered(*shortcut));
    // A second removal is reported too, so a caller that has lost track gets to know.
    EXPECT_EQ(shell->unregister_shortcut(*shortcut).error(), "Control+Alt+KeyK is not registered");

    // F12 alone is grabbed like any other key: X11 reserves none.
    auto f12 = shell->parse_shortcut("F12");
    ASSERT_TRUE(f12);
    ASSERT_TRUE(shell->register_shortcut(*f12));
    key(XK_F12, true);
    key(XK_F12, false);
    XSync(x.display, False);
    {
      std::unique_lock lock(mutex);
      // Two reports for K are already in the record, so F12 brings it to four. The exact count
      // afterwards would also reveal a late report for J.
      changed.wait_for(lock, kDeadline, [&] { return presses.size() >= 4; });
      ASSERT_EQ(presses.size(), 4u);
      EXPECT_EQ(presses[2], (std::pair<std::string, ShortcutState>{"F12", ShortcutState::pressed}));
    }
    ASSERT_TRUE(shell->unregister_shortcut(*f12));

    // Another client holds Ctrl+F7.
    XGrabKey(x.display, XKeysymToKeycode(x.display, XK_F7), ControlMask, DefaultRootWindow(x.display), False,
             GrabModeAsync, GrabModeAsync);
    // The other client's grab has to be in force before the shell tries the same keys, and only a
    // round trip makes sure of it.
    XSync(x.display, False);
    auto taken = shell->parse_shortcut("Ctrl+F7");
    ASSERT_TRUE(taken);
    EXPECT_EQ(shell->register_shortcut(*taken).error(), "Control+F7 is already registered by another application");
    // A grab that the server refused must not leave the shortcut marked as registered.
    EXPECT_FALSE(shell->is_shortcut_registered(*taken));
  });
  EXPECT_FALSE(off_loop);
}

// ---------------------------------------------------------------- tray

TEST(GtkShellTray, IsCreatedWithoutAStatusNotifierHostAndItsTextsChange) {
  // No panel is running here to show the icon; creating it and changing its texts must work all
  // the same.
  Site site;
  auto shell = make_shell(options({}, site));
  ASSERT_TRUE(shell);
  run_shell(*shell, [&] {
    TrayIconSpec spec{
        .id = "tarvo",
        .rgba = std::vector<uint8_t>(48 * 48 * 4, 0x80),
        .width = 48,
        .height = 48,
        .tooltip = "Tarvo",
        .menu = {{"tray.search", "Spotlight Search"}, TrayMenuEntry::separator(), {"tray.quit", "Quit Tarvo"}},
        .menu_on_left_click = false,
        .on_menu_event = {},
        .on_icon_event = {}};
    auto bad = spec;
    // The pixels still hold 48 x 48 x 4 = 9216 bytes while 47 x 48 needs 9024, so the shape no
    // longer agrees with the data.
    bad.width = 47;
    EXPECT_EQ(shell->create_tray(bad).error(), "the tray image is not width x height RGBA pixels");
    // The refused image must leave no half-made tray, or the creation that follows would fail.
    EXPECT_FALSE(shell->has_tray());
    ASSERT_TRUE(shell->create_tray(spec));
    EXPECT_TRUE(shell->has_tray());
    EXPECT_EQ(shell->create_tray(spec).error(), "a tray icon `tarvo` already exists");
    // Items are addressed by id and not by the text shown, so a change of language can rename
    // them.
    EXPECT_TRUE(shell->set_tray_item_text("tray.search", "聚焦搜索"));
    EXPECT_EQ(shell->set_tray_item_text("tray.open", "x").error(), "tray menu item `tray.open` not found");
  });
}

// A panel's middle click reaches an indicator as the StatusNotifierItem's
// SecondaryActivate over the session bus; it activates the item the tray's
// description names, as the menu would.
TEST(GtkShellTray, AMiddleClickThroughTheSessionBusActivatesTheNamedItem) {
  // A private session bus, on which the test can act as the panel. It is declared before the
  // shell, so it is still there while the shell is taken down.
  auto bus = tarvo::testing::AccessibilityBus::start();
  ASSERT_TRUE(bus) << bus.error();
  // Points the program at that bus for the length of this test and puts the old value back at its
  // end. It must be set before the shell is made, since the connection is found through this
  // variable.
  const tarvo::testing::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus->session_address());
  const tarvo::testing::ScopedEnv no_bridge("NO_AT_BRIDGE", "1");
  Site site;
  auto shell = make_shell(options({}, site));
  ASSERT_TRUE(shell);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> activated;
  run_shell(*shell, [&] {
    TrayIconSpec spec{
        .id = "tarvo",
        .rgba = std::vector<uint8_t>(48 * 48 * 4, 0x80),
        .width = 48,
        .height = 48,
        .tooltip = "Tarvo",
        .menu = {{"tray.search", "Spotlight Search"}, {"tray.open", "Open Tarvo"}},
        .menu_on_left_click = false,
        .middle_click_item = "tray.search",
        .on_menu_event =
            [&](std::string_view id) {
              {
                // Locked because the activation comes from the shell while the driver thread reads
                // the list.
                std::lock_guard lock(mutex);
                activated.emplace_back(id);
              }
              changed.notify_all();
            },
        .on_icon_event = {}};
    ASSERT_TRUE(shell->create_tray(spec));
    // The indicator serves its item under the program's own name on the bus.
    GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // This is the connection the whole process shares on the session bus, so its unique name is
    // the address under which the indicator's object can be reached.
    ASSERT_NE(own, nullptr);
    const std::string name = g_dbus_connection_get_unique_name(own);
    // A second connection plays the panel. The call then really crosses the bus and is answered by
    // the loop on the other thread, while this one blocks for the reply.
    GDBusConnection* panel = g_dbus_connection_new_for_address_sync(
        bus->session_address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(panel, nullptr);
    // The object is there once the indicator has its bus connection.
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    // Tried until one call succeeds and then no more, so a working tray receives exactly one
    // middle click.
    bool clicked = false;
    while (!clicked && std::chrono::steady_clock::now() < deadline) {
      GError* error = nullptr;
      // The object's path ends in the tray's id. The two numbers are the click's screen position,
      // which the interface demands and the test does not care about.
      GVariant* reply = g_dbus_connection_call_sync(panel, name.c_str(), "/org/ayatana/NotificationItem/tarvo",
                                                    "org.kde.StatusNotifierItem", "SecondaryActivate",
                                                    g_variant_new("(ii)", 10, 10), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                    2000, nullptr, &error);
      // No reply means the call failed, for instance because the object is not registered yet; the
      // error is dropped and the call repeated.
      clicked = reply != nullptr;
      if (reply != nullptr) g_variant_unref(reply);
      if (error != nullptr) {
        g_error_free(error);
        std::this_thread::sleep_for(20ms);  // the poll interval
      }
    }
    EXPECT_TRUE(clicked);
    {
      std::unique_lock lock(mutex);
      changed.wait_for(lock, kDeadline, [&] { return !activated.empty(); });
      // One entry and the right one: the search item was activated, once, and tray.open was not.
      EXPECT_EQ(activated, std::vector<std::string>{"tray.search"});
    }
    g_object_unref(panel);
    g_object_unref(own);
  });
}

// ---------------------------------------------------------------- what the screen shows

struct Pixel {
  // Red, green and blue from 0 to 255. The default value is black, which the tests use for a pixel
  // that could not be read, as none of them expects black.
  int r, g, b;
  bool operator==(const Pixel&) const = default;
};

// Decodes a PNG held in memory and returns the colour at (x, y), or nothing if the data does not
// decode or the point lies beyond the right or bottom edge.
std::optional<Pixel> pixel_at(const std::vector<uint8_t>& png, int x, int y) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // The loader must be closed for the decoding to finish, and the picture is complete only after
  // that.
  const bool written =
      gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr);
  std::optional<Pixel> pixel;
  GdkPixbuf* image = written ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (image && x < gdk_pixbuf_get_width(image) && y < gdk_pixbuf_get_height(image)) {
    // Rows may be padded, so the offset goes by the row stride and not by width times channels.
    // Pixels take three or four bytes; the first three are the colour either way.
    const guchar* row = gdk_pixbuf_get_pixels(image) + y * gdk_pixbuf_get_rowstride(image);
    const guchar* at = row + x * gdk_pixbuf_get_n_channels(image);
    pixel = Pixel{at[0], at[1], at[2]};
  }
  // The picture belongs to the loader, so it is released only after the pixel has been copied out.
  g_object_unref(loader);
  return pixel;
}

TEST(GtkShellScreen, AShownWindowDrawsItsPage) {
  Site site;
  site.files["/index.html"] = html(
      "<!doctype html><html><body style=\"margin:0;background:#ff0000\">"
      "<div style=\"width:100px;height:60px;background:#0000ff\"></div></body></html>");
  auto shell = make_shell(options({window("main")}, site));
  ASSERT_TRUE(shell);
  run_shell(*shell, [&] {
    // A fixed place on the screen, so that a point in the page can be turned into a point of the
    // screenshot by adding 200 and 150.
    ASSERT_TRUE(shell->set_window_position("main", {200, 150}));
    ASSERT_TRUE(shell->show_window("main"));
    ASSERT_TRUE(wait_for_page(*shell, "main"));
    std::vector<uint8_t> png;
    // Reads two points: (160, 200) in the page lies below the 60-pixel-high box and must be red,
    // and (20, 20) lies in the box and must be blue. The last screenshot is kept in `png`.
    auto read = [&] {
      auto shot = shell->screenshot_png();
      if (!shot) return std::pair{Pixel{}, Pixel{}};
      png = std::move(*shot);
      return std::pair{pixel_at(png, 200 + 160, 150 + 200).value_or(Pixel{}),
                       pixel_at(png, 200 + 20, 150 + 20).value_or(Pixel{})};
    };
    const auto colours = wait_until(read, std::pair{Pixel{255, 0, 0}, Pixel{0, 0, 255}});
    // Written before the comparisons, so the picture is there to look at when they fail.
    std::filesystem::create_directories(TARVO_GTK_TEST_ARTIFACTS);
    std::ofstream(std::filesystem::path(TARVO_GTK_TEST_ARTIFACTS) / "gtk_shell_window.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    EXPECT_EQ(colours.first, (Pixel{255, 0, 0})) << "the page's background";
    EXPECT_EQ(colours.second, (Pixel{0, 0, 255})) << "the page's box at its top-left corner";
  });
}

// Whether the X server shows nothing of the window: its bounding shape holds
// no rectangle.
bool shows_nothing(Display* display, ::Window window) {
  // A window without a shape of its own reports one rectangle covering all of it. A count of 0
  // therefore means that the shape was set to empty on purpose.
  int count = 0;
  int ordering = 0;
  XRectangle* rectangles = XShapeGetRectangles(display, window, ShapeBounding, &count, &ordering);
  if (rectangles) XFree(rectangles);
  return count == 0;
}

// IsViewable says that the window and its ancestors are mapped. It says nothing about the shape: a
// window cut to nothing is viewable all the same.
bool viewable(Display* display, ::Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// A translucent window draws nothing until its page's first frame: until the
// page shows its content it is on the X server (so that the page draws) with
// nothing of it on screen, and then the screen shows its content at once. An
// opaque window draws its background from the start and is shown as it is.
TEST(GtkShellScreen, ATranslucentWindowComesIntoSightWithItsPagesFirstFrame) {
  constexpr std::string_view kBox = "<div style=\"width:100px;height:60px;background:#0000ff\"></div>";
  // An empty element called root, as a front end has before it renders. The shell must take such a
  // page as not having drawn yet.
  const std::string mount_point = "<!doctype html><html><body style=\"margin:0\"><div id=\"root\"></div></body></html>";
  struct Case {
    const char* name;
    bool transparent;
    std::string page;
    bool filled_by_script;  // the test renders the box into #root
    bool blue_box;          // the screen shows the box in the end
  };
  // The third case never fills its mount point, yet the window must come into sight in the end: a
  // page that fails to render must not leave its window invisible for good. The opaque case is the
  // counter-check, visible from the start.
  const Case cases[] = {
      {"a rendered mount point", true, mount_point, true, true},
      {"a page without a mount point", true,
       fmt::format("<!doctype html><html><body style=\"margin:0\">{}</body></html>", kBox), false, true},
      {"a mount point that stays empty", true, mount_point, false, false},
      {"an opaque window", false, mount_point, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Site site;
    site.files["/index.html"] = html(c.page);
    auto config = window("spotlight");
    config.transparent = c.transparent;
    config.decorations = false;
    auto shell = make_shell(options({config}, site));
    ASSERT_TRUE(shell);
    run_shell(*shell, [&] {
      ASSERT_TRUE(shell->set_window_position("spotlight", {200, 150}));
      ASSERT_TRUE(shell->show_window("spotlight"));
      ASSERT_TRUE(wait_for_page(*shell, "spotlight"));
      XClient x;
      ASSERT_TRUE(x.display);
      const ::Window found = x.find("tarvo-test-spotlight");
      ASSERT_NE(found, 0u);
      // Viewable, so that the page gets frames to draw, even where the shape still hides it.
      ASSERT_TRUE(wait_until([&] { return viewable(x.display, found); }, true));
      if (c.filled_by_script) {
        // Frames go by while the mount point is empty: the page draws, and
        // the window stays out of sight while it draws nothing.
        ASSERT_EQ(*shell->run_page_script("spotlight",
                                          "for (let i = 0; i < 3; ++i) await new Promise(requestAnimationFrame);"
                                          "return true;",
                                          kScriptTimeout),
                  json(true));
        // One line for both kinds: a translucent window must show nothing at this point, an opaque
        // one must show something.
        EXPECT_EQ(shows_nothing(x.display, found), c.transparent);
        // The box is dumped as JSON to become a quoted literal, because its markup contains double
        // quotes itself.
        ASSERT_EQ(*shell->run_page_script("spotlight",
                                          fmt::format("document.getElementById('root').innerHTML = {};"
                                                      "return true;",
                                                      json(std::string(kBox)).dump()),
                                          kScriptTimeout),
                  json(true));
      }
      // wait_until returns the last reading, and false is the wanted one: the shape is no longer
      // empty. For the page that never draws, the wait also covers the time the shell allows it.
      EXPECT_EQ(wait_until([&] { return shows_nothing(x.display, found); }, false), false)
          << "the window is still out of sight";
      // Leaves the driver only. The shell is then told to quit and the loop over the cases goes
      // on.
      if (!c.blue_box) return;
      // The screen point for (20, 20) in the page. An unreadable screenshot gives black, so the
      // wait continues.
      auto box = [&] {
        auto shot = shell->screenshot_png();
        return shot ? pixel_at(*shot, 200 + 20, 150 + 20).value_or(Pixel{}) : Pixel{};
      };
      EXPECT_EQ(wait_until(box, Pixel{0, 0, 255}), (Pixel{0, 0, 255})) << "the page's box at its top-left corner";
    });
  }
}

// The spotlight's material under its panels. Without a compositor the
// window's alpha is not honoured, so it is cut to its rounded panels (no
// clear corner shows black) and reports the material as not drawn; under a
// compositor (xcompmgr) the window has an alpha channel, paints the tint and
// asks for blur behind the panels. xcompmgr does not blur, so the tint is
// then near opaque; a compositor that says it blurs gets the tint asked for.
std::vector<XRectangle> bounding_shape(Display* display, ::Window window) {
  // The rectangles that make up the visible part of the window, copied so that Xlib's memory can
  // be released. An empty vector means nothing of it shows.
  int count = 0;
  int ordering = 0;
  XRectangle* rectangles = XShapeGetRectangles(display, window, ShapeBounding, &count, &ordering);
  std::vector<XRectangle> shape(rectangles, rectangles + std::max(count, 0));
  if (rectangles) XFree(rectangles);
  return shape;
}

// The numbers of the blur property, four to a rectangle: x, y, width and height. Empty when the
// window has no such property.
std::vector<long> blur_region(Display* display, ::Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<long> region;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_KDE_NET_WM_BLUR_BEHIND_REGION", False), 0, 64, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    // Values of format 32 come as longs, so `count` counts longs here and not bytes.
    region.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
  }
  if (data) XFree(data);
  return region;
}

// By convention a compositing manager owns the selection _NET_WM_CM_S followed by its screen
// number, here 0. No owner means there is no compositor.
bool compositor_running(Display* display) {
  return XGetSelectionOwner(display, XInternAtom(display, "_NET_WM_CM_S0", False)) != None;
}

// Left and top edges belong to a rectangle, right and bottom ones do not: a width of 200 from x =
// 20 covers 20 to 219.
bool in_shape(const std::vector<XRectangle>& shape, int x, int y) {
  return std::any_of(shape.begin(), shape.end(), [&](const XRectangle& r) {
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
  });
}

// Adding up is enough, because the server's rectangles for one shape do not overlap.
std::size_t shape_area(const std::vector<XRectangle>& shape) {
  std::size_t area = 0;
  for (const XRectangle& r : shape) area += static_cast<std::size_t>(r.width) * r.height;
  return area;
}

// The window's own pixel at (x, y) as drawn into its buffer, 0xAARRGGBB
// (no alpha in a window without one); none when it cannot be read.
std::optional<unsigned long> window_pixel(Display* display, ::Window window, int x, int y) {
  // Reads a single pixel of the window itself, not of the screen, so a compositor's blending does
  // not show in it.
  XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return pixel;
}

// The alpha is the top byte: 0xff121212 gives 255. An unreadable pixel gives -1, which no real
// alpha equals.
int pixel_alpha(Display* display, ::Window window, int x, int y) {
  const auto pixel = window_pixel(display, window, x, y);
  return pixel ? static_cast<int>((*pixel >> 24) & 0xff) : -1;
}

// Runs the same window and material twice, first without and then with a compositor, and checks
// which of the two treatments each gets and that taking the material away undoes it.
TEST(GtkShellScreen, TheMaterialIsTranslucentUnderACompositorAndCutsTheWindowWithoutOne) {
  // The panel spans x 20 to 220 and y 10 to 90, so 200 x 80. A corner of 16 x 16 is the full
  // ellipse, which gives a radius of 8. The colour 18 is 0x12, so a whole tint reads as 0x121212.
  const WindowMaterial material{.rects = {{.left = 20, .top = 10, .right = 220, .bottom = 90, .corner_width = 16,
                                           .corner_height = 16}},
                                .alpha = 204,
                                .red = 18,
                                .green = 18,
                                .blue = 18};
  // Declared outside the loop: it starts in the second round and runs until the test ends. The
  // round without a compositor must therefore come first.
  std::unique_ptr<tarvo::testing::ChildProcess> compositor;
  for (const bool composited : {false, true}) {
    SCOPED_TRACE(composited ? "under xcompmgr" : "without a compositor");
    Site site;
    site.files["/index.html"] = html("<!doctype html><html><body style=\"margin:0\"><p>x</p></body></html>");
    auto config = window("spotlight");
    config.transparent = true;
    config.decorations = false;
    XClient x;
    ASSERT_TRUE(x.display);
    if (composited) {
      compositor = std::make_unique<tarvo::testing::ChildProcess>(std::vector<std::string>{"/usr/bin/xcompmgr"});
      ASSERT_TRUE(wait_until([&] { return compositor_running(x.display); }, true)) << "xcompmgr did not start";
    }
    auto shell = make_shell(options({config}, site));
    ASSERT_TRUE(shell);
    run_shell(*shell, [&] {
      ASSERT_TRUE(shell->show_window("spotlight"));
      ASSERT_TRUE(wait_for_page(*shell, "spotlight"));
      const ::Window found = x.find("tarvo-test-spotlight");
      ASSERT_NE(found, 0u);
      // Waits out the time in which the window is hidden until its first frame. Otherwise the
      // empty shape of that phase could be taken for the one the material sets.
      ASSERT_TRUE(wait_until([&] { return viewable(x.display, found) && !shows_nothing(x.display, found); }, true));
      XWindowAttributes attributes{};
      ASSERT_TRUE(XGetWindowAttributes(x.display, found, &attributes));
      if (composited) {
        EXPECT_EQ(attributes.depth, 32) << "an RGBA visual";
      }
      // The toolkit learns of the compositor from the server: asked again
      // until it has.
      EXPECT_EQ(wait_until([&] { return shell->set_window_material("spotlight", material).value_or(false); },
                           composited),
                composited);
      // The toolkit's own connection carries the region and the shape, so
      // the server may answer this connection's reads before it has them.
      XSync(x.display, False);
      if (composited) {
        // The region is given as position and size while the material is given by its edges: 220 -
        // 20 = 200 and 90 - 10 = 80.
        const std::vector<long> panel{20, 10, 200, 80};
        EXPECT_EQ(wait_until([&] { return blur_region(x.display, found); }, panel), panel);
        const auto shape = bounding_shape(x.display, found);
        ASSERT_EQ(shape.size(), 1u);
        // The shape stores its sizes as unsigned short, so the window's width is converted before
        // the comparison.
        EXPECT_EQ(shape[0].width, static_cast<unsigned short>(attributes.width)) << "the whole window shows";
        EXPECT_TRUE(wait_until([&] { return pixel_alpha(x.display, found, 120, 60) == 255; }, true))
            << "no blur: the tint is opaque, alpha " << pixel_alpha(x.display, found, 120, 60);
        // A compositor that blurs says so on the root window.
        const Atom blur = XInternAtom(x.display, "_KDE_NET_WM_BLUR_BEHIND_REGION", False);
        // Data of format 32 has to be handed to Xlib as a long, whatever the size of a long is.
        const long announced = 0;
        XChangeProperty(x.display, DefaultRootWindow(x.display), blur, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&announced), 1);
        XSync(x.display, False);
        // The material is set once more after the announcement, and this time the tint must keep
        // the 204 asked for instead of being made opaque.
        EXPECT_EQ(shell->set_window_material("spotlight", material), true);
        EXPECT_TRUE(wait_until([&] { return pixel_alpha(x.display, found, 120, 60) == 204; }, true))
            << "blurred: the tint asked for, alpha " << pixel_alpha(x.display, found, 120, 60);
        // The root window is shared by everything on this display, so the announcement is taken
        // back for the tests that come after.
        XDeleteProperty(x.display, DefaultRootWindow(x.display), blur);
        XSync(x.display, False);
      } else {
        EXPECT_TRUE(blur_region(x.display, found).empty());
        // The panel's box has 200 x 80 = 16000 pixels. The area falls to that or less once the cut
        // has arrived; the whole window would have 76800.
        ASSERT_TRUE(wait_until([&] { return shape_area(bounding_shape(x.display, found)) <= 200u * 80u; }, true))
            << "the window is cut to its panel";
        const auto shape = bounding_shape(x.display, found);
        // The rounded panel: its box, less what its 8-pixel corners leave
        // clear (a corner square less a quarter circle: about 14 pixels).
        for (const auto& [px, py, inside] : std::vector<std::tuple<int, int, bool>>{
                 {20, 10, false}, {219, 10, false}, {20, 89, false}, {219, 89, false}, {19, 50, false},
                 {220, 50, false}, {120, 9, false}, {120, 90, false}, {120, 10, true}, {20, 50, true},
                 {219, 50, true}, {120, 89, true}, {28, 18, true}, {211, 81, true}}) {
          EXPECT_EQ(in_shape(shape, px, py), inside) << px << "," << py;
        }
        // Four corners at about 14 pixels make some 55 pixels. The bounds of 40 and 72 leave room
        // for how the curve is rounded to whole pixels.
        const std::size_t cut = 200 * 80 - shape_area(shape);
        EXPECT_GE(cut, 4u * 10) << "corners cut";
        EXPECT_LE(cut, 4u * 18) << "only the corners cut";
        // What the page leaves clear inside the shape shows the tint, whole.
        EXPECT_TRUE(wait_until([&] { return (window_pixel(x.display, found, 120, 60).value_or(0) & 0xffffff) == 0x121212; }, true))
            << std::hex << window_pixel(x.display, found, 120, 60).value_or(0);
      }
      // Taken away, the window is whole again and asks for no blur. The
      // toolkit's own connection carries the change, so the server shows it
      // a moment later.
      EXPECT_EQ(shell->set_window_material("spotlight", WindowMaterial{}), false);
      EXPECT_TRUE(wait_until([&] { return blur_region(x.display, found).empty(); }, true));
      EXPECT_TRUE(wait_until(
          [&] {
            const auto whole = bounding_shape(x.display, found);
            // One rectangle of the full width is how the server describes a window that is not
            // cut.
            return whole.size() == 1 && whole[0].width == static_cast<unsigned short>(attributes.width);
          },
          true));
      EXPECT_EQ(shell->set_window_material("nowhere", material).error(), "window `nowhere` not found");
    });
  }
}

// A compositor that stops while the window is shown: the window is cut to
// its panels at once (what it left clear would show black), with no blur
// asked for; one that starts again makes it whole and translucent.
TEST(GtkShellScreen, TheMaterialFollowsACompositorThatStopsAndStartsWhileShown) {
  const WindowMaterial material{.rects = {{.left = 20, .top = 10, .right = 220, .bottom = 90, .corner_width = 16,
                                           .corner_height = 16}},
                                .alpha = 204,
                                .red = 18,
                                .green = 18,
                                .blue = 18};
  XClient x;
  ASSERT_TRUE(x.display);
  // Already running when the shell is made, so the window starts out with the translucent
  // treatment.
  auto compositor = std::make_unique<tarvo::testing::ChildProcess>(std::vector<std::string>{"/usr/bin/xcompmgr"});
  ASSERT_TRUE(wait_until([&] { return compositor_running(x.display); }, true)) << "xcompmgr did not start";
  Site site;
  site.files["/index.html"] = html("<!doctype html><html><body style=\"margin:0\"><p>x</p></body></html>");
  auto config = window("spotlight");
  config.transparent = true;
  config.decorations = false;
  auto shell = make_shell(options({config}, site));
  ASSERT_TRUE(shell);
  run_shell(*shell, [&] {
    ASSERT_TRUE(shell->show_window("spotlight"));
    ASSERT_TRUE(wait_for_page(*shell, "spotlight"));
    const ::Window found = x.find("tarvo-test-spotlight");
    ASSERT_NE(found, 0u);
    ASSERT_TRUE(wait_until([&] { return viewable(x.display, found) && !shows_nothing(x.display, found); }, true));
    // The first answers may be false while the toolkit has not yet noticed the compositor, so the
    // call is repeated until the material is reported as drawn.
    ASSERT_TRUE(wait_until([&] { return shell->set_window_material("spotlight", material).value_or(false); }, true));
    const std::vector<long> panel{20, 10, 200, 80};
    EXPECT_EQ(wait_until([&] { return blur_region(x.display, found); }, panel), panel);

    // Dropping the child ends the compositor. From here on the material is not set again: the
    // shell has to notice the change by itself.
    compositor.reset();
    // An ASSERT_FALSE on a wait for false: the wait returns the last reading, so it fails only if
    // the compositor is still there at the deadline.
    ASSERT_FALSE(wait_until([&] { return compositor_running(x.display); }, false)) << "xcompmgr did not stop";
    EXPECT_TRUE(wait_until([&] { return shape_area(bounding_shape(x.display, found)) <= 200u * 80u; }, true))
        << "the window is cut to its panel";
    EXPECT_TRUE(wait_until([&] { return blur_region(x.display, found).empty(); }, true));

    compositor = std::make_unique<tarvo::testing::ChildProcess>(std::vector<std::string>{"/usr/bin/xcompmgr"});
    ASSERT_TRUE(wait_until([&] { return compositor_running(x.display); }, true));
    // The blur region returns without a new call, so the shell must have kept the material while
    // there was no compositor.
    EXPECT_EQ(wait_until([&] { return blur_region(x.display, found); }, panel), panel);
    EXPECT_TRUE(wait_until([&] { return shape_area(bounding_shape(x.display, found)) > 200u * 80u; }, true))
        << "the whole window shows again";
  });
}

// The windows' pages share one web process: the page of a hidden window
// loads once every window on screen has drawn its first frame (or has waited
// too long for it), and at once when nothing is on screen.
struct HiddenPageCase {
  // Names the case in failure messages.
  const char* name;
  bool shown;           // the first window is on screen from the start
  bool filled_by_test;  // the test renders content into its mount point
};

// One case a process, as the program has one shell a process.
class GtkShellHiddenPage : public ::testing::TestWithParam<HiddenPageCase> {};

// The two windows use different paths, so the Site's record tells which page was loaded, and when.
// "main" stays hidden throughout; "spotlight" is on screen or not, depending on the case.
TEST_P(GtkShellHiddenPage, LoadsAfterThePageOnScreenHasDrawn) {
  const std::string mount_point = "<!doctype html><html><body style=\"margin:0\"><div id=\"root\"></div></body></html>";
  const HiddenPageCase& c = GetParam();
  Site site;
  site.files["/spot.html"] = html(mount_point);
  site.files["/index.html"] = html(mount_point);
  auto shown = window("spotlight", "spot.html");
  shown.transparent = true;
  shown.decorations = false;
  // With nothing on screen there is nothing to wait for, and main's page must load without a test
  // rendering anything.
  shown.visible = c.shown;
  auto shell = make_shell(options({window("main"), shown}, site));
  ASSERT_TRUE(shell);
  // Locked, as the record may grow while it is searched.
  auto requested = [&](const std::string& path) {
    std::lock_guard lock(site.mutex);
    return std::find(site.requested.begin(), site.requested.end(), path) != site.requested.end();
  };
  run_shell(*shell, [&] {
    if (c.filled_by_test) {
      ASSERT_TRUE(wait_for_page(*shell, "spotlight"));
      // Frames go by while the page on screen shows nothing yet.
      ASSERT_EQ(*shell->run_page_script("spotlight",
                                        "for (let i = 0; i < 3; ++i) await new Promise(requestAnimationFrame);"
                                        "return true;",
                                        kScriptTimeout),
                json(true));
      // Three frames have gone by with the mount point still empty. Frames alone must not count as
      // having drawn; content does.
      EXPECT_FALSE(requested("/index.html")) << "the hidden page loaded before the page on screen drew";
      ASSERT_EQ(*shell->run_page_script("spotlight",
                                        "document.getElementById('root').textContent = 'ready'; return true;",
                                        kScriptTimeout),
                json(true));
    }
    // Where the page on screen never draws, this wait covers the shell's own time limit, which
    // must therefore end well within kDeadline.
    EXPECT_TRUE(wait_until([&] { return requested("/index.html"); }, true)) << c.name << ": the hidden page never loaded";
    ASSERT_TRUE(wait_for_page(*shell, "main")) << c.name;
  });
}

INSTANTIATE_TEST_SUITE_P(GtkShellScreen, GtkShellHiddenPage,
                         ::testing::Values(HiddenPageCase{"a page on screen that draws", true, true},
                                           HiddenPageCase{"a page on screen that never draws content", true, false},
                                           HiddenPageCase{"nothing on screen", false, false}));

// A window that loads its page when shown stays without one while the other
// hidden pages load; shown, its page starts, and the events sent to it by
// name before the showing and those sent right after it (before the page
// could listen) reach the listener it registers as it starts, once each and
// in order, and later ones as usual. What was sent to every window before
// the showing is not kept.
TEST(GtkShellScreen, AWindowLoadingWhenShownGetsTheEventsSentWhileItsPageStarts) {
  Site site;
  site.files["/index.html"] = html(kPlainPage);
  // Its listener comes some time after the page has loaded, as a front end's
  // parts mount.
  site.files["/panel.html"] = html(
      "<!doctype html><html><body><script>window.received = [];"
      "setTimeout(() => window.__TARVO__.listen('tarvo://task', (e) => window.received.push(e.payload))"
      ".then(() => { window.listening = true; }), 300);</script></body></html>");
  // Visible from the start, so its page loads first and the hidden main follows, as in normal use.
  auto shown = window("spotlight");
  shown.visible = true;
  auto panel = window("panel", "panel.html");
  panel.load_when_shown = true;
  auto shell = make_shell(options({window("main"), shown, panel}, site));
  ASSERT_TRUE(shell);
  // Counts the loads rather than just noticing one, since the panel's page must be loaded exactly
  // once.
  auto requests = [&](const std::string& path) {
    std::lock_guard lock(site.mutex);
    return std::count(site.requested.begin(), site.requested.end(), path);
  };
  run_shell(*shell, [&] {
    // Once the two other pages are up, the shell has had its chance to load hidden windows. A
    // panel page loaded too early would be in the record by then.
    ASSERT_TRUE(wait_for_page(*shell, "spotlight"));
    ASSERT_TRUE(wait_for_page(*shell, "main"));
    // The payloads tell what must arrive: 0 to 3 in this order, and none of the negative ones. -1
    // went to every window before panel was shown and -2 was meant for main, so only the 0 sent to
    // panel by name is kept.
    ASSERT_TRUE(shell->emit("tarvo://task", -1));
    ASSERT_TRUE(shell->emit_to("panel", "tarvo://task", 0));
    ASSERT_TRUE(shell->emit_to("main", "tarvo://task", -2));
    EXPECT_EQ(requests("/panel.html"), 0) << "the page loaded before its window was shown";

    ASSERT_TRUE(shell->show_window("panel"));
    // Sent while the page is starting and cannot listen yet. Both the event by name and the one to
    // every window must now be kept for it; the -3 for main must not be.
    ASSERT_TRUE(shell->emit_to("panel", "tarvo://task", 1));
    ASSERT_TRUE(shell->emit("tarvo://task", 2));
    ASSERT_TRUE(shell->emit_to("main", "tarvo://task", -3));
    EXPECT_EQ(wait_for_value(*shell, "panel", "return window.listening === true;", true), json(true));
    // The listener exists by now, so this one takes the normal way and must come after those that
    // were kept.
    ASSERT_TRUE(shell->emit("tarvo://task", 3));
    EXPECT_EQ(wait_for_value(*shell, "panel", "return window.received;", json::array({0, 1, 2, 3})),
              json::array({0, 1, 2, 3}));
    EXPECT_EQ(requests("/panel.html"), 1);
  });
}

// The chooser GtkFileChooserNative put up (GTK's own dialog, no portal runs
// here), or null; loop thread.
GtkWindow* shown_file_chooser() {
  GtkWindow* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    // A chooser that is closed but not yet destroyed can still be in the list, so it must be
    // visible as well.
    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_WINDOW(item->data);
    }
  }
  g_list_free(toplevels);
  return found;
}

// What a user would see of a chooser. An expectation that leaves fields out gets the defaults: no
// title set and the home folder shown.
struct ChooserSeen {
  std::string owner_title;  // empty: no owner
  bool modal = false;
  std::vector<std::string> filters;  // names
  std::string title{};
  // The folder it shows; empty on Recent, where a typed path is not chosen.
  std::string folder = g_get_home_dir();
  bool operator==(const ChooserSeen&) const = default;
};

// GoogleTest finds this by its name and argument type and uses it to print a mismatch field by
// field instead of as raw bytes.
void PrintTo(const ChooserSeen& seen, std::ostream* out) {
  *out << "{owner " << ::testing::PrintToString(seen.owner_title) << ", modal " << seen.modal << ", filters "
       << ::testing::PrintToString(seen.filters) << ", title " << ::testing::PrintToString(seen.title) << ", folder "
       << ::testing::PrintToString(seen.folder) << "}";
}

// Waits for the chooser, reads it, and closes it as the user would, with
// `response`.
std::optional<ChooserSeen> answer_chooser(GtkShell& shell, gint response) {
  // The chooser is opened by another thread and may take a moment, so it is looked for again and
  // again until the deadline.
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  // Set when the chooser is first seen and kept across the polls; it starts the 2 s allowed for
  // loading the folder.
  std::optional<std::chrono::steady_clock::time_point> shown_at;
  while (std::chrono::steady_clock::now() < deadline) {
    auto seen = call_on_event_loop(shell, [&]() -> std::optional<ChooserSeen> {
      GtkWindow* chooser = shown_file_chooser();
      if (!chooser) return std::nullopt;
      // The chooser names its folder once it has loaded it; on Recent it
      // never names one.
      const auto now = std::chrono::steady_clock::now();
      if (!shown_at) shown_at = now;
      gchar* shown_folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
      // No folder yet means it is still loading, but only for 2 s. After that the chooser is read
      // with an empty folder, so one opened on Recent fails the comparison rather than the wait.
      const bool loading = shown_folder == nullptr && now < *shown_at + 2s;
      g_free(shown_folder);
      if (loading) return std::nullopt;
      ChooserSeen seen;
      // A chooser without an owner has no transient parent, and the title stays empty.
      if (GtkWindow* owner = gtk_window_get_transient_for(chooser)) seen.owner_title = gtk_window_get_title(owner);
      seen.modal = gtk_window_get_modal(chooser);
      if (const char* title = gtk_window_get_title(chooser)) seen.title = title;
      gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
      seen.folder = folder ? folder : "";
      g_free(folder);
      GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(chooser));
      for (GSList* item = filters; item; item = item->next) {
        seen.filters.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(item->data)));
      }
      // The list is the caller's to free, while the filters in it stay the chooser's.
      g_slist_free(filters);
      // Sent in the same task that read the chooser, so what was read is what gets answered. The
      // response lets the blocked pick call return.
      gtk_dialog_response(GTK_DIALOG(chooser), response);
      return seen;
    });
    if (seen && *seen) return *seen;
    std::this_thread::sleep_for(20ms);  // the poll interval
  }
  return std::nullopt;
}

// Keeps a picture of the screen once a chooser shows its folder and two
// pictures in a row are alike, for a reader to see the chooser as shown.
void save_settled_screen(GtkShell& shell, const std::string& name) {
  // A chooser that has named its folder has loaded it; a picture taken earlier could show an empty
  // list.
  const bool loaded = wait_until(
      [&] {
        return call_on_event_loop(shell, [] {
                 GtkWindow* chooser = shown_file_chooser();
                 gchar* folder = chooser ? gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser)) : nullptr;
                 g_free(folder);
                 return folder != nullptr;
               }).value_or(false);
      },
      true);
  // Without a chooser there is nothing to keep. This helper reports no failure; the test's own
  // check of the chooser does.
  if (!loaded) return;
  std::vector<uint8_t> last;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    auto shot = shell.screenshot_png();
    if (!shot) return;
    // The first picture is compared with an empty one and so cannot match, which means at least
    // two are taken. If the screen never settles, the last picture is kept.
    if (*shot == last) break;
    last = std::move(*shot);
    std::this_thread::sleep_for(100ms);  // the poll interval
  }
  std::filesystem::create_directories(TARVO_GTK_TEST_ARTIFACTS);
  std::ofstream(std::filesystem::path(TARVO_GTK_TEST_ARTIFACTS) / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(last.data()), static_cast<std::streamsize>(last.size()));
}

TEST(GtkShellDialogs, ChoosersAreModalToTheirOwnerOpenOnTheHomeFolderAndCancelToNothing) {
  Site site;
  site.files["/index.html"] = html(kPlainPage);
  // The test's home, which the choosers open on.
  std::filesystem::create_directories(g_get_home_dir());
  auto shell = make_shell(options({window("main")}, site));
  ASSERT_TRUE(shell);
  run_shell(*shell, [&] {
    ASSERT_TRUE(shell->show_window("main"));
    // Nobody could answer a dialog the loop itself waits for.
    auto on_loop = call_on_event_loop(*shell, [&] { return shell->dialogs().pick_folder({}); });
    // The call itself succeeds, and it is the dialog that reports the error, at once. A dialog
    // opened here would wait for an answer that only this same loop could deliver.
    ASSERT_TRUE(on_loop);
    EXPECT_EQ(on_loop->error(), kDialogOnEventLoop);

    const FilesDialog files{.owner = "main", .multiple = true,
                            .filters = {FileFilter{.name = "Images and documents", .extensions = {"png", "md"}}}};
    // pick_files blocks until the chooser is answered, so it runs on a thread of its own while
    // this one plays the user. Called directly, it would keep the answer below from being given.
    auto cancelled = std::async(std::launch::async, [&] { return shell->dialogs().pick_files(files); });
    EXPECT_EQ(answer_chooser(*shell, GTK_RESPONSE_CANCEL),
              (ChooserSeen{.owner_title = "tarvo-test-main", .modal = true, .filters = {"Images and documents"}}));
    // Fetched after the answer, as the future is ready only once the dialog has closed.
    auto picked = cancelled.get();
    ASSERT_TRUE(picked) << picked.error();
    // Cancelling is a successful call with nothing chosen and not an error, so the result is
    // checked in two steps.
    EXPECT_EQ(*picked, std::nullopt);

    // The pages' dialog plugin opens the same chooser.
    ASSERT_TRUE(wait_for_page(*shell, "main"));
    auto page = std::async(std::launch::async, [&] {
      // The script ends only when the dialog is answered, so it gets the long limit instead of
      // kScriptTimeout.
      return shell->run_page_script(
          "main", "return await window.__TARVO__.invoke('plugin:dialog|open', {multiple: true});", kDeadline);
    });
    EXPECT_EQ(answer_chooser(*shell, GTK_RESPONSE_CANCEL),
              (ChooserSeen{.owner_title = "tarvo-test-main", .modal = true, .filters = {}}));
    auto page_answer = page.get();
    ASSERT_TRUE(page_answer) << page_answer.error();
    // In the page the same "nothing chosen" arrives as null.
    EXPECT_EQ(*page_answer, nullptr);

    // A window that does not exist owns nothing.
    auto folder_dialog = std::async(std::launch::async, [&] { return shell->dialogs().pick_folder({.owner = "gone"}); });
    // The unknown owner is no error: the chooser opens without one. With no title given, it
    // carries the shell's own default.
    EXPECT_EQ(answer_chooser(*shell, GTK_RESPONSE_CANCEL),
              (ChooserSeen{.owner_title = "", .modal = true, .filters = {}, .title = "Choose a folder"}));
    auto folder_picked = folder_dialog.get();
    ASSERT_TRUE(folder_picked) << folder_picked.error();
    EXPECT_EQ(*folder_picked, std::nullopt);

    // The window that asks titles the chooser in the user's language.
    auto titled = std::async(std::launch::async, [&] {
      return shell->dialogs().pick_folder({.owner = "main", .title = "选择文件夹"});
    });
    // Taken before the answer, since answering closes the chooser.
    save_settled_screen(*shell, "gtk_folder_chooser_zh.png");
    EXPECT_EQ(answer_chooser(*shell, GTK_RESPONSE_CANCEL),
              (ChooserSeen{.owner_title = "tarvo-test-main", .modal = true, .filters = {}, .title = "选择文件夹"}));
    auto titled_picked = titled.get();
    ASSERT_TRUE(titled_picked) << titled_picked.error();
    EXPECT_EQ(*titled_picked, std::nullopt);
  });
}

// The file chooser widget inside a chooser dialog, or null; loop thread.
GtkWidget* chooser_widget(GtkWidget* widget) {
  // Searches the dialog depth first, as the widget sits some containers below the top. A widget
  // that is no container ends its branch.
  if (GTK_IS_FILE_CHOOSER_WIDGET(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  // Stops at the first hit, and the list is then freed in either case.
  for (GList* child = children; child && !found; child = child->next) {
    found = chooser_widget(GTK_WIDGET(child->data));
  }
  g_list_free(children);
  return found;
}

// Types `path` into the shown chooser's location field, as Ctrl+L and typing
// do, and presses its accept button; false when no chooser showed.
bool type_path_and_accept(GtkShell& shell, const std::string& path) {
  return wait_until(
      [&] {
        // The look-up, the typing and the accepting form one task, so the chooser cannot change in
        // between. The poll ends with the first success, so a path is entered once.
        return call_on_event_loop(shell, [&] {
                 GtkWindow* chooser = shown_file_chooser();
                 if (!chooser) return false;
                 gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
                 g_free(folder);
                 GtkWidget* widget = chooser_widget(GTK_WIDGET(chooser));
                 // Waits until the chooser has loaded its folder, since a path entered before that
                 // may not be taken as typed.
                 if (folder == nullptr || widget == nullptr) return false;
                 // This signal is what the chooser's own key binding sends: it opens the location
                 // field with the given text in it.
                 g_signal_emit_by_name(widget, "location-popup", path.c_str());
                 gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
                 return true;
               }).value_or(false);
      },
      true);
}

// Whether a message dialog (a chooser's complaint) is shown; loop thread.
bool shows_message_dialog() {
  bool shown = false;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    // GTK keeps hidden dialogs in its list too, so a complaint counts only while it is visible.
    shown = shown || (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)));
  }
  g_list_free(toplevels);
  return shown;
}

// Closes whatever chooser (and message over it) is still shown, as Escape
// would; loop thread.
void cancel_shown_dialogs() {
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    // Takes in the chooser as well as a message above it, since both are dialogs. The shell's own
    // windows are not, and stay open.
    if (GTK_IS_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_CANCEL);
    }
  }
  g_list_free(toplevels);
}

TEST(GtkShellDialogs, AFolderTypedIntoTheChooserIsChosenOnlyWhenItExistsAndNeverMade) {
  Site site;
  site.files["/index.html"] = html(kPlainPage);
  const std::filesystem::path home = g_get_home_dir();
  const std::filesystem::path existing = home / "typed-existing";
  const std::filesystem::path missing = home / "typed-missing";
  // Only this folder is made. `missing` must not exist before, or the check that nothing created
  // it would be void.
  std::filesystem::create_directories(existing);
  auto shell = make_shell(options({window("main")}, site));
  ASSERT_TRUE(shell);
  run_shell(*shell, [&] {
    ASSERT_TRUE(shell->show_window("main"));
    // Blocks until the chooser is answered, so it runs beside this thread, which does the typing.
    auto chosen = std::async(std::launch::async, [&] { return shell->dialogs().pick_folder({.owner = "main"}); });
    ASSERT_TRUE(type_path_and_accept(*shell, existing.string()));
    auto picked = chosen.get();
    ASSERT_TRUE(picked) << picked.error();
    EXPECT_EQ(*picked, existing);

    // A missing folder, and one whose parent is missing too. In both rounds `missing` is the path
    // looked at afterwards, because making the deeper one would have to make it first.
    for (const std::filesystem::path& typed : {missing, missing / "deeper"}) {
      SCOPED_TRACE(typed.string());
      auto refused = std::async(std::launch::async, [&] { return shell->dialogs().pick_folder({.owner = "main"}); });
      ASSERT_TRUE(type_path_and_accept(*shell, typed.string()));
      // The chooser answers, or says over itself that it cannot: then the
      // user closes both.
      ASSERT_TRUE(wait_until(
          [&] {
            // The refusal may take either form, so both end the wait: the call has returned, or a
            // message is standing over the chooser and needs closing.
            return refused.wait_for(0s) == std::future_status::ready ||
                   call_on_event_loop(*shell, shows_message_dialog).value_or(false);
          },
          true));
      while (refused.wait_for(50ms) != std::future_status::ready) (void)call_on_event_loop(*shell, cancel_shown_dialogs);
      auto answer = refused.get();
      ASSERT_TRUE(answer) << answer.error();
      // A folder that does not exist is treated like a cancelled dialog: no error, and no path
      // handed to the caller.
      EXPECT_EQ(*answer, std::nullopt);
      EXPECT_FALSE(std::filesystem::exists(missing)) << "the chooser made the folder";
    }
  });
  // Leaves the home as it was found. The second path is removed as well, so a run that did create
  // it does not spoil the next; removing what is not there is no error.
  std::filesystem::remove_all(existing);
  std::filesystem::remove_all(missing);
}

}  // namespace
}  // namespace tarvo::platform
