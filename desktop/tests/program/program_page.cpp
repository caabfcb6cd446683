// Page scripts, bridge commands and the common first steps of the program
// tests, on one window of the running program.

#include "desktop/tests/program/program_page.hpp"

#include "desktop/tests/program/program_test_support.hpp"

#include <fmt/format.h>

#include <utility>

namespace tarvo::desktop::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Bounds one script run, separately from the `limit` that the waiting steps below pass to
// wait_until for a whole poll.
constexpr auto kScriptTimeout = 30s;

// The setter is taken from the field's own prototype, so it fits an input and a textarea alike.
// The event has to bubble because React listens above the field. `one` gives null when nothing
// matches, and `type` then throws, which ends the script without an answer.
constexpr std::string_view kPageHelpers = R"(
  const one = (selector) => document.querySelector(selector);
  const type = (field, text) => {
    const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), 'value').set;
    setter.call(field, text);
    field.dispatchEvent(new Event('input', { bubbles: true }));
  };
)";

// Where the page keeps whether the first-run welcome was finished or put aside.
constexpr std::string_view kWelcomeKey = "tarvo.welcome.v1";

}  // namespace

json ProgramPage::script(std::string_view body) const {
  // A script without an answer becomes JSON null. Null is not equal to true, so the yes-or-no
  // queries below read a page that is still loading as "no", and a poll can simply ask again.
  auto answer = shell_->run_page_script(label_, body, kScriptTimeout);
  return answer ? std::move(*answer) : json();
}

// The helpers share one function body with `body`, so `body` must not declare a `one` or `type` of
// its own at its top level: a second const of the same name is a syntax error.
json ProgramPage::action(std::string_view body) const { return script(std::string(kPageHelpers) + std::string(body)); }

json ProgramPage::invoke(std::string_view command, const json& args) const {
  // The page catches the rejection itself, so a refused command comes back as an "error" text and
  // stays distinct from the null of a script that failed. Dumped JSON serves as JavaScript
  // literals, which keeps quotes in the arguments escaped.
  return script(fmt::format("try {{ return {{ ok: await window.__TARVO__.invoke({}, {}) }}; }}"
                            " catch (error) {{ return {{ error: String(error) }}; }}",
                            json(command).dump(), args.dump()));
}

bool ProgramPage::holds(std::string_view selector) const {
  return script(fmt::format("return !!document.querySelector({});", json(selector).dump())) == true;
}

bool ProgramPage::click(std::string_view selector) const {
  // element.click() does nothing on a disabled button, yet this still returns true. Where a button
  // can be disabled, wait for `:not([disabled])` first.
  return script(fmt::format("const element = document.querySelector({});"
                            "if (!element) return false; element.click(); return true;",
                            json(selector).dump())) == true;
}

bool ProgramPage::shows_text(std::string_view selector, std::string_view text) const {
  // offsetParent is null when the element or an ancestor has display: none, and also for an
  // element with position: fixed, which therefore counts as not shown.
  return script(fmt::format("const element = document.querySelector({});"
                            "return !!element && element.offsetParent !== null &&"
                            " element.textContent.includes({});",
                            json(selector).dump(), json(text).dump())) == true;
}

bool ProgramPage::rendered() const {
  // Without a root the comparison is `undefined > 0`, which is false, so no exception is raised.
  return script("return document.getElementById('root')?.childElementCount > 0;") == true;
}

::testing::AssertionResult wait_for_render(const ProgramPage& page, std::chrono::seconds limit) {
  if (wait_until([&] { return page.rendered(); }, limit)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the page of " << page.label() << " did not render";
}

// The quoted JSON string doubles as the CSS attribute value: Work gives `.app-rail
// button[title="Work"]`.
std::string rail_entry(std::string_view name) { return fmt::format(".app-rail button[title={}]", json(name).dump()); }

::testing::AssertionResult create_workspace_in_panel(const ProgramPage& main_window, std::string_view name,
                                                     std::chrono::seconds limit) {
  // Clicked once without polling, so the rail must have rendered before this is called.
  if (!main_window.click(".app-rail .rail-manage"))
    return ::testing::AssertionFailure() << "the rail has no entry for the workspaces tab";
  if (!wait_until([&] { return main_window.holds(".workspace-panel form input:not([disabled])"); }, limit))
    return ::testing::AssertionFailure() << "the workspaces tab has no field for a new workspace";
  // Returns the field's value after typing, so text the page dropped or changed is caught before
  // the form is sent.
  const json typed = main_window.action(fmt::format(
      "const field = one('.workspace-panel form input'); type(field, {}); return field.value;", json(name).dump()));
  if (typed != json(name)) return ::testing::AssertionFailure() << "the name field holds " << typed.dump();
  if (!wait_until([&] { return main_window.holds(".workspace-panel form button[type=submit]:not([disabled])"); },
                  limit))
    return ::testing::AssertionFailure() << "the create button stays disabled";
  if (!main_window.click(".workspace-panel form button[type=submit]"))
    return ::testing::AssertionFailure() << "the workspaces tab has no create button";
  // An entry of the same name already in the rail would satisfy this at once, so `name` must be
  // new to prove the creation.
  if (!wait_until([&] { return main_window.holds(rail_entry(name)); }, limit))
    return ::testing::AssertionFailure() << "the new workspace never reached the rail";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult sign_in_through_bridge(const ProgramPage& page, const testing::FakeBackend& backend) {
  const auto signed_in = [](const json& status) {
    // value() throws on anything but an object, hence the check before it. Null and {"error": ...}
    // both count as not signed in.
    return status.contains("ok") && status["ok"].is_object() && status["ok"].value("authenticated", false);
  };
  if (!signed_in(page.invoke("account_status", json::object()))) {
    const auto account = backend.account();
    const json login = page.invoke("account_login", {{"email", account.email}, {"password", account.password}});
    if (!login.contains("ok")) return ::testing::AssertionFailure() << "the sign-in failed: " << login.dump();
    const json after = page.invoke("account_status", json::object());
    if (!signed_in(after)) return ::testing::AssertionFailure() << "not signed in after the sign-in: " << after.dump();
  }
  // The spotlight hears of a sign-in through an account event and asks the
  // status again; until that answer a send opens the account dialog instead.
  if (page.holds(".spot-root") &&
      !wait_until([&] { return page.holds(".spot-root[data-account=\"ready\"]"); }, std::chrono::seconds(60))) {
    return ::testing::AssertionFailure() << "the spotlight never learned of the sign-in";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult put_welcome_aside(const ProgramPage& spotlight, std::chrono::seconds limit) {
  // Kept outside the poll so that the last answer serves the failure message and the choice after
  // it.
  json state;
  const bool decided = wait_until(
      [&] {
        state = spotlight.script(fmt::format(
            "return {{ open: !!document.querySelector('.welcome-dialog'), decided: localStorage.getItem({}) }};",
            json(kWelcomeKey).dump()));
        // getItem gives null for a key never stored, so {open: false, decided: null} keeps
        // polling, while an open dialog or any stored string ends the wait.
        return state.is_object() && (state.value("open", false) || state["decided"].is_string());
      },
      limit);
  if (!decided) return ::testing::AssertionFailure() << "the page never decided on the welcome: " << state.dump();
  // The page decided on an earlier run, so there is no dialog to close.
  if (!state.value("open", false)) return ::testing::AssertionSuccess();
  if (!spotlight.click(".welcome-dialog .welcome-button-quiet")) {
    return ::testing::AssertionFailure() << "the welcome has no button to continue later";
  }
  if (!wait_until([&] { return !spotlight.holds(".welcome-dialog"); }, limit)) {
    return ::testing::AssertionFailure() << "the welcome stayed open";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tarvo::desktop::test
