// The settings side of the real program on its toolkit shell, against the
// stand-in backend over TLS: the first-run welcome over the spotlight, the
// spotlight's "Keyboard shortcuts" dialog recording a combination typed on
// the X server and saving it, the welcome that "Tutorial" opens again after
// it was put aside, the update dialog its menu opens, and the main window's
// settings page with a stored preference, with pictures of each.
//
// One program runs per test process: main() starts it and runs its event
// loop on the first thread, and the tests drive it from a second thread with
// clicks in the pages and, for the recording, keys typed with XTest, which
// reach the program through its own keyboard grab.

#include "desktop/startup/startup.hpp"
#include "desktop/tests/program/program_page.hpp"
#include "desktop/tests/program/program_test_support.hpp"
#include "desktop/tests/program/stand_in_backend_session.hpp"
#include "desktop/tests/program/x_windows.hpp"
#include "desktop/update/update_urls.hpp"
#include "desktop/update/updates.hpp"
#include "desktop/windows/windows.hpp"
#include "store/settings.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/temp_dir.hpp"

#include <X11/Xlib.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tarvo::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kDeadline = 60s;

// The combination typed while the dialog records, the binding the program
// keeps for it, and how the page shows it.
constexpr std::string_view kRecordedKeys[] = {"Control_L", "Shift_L", "k"};
constexpr std::string_view kRecordedBinding = "Control+Shift+K";
constexpr std::string_view kRecordedShown = "Ctrl+Shift+K";
constexpr std::string_view kDefaultShown = "Ctrl+Shift+Space";

constexpr std::string_view kPrefKey = "answer_style";
constexpr std::string_view kPrefValue = "Short answers without greetings";

constexpr std::string_view kShortcutsDialog = ".shortcuts-dialog[role=\"dialog\"]";
constexpr std::string_view kSpotlightRow =
    ".shortcuts-dialog button.shortcut-value[aria-label=\"Show Spotlight: Change shortcut\"]";
constexpr std::string_view kInput = "input[name=\"spotlight-query\"]";
constexpr std::string_view kUpdateDialog = ".tarvo-update-dialog[role=\"dialog\"]";
constexpr std::string_view kUpdateFailed =
    "Tarvo could not check for updates: the update server could not be reached or its answer could not be "
    "verified. Check your connection and try again; your current version keeps working.";

platform::GtkShell* g_shell = nullptr;
testing::FakeBackend* g_backend = nullptr;

std::filesystem::path artifacts() { return TARVO_DESKTOP_GTK_ARTIFACTS; }

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = kDeadline) {
  return test::wait_until(done, limit);
}

bool visible(std::string_view label) { return g_shell->is_window_visible(label).value_or(false); }
bool focused(std::string_view label) { return g_shell->is_window_focused(label).value_or(false); }

test::ProgramPage spotlight() { return test::ProgramPage(*g_shell, std::string(kSpotlightWindow)); }
test::ProgramPage main_window() { return test::ProgramPage(*g_shell, std::string(kMainWindow)); }

// The pictures and texts are checked in English, whatever language the
// machine's browser engine reports; the page rereads the stored choice on a
// "focus" event, as when its window gets the focus.
void use_english(const test::ProgramPage& page) {
  ASSERT_EQ(page.script("localStorage.setItem('tarvo.locale', 'en'); window.dispatchEvent(new Event('focus'));"
                        "return document.documentElement.lang;"),
            json("en"))
      << page.label() << " did not switch to English";
}

// Clicks the first element `selector` names whose text holds `text`; false
// when there is none.
bool click_text(const test::ProgramPage& page, std::string_view selector, std::string_view text) {
  return page.script(fmt::format("const element = [...document.querySelectorAll({})]"
                                 "  .find((candidate) => candidate.textContent.includes({}));"
                                 "if (!element) return false; element.click(); return true;",
                                 json(selector).dump(), json(text).dump())) == true;
}

// Ends with the spotlight shown as the tray shows it and holding the focus,
// which the recording asks of the window that records.
void show_spotlight() {
  if (!visible(kSpotlightWindow)) tray_show_spotlight(*g_shell);
  ASSERT_TRUE(wait_until([] { return visible(kSpotlightWindow) && focused(kSpotlightWindow); }))
      << "the spotlight did not come up with the focus";
}

// The spotlight's page has rendered in English, the welcome is out of the
// way and the stand-in's account is signed in.
void ready_spotlight() {
  ASSERT_TRUE(test::wait_for_render(spotlight()));
  ASSERT_NO_FATAL_FAILURE(use_english(spotlight()));
  ASSERT_TRUE(test::put_welcome_aside(spotlight()));
  ASSERT_TRUE(test::sign_in_through_bridge(spotlight(), *g_backend));
}

// Opens the settings menu of the spotlight's context bar and picks `row`.
void pick_from_settings_menu(std::string_view row) {
  ASSERT_TRUE(spotlight().click(".spot-context-bar .spot-context-gear")) << "the context bar has no settings button";
  ASSERT_TRUE(wait_until([] { return spotlight().holds(".spot-settings-menu[role=menu]"); }))
      << "the settings menu did not open";
  ASSERT_TRUE(click_text(spotlight(), ".spot-settings-menu .spot-popover-row", row))
      << "the settings menu has no row " << row;
}

// The binding the settings file keeps for the spotlight; null when the file
// or the field is missing.
json stored_spotlight_binding() {
  const auto path = store::settings_file_path();
  if (!path) return nullptr;
  std::ifstream file(*path, std::ios::binary);
  if (!file) return nullptr;
  const json settings = json::parse(file, nullptr, false);
  if (!settings.is_object() || !settings.contains("spotlight_hotkey")) return nullptr;
  return settings["spotlight_hotkey"];
}

// The fresh home's first showing of the spotlight, with nobody signed in,
// opens the welcome; put aside, it leaves a signed-in spotlight behind.
TEST(DesktopSettingsProgram, AFreshHomeOpensTheWelcomeOverTheSpotlight) {
  ASSERT_TRUE(test::wait_for_render(spotlight()));
  ASSERT_NO_FATAL_FAILURE(use_english(spotlight()));
  const json status = spotlight().invoke("account_status", json::object());
  ASSERT_TRUE(status.contains("ok")) << status.dump();
  ASSERT_FALSE(status["ok"].value("authenticated", true)) << "the fresh home is signed in already";

  ASSERT_NO_FATAL_FAILURE(show_spotlight());
  ASSERT_TRUE(wait_until([] {
    return spotlight().script("const title = document.querySelector('.welcome-dialog[role=dialog] .ob-title');"
                              "return !!title && title.offsetParent !== null && title.textContent.trim() !== '';") ==
           true;
  })) << "no welcome opened over the spotlight";
  test::save_window_picture(*g_shell, kSpotlightWindow, "desktop-welcome.png", artifacts());

  ASSERT_TRUE(test::put_welcome_aside(spotlight()));
  EXPECT_EQ(spotlight().script("return localStorage.getItem('tarvo.welcome.v1');"), json("dismissed"))
      << "the page did not remember the welcome was put aside";
  ASSERT_TRUE(test::sign_in_through_bridge(spotlight(), *g_backend));
  EXPECT_FALSE(spotlight().holds(".welcome-dialog")) << "the welcome came back after the sign-in";
}

// Put aside, the welcome comes back from the settings menu's "Tutorial", in
// either language, and putting it aside again leaves the keyboard with the
// spotlight's input. Pictured under a compositor, as a desktop shows it.
TEST(DesktopSettingsProgram, TutorialOpensTheWelcomeAgainAfterItWasPutAside) {
  ASSERT_NO_FATAL_FAILURE(ready_spotlight());
  std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr), &XCloseDisplay);
  ASSERT_TRUE(display) << "no X display";
  testing::ChildProcess compositor({"/usr/bin/xcompmgr"});
  ASSERT_TRUE(compositor.started()) << "xcompmgr did not start (scripts/install-deps installs it)";
  ASSERT_TRUE(wait_until([&] { return test::compositor_running(display.get()); })) << "xcompmgr did not take the screen";
  ASSERT_NO_FATAL_FAILURE(show_spotlight());
  struct Walk {
    std::string_view locale;
    std::string_view tutorial;
    std::string_view picture;
  };
  for (const Walk& walk : {Walk{"en", "Tutorial", "desktop-welcome-reopened-en.png"},
                           Walk{"zh", "使用教程", "desktop-welcome-reopened-zh.png"}}) {
    SCOPED_TRACE(walk.locale);
    const std::string lang = walk.locale == "zh" ? "zh-Hans" : "en";
    ASSERT_TRUE(wait_until([&] {
      return spotlight().script(fmt::format("localStorage.setItem('tarvo.locale', {});"
                                            "window.dispatchEvent(new Event('focus'));"
                                            "return document.documentElement.lang;",
                                            json(walk.locale).dump())) == json(lang);
    })) << "the spotlight did not switch language";
    ASSERT_TRUE(spotlight().click(".spot-context-bar .spot-context-gear")) << "the context bar has no settings button";
    ASSERT_TRUE(wait_until([] { return spotlight().holds(".spot-settings-menu[role=menu]"); }))
        << "the settings menu did not open";
    ASSERT_TRUE(click_text(spotlight(), ".spot-settings-menu .spot-settings-link", walk.tutorial))
        << "the settings menu has no link " << walk.tutorial;
    ASSERT_TRUE(wait_until([] {
      return spotlight().script("const title = document.querySelector('.welcome-dialog[role=dialog] .ob-title');"
                                "return !!title && title.offsetParent !== null && title.textContent.trim() !== '';") ==
             true;
    })) << "Tutorial did not open the welcome";
    EXPECT_FALSE(spotlight().holds(".spot-settings-menu")) << "the menu stayed open over the welcome";
    test::save_window_picture(*g_shell, kSpotlightWindow, std::string(walk.picture), artifacts());

    ASSERT_TRUE(spotlight().click(".welcome-dialog .welcome-button-quiet")) << "the welcome has no Continue later";
    ASSERT_TRUE(wait_until([] {
      return spotlight().script(fmt::format("return !document.querySelector('.welcome-dialog') &&"
                                            " document.activeElement === document.querySelector({});",
                                            json(kInput).dump())) == true;
    })) << "putting the welcome aside left the input without the keyboard focus";
    EXPECT_EQ(spotlight().script("return localStorage.getItem('tarvo.welcome.v1');"), json("dismissed"));
  }
  // The page takes the language a moment after the stored choice changes.
  EXPECT_TRUE(wait_until([] {
    return spotlight().script("localStorage.setItem('tarvo.locale', 'en'); window.dispatchEvent(new Event('focus'));"
                              "return document.documentElement.lang;") == json("en");
  })) << "the spotlight did not go back to English";
}

// The dialog records the combination through the program's keyboard grab,
// shows it in this platform's key names, and "Confirm and use" both saves
// it and puts it in force.
TEST(DesktopSettingsProgram, TheShortcutDialogRecordsSavesAndRegistersACombination) {
  ASSERT_NO_FATAL_FAILURE(ready_spotlight());
  ASSERT_NO_FATAL_FAILURE(show_spotlight());
  ASSERT_NO_FATAL_FAILURE(pick_from_settings_menu("Keyboard shortcuts"));
  // The row takes a click only once it has read the bindings in force.
  ASSERT_TRUE(wait_until([] { return spotlight().shows_text(kSpotlightRow, kDefaultShown); }))
      << "the dialog's spotlight row does not show the default binding";

  ASSERT_TRUE(spotlight().click(kSpotlightRow));
  // The page says so only once the program's ready event arrived, which the
  // program sends after its keyboard grab is in place: keys typed from here
  // reach the recording.
  ASSERT_TRUE(wait_until([] { return spotlight().shows_text(kSpotlightRow, "Press your shortcut…"); }))
      << "the recording never became ready: "
      << spotlight().script("return document.querySelector('.shortcuts-dialog')?.innerText ?? null;").dump();
  ASSERT_TRUE(test::press_keys(kRecordedKeys).has_value());
  ASSERT_TRUE(wait_until([] { return spotlight().shows_text(".shortcuts-dialog .shortcut-picker", kRecordedShown); }))
      << "the recorded combination is not shown: "
      << spotlight().script("return document.querySelector('.shortcuts-dialog')?.innerText ?? null;").dump();
  test::save_window_picture(*g_shell, kSpotlightWindow, "desktop-shortcut-dialog.png", artifacts());
  // Recorded is not yet saved.
  EXPECT_EQ(stored_spotlight_binding(), json(nullptr)) << "the recording alone changed the settings file";

  ASSERT_TRUE(spotlight().click(".shortcuts-dialog .shortcut-save"));
  ASSERT_TRUE(wait_until([] { return spotlight().holds(".shortcuts-dialog .shortcut-confirm-use:not([disabled])"); }))
      << "no confirmation was asked for";
  ASSERT_TRUE(click_text(spotlight(), ".shortcuts-dialog .shortcut-confirm-use", "Confirm and use"));
  EXPECT_TRUE(wait_until([] { return !spotlight().holds(".shortcuts-dialog .shortcut-editor"); }))
      << "the editor stayed open after the save";
  EXPECT_TRUE(wait_until([] { return spotlight().shows_text(kSpotlightRow, kRecordedShown); }))
      << "the row does not show the saved combination";

  EXPECT_EQ(stored_spotlight_binding(), json(kRecordedBinding));
  const json settings = spotlight().invoke("get_shortcut_settings", json::object());
  ASSERT_TRUE(settings.contains("ok")) << settings.dump();
  EXPECT_EQ(settings["ok"].value("spotlight_hotkey", ""), kRecordedBinding) << settings.dump();
  EXPECT_TRUE(settings["ok"].value("spotlight_active", false)) << "the saved combination is not registered";

  ASSERT_TRUE(spotlight().click(".shortcuts-dialog .account-dialog-close"));
  EXPECT_TRUE(wait_until([] { return !spotlight().holds(kShortcutsDialog); })) << "the dialog did not close";
}

// The stand-in has no feed to offer, so the check the menu starts fails; the
// dialog says so beside the program's version once the check is over.
TEST(DesktopSettingsProgram, TheSpotlightMenuOpensTheUpdateDialog) {
  ASSERT_NO_FATAL_FAILURE(ready_spotlight());
  ASSERT_NO_FATAL_FAILURE(show_spotlight());
  const json version = spotlight().invoke("version", json::object());
  ASSERT_TRUE(version.contains("ok") && version["ok"].is_string()) << version.dump();
  const std::string feed_path(update_feed_url().substr(fmt::format("https://{}", update_host()).size()));
  const std::size_t asked = g_backend->count("GET", feed_path);
  ASSERT_NO_FATAL_FAILURE(pick_from_settings_menu("Check for updates"));

  json shown;
  EXPECT_TRUE(wait_until([&] {
    shown = spotlight().script(fmt::format(R"(
        const dialog = document.querySelector({});
        if (!dialog) return null;
        return {{
          description: dialog.querySelector('.tarvo-update-description')?.textContent ?? '',
          error: dialog.querySelector('.tarvo-update-error[role=alert]')?.textContent ?? null,
          main: dialog.querySelector('.tarvo-update-main')?.textContent ?? '',
        }};)",
                                           json(kUpdateDialog).dump()));
    return shown.is_object() && shown.value("main", "") == "Check for updates" &&
           shown.value("description", "").find(version["ok"].get<std::string>()) != std::string::npos &&
           shown["error"] == json(kUpdateFailed);
  })) << "the update dialog did not settle on the failed check: "
      << shown.dump();
  EXPECT_EQ(g_backend->count("GET", feed_path), asked + 1) << "the menu's check did not ask the feed";
  test::save_window_picture(*g_shell, kSpotlightWindow, "desktop-update-dialog.png", artifacts());
}

// Makes the settings category `tab` the shown one. Radix tabs switch on the
// pointer's press rather than on a click.
void show_settings_tab(std::string_view tab) {
  ASSERT_EQ(main_window().script(fmt::format(R"(
      const trigger = [...document.querySelectorAll('.settings-tab')].find((t) => t.textContent.trim() === {});
      if (!trigger) return false;
      trigger.dispatchEvent(new MouseEvent('mousedown', {{ bubbles: true, button: 0 }}));
      trigger.click();
      return true;)",
                                             json(tab).dump())),
            json(true))
      << "the settings page has no tab " << tab;
  EXPECT_TRUE(wait_until([&] {
    return main_window().script(fmt::format(
               "const active = document.querySelector('.settings-tab[data-state=active]');"
               "const panel = document.querySelector('.settings-tab-panel[data-state=active]');"
               "return active?.textContent.trim() === {} && !!panel && !panel.hidden;",
               json(tab).dump())) == true;
  })) << "the tab " << tab << " did not come up";
}

// A preference stored through the main window's bridge before its settings
// page opens is listed on the memory tab.
TEST(DesktopSettingsProgram, TheSettingsPageShowsItsTabsAndAStoredPreference) {
  ASSERT_NO_FATAL_FAILURE(ready_spotlight());
  ASSERT_EQ(spotlight().invoke("open_main_window", json::object()), json({{"ok", nullptr}}));
  ASSERT_TRUE(wait_until([] { return visible(kMainWindow); })) << "the main window did not show";
  ASSERT_TRUE(wait_until([] { return main_window().holds(".app-rail"); })) << "the main window has no rail";
  ASSERT_NO_FATAL_FAILURE(use_english(main_window()));
  const json stored = main_window().invoke("memory_set_pref", {{"key", kPrefKey}, {"value", kPrefValue}});
  ASSERT_TRUE(stored.contains("ok")) << stored.dump();

  ASSERT_EQ(main_window().invoke("open_main_window", {{"tab", "settings"}}), json({{"ok", nullptr}}));
  ASSERT_TRUE(wait_until([] { return main_window().holds(".settings-panel .settings-tab"); }))
      << "the settings page did not open";

  ASSERT_NO_FATAL_FAILURE(show_settings_tab("General"));
  EXPECT_TRUE(wait_until([] { return main_window().shows_text(".settings-panel", "Show Spotlight"); }))
      << "the general tab shows no shortcut rows";
  test::save_window_picture(*g_shell, kMainWindow, "desktop-settings-general.png", artifacts());

  ASSERT_NO_FATAL_FAILURE(show_settings_tab("Connections"));
  // The browser card has settled once it shows the status or the failure to
  // read it; where the program has no browser integration, it says so in the
  // user's words rather than the program's own text.
  const json browser = main_window().invoke("browser_status", json::object());
  EXPECT_TRUE(wait_until([&] {
    if (browser.contains("error")) {
      const std::string error = browser["error"].get<std::string>();
      const bool not_built = error.find("not available yet") != std::string::npos;
      return main_window().shows_text(".connections-browser-card", not_built ? "Not available in this version" : error);
    }
    return main_window().script("return document.querySelector('.connections-browser-card .settings-card-header "
                                ".settings-badge')?.textContent !== 'Loading…';") == true;
  })) << "the browser card did not settle: "
      << browser.dump();
  test::save_window_picture(*g_shell, kMainWindow, "desktop-settings-connections.png", artifacts());

  ASSERT_NO_FATAL_FAILURE(show_settings_tab("Memory"));
  ASSERT_TRUE(click_text(main_window(), ".settings-tab-panel .memory-section-toggle", "Saved preferences"))
      << "the memory tab has no section of saved preferences";
  json listed;
  EXPECT_TRUE(wait_until([&] {
    listed = main_window().script(
        "return [...document.querySelectorAll('.memory-item')]"
        "  .map((item) => [item.querySelector('.memory-item-key')?.textContent ?? null, item.textContent]);");
    if (!listed.is_array()) return false;
    for (const json& item : listed) {
      if (item[0] == json(kPrefKey) && item[1].get<std::string>().find(kPrefValue) != std::string::npos) return true;
    }
    return false;
  })) << "the stored preference is not listed: "
      << listed.dump();
  test::save_window_picture(*g_shell, kMainWindow, "desktop-settings-memory.png", artifacts());
}

// The main window's page starts only when the window is first shown: opened
// straight onto its settings, it shows them (the tab was sent before the
// page existed) together with a workspace made from the spotlight before.
TEST(DesktopSettingsProgram, TheMainWindowFirstOpenedOnItsSettingsShowsThemAndWhatWasMadeBefore) {
  ASSERT_NO_FATAL_FAILURE(ready_spotlight());
  constexpr std::string_view kMadeBefore = "Made before the window";
  const json created = spotlight().invoke("create_workspace", {{"name", kMadeBefore}});
  ASSERT_TRUE(created.contains("ok")) << created.dump();

  ASSERT_EQ(spotlight().invoke("open_main_window", {{"tab", "settings"}}), json({{"ok", nullptr}}));
  ASSERT_TRUE(wait_until([] { return visible(kMainWindow); })) << "the main window did not show";
  EXPECT_TRUE(wait_until([] { return main_window().holds(".settings-panel .settings-tab"); }))
      << "the main window did not open on its settings";
  EXPECT_TRUE(wait_until([&] { return main_window().holds(test::rail_entry(kMadeBefore)); }))
      << "the rail does not list the workspace made before the window";
  // A later tab sent to the page now running still switches it.
  ASSERT_EQ(spotlight().invoke("open_main_window", {{"tab", "workspaces"}}), json({{"ok", nullptr}}));
  EXPECT_TRUE(wait_until([] { return main_window().holds(".workspace-panel[data-active=true]"); }))
      << "the main window did not switch to its workspaces";
  EXPECT_FALSE(main_window().holds(".settings-panel .settings-tab"));
}

}  // namespace
}  // namespace tarvo::desktop

namespace {

const bool kRegistered = tarvo::desktop::test::register_program_checks(
    __FILE__, {.before_tests = [](tarvo::desktop::test::StandInProgram& started) {
        // The update check asks the stand-in for the feed, never the real
        // host, whose answer would change from day to day; nothing has run a
        // command yet.
        tarvo::desktop::UpdaterConfig updater = tarvo::desktop::builtin_updater_config();
        updater.test_transport =
            tarvo::desktop::UpdateTestTransport{.connect_to = started.backend.connect_to(tarvo::desktop::update_host()),
                                                .ca_file = started.backend.ca_file().string()};
        started.program.app.state->updates = std::make_shared<tarvo::desktop::Updates>(std::move(updater));
        tarvo::desktop::g_shell = started.program.shell.get();
        tarvo::desktop::g_backend = &started.backend;
      }});

}  // namespace
