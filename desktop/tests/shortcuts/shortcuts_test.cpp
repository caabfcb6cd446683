/*
 * Follows a shortcut binding from text to effect: validation, registration at start-up, a
 * confirmed change through apply_shortcut_settings, and the steps of that change with their
 * rollback. The shell's registration, the settings file and the variable have to agree on the
 * binding in force, and a change is announced by an event, so the tests check these together after
 * successes and refusals alike. SettingsHome supplies the variables and the settings file, the
 * headless shell the registrations; both have to be prepared before start-up registration runs.
 */
#include "desktop/shortcuts/shortcuts.hpp"

#include "desktop/tests/settings_home.hpp"
#include "desktop/windows/events.hpp"
#include "platform/shell/shell_headless.hpp"
#include "store/config_variables.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarvo::desktop {
namespace {

using platform::HeadlessShell;
using platform::Shortcut;
using testing::SettingsHome;
using testing::Variables;

constexpr std::string_view kSpotlightVar = store::kTarvoSpotlightHotkey;
constexpr std::string_view kScreenshotVar = store::kTarvoScreenshotHotkey;

// Lets tests ask about a shortcut rather than its text, so two spellings of one shortcut count as
// the same. A binding that does not parse fails the test, and an empty Shortcut is returned so
// that the test can go on.
Shortcut parsed(const HeadlessShell& shell, std::string_view binding) {
  auto shortcut = shell.parse_shortcut(binding);
  EXPECT_TRUE(shortcut.has_value()) << binding;
  return shortcut.value_or(Shortcut{});
}

store::PersistedSettings spotlight_setting(std::string binding) {
  store::PersistedSettings settings;
  settings.spotlight_hotkey = std::move(binding);
  return settings;
}

size_t changed_events(const HeadlessShell& shell) {
  size_t count = 0;
  for (const auto& event : shell.recorded_events()) count += event.event == kShortcutsChangedEvent;
  return count;
}

// ---------------------------------------------------------------- validation

TEST(ValidateShortcutBinding, NormalisesOrSaysWhyNot) {
  struct Case {
    std::string binding;
    tl::expected<std::string, std::string> expected;
  };
  const auto refused = [](std::string_view text) { return tl::unexpected(std::string(text)); };
  // Whitespace goes, also a no-break space (U+00A0) or an ideographic one (U+3000), but spelling
  // stays: Ctrl is not rewritten as Control. Escape alone is refused in upper or lower case, and
  // as esc, after trimming; with a modifier it is accepted. An empty part, as in Ctrl++K, is
  // refused like an unknown name.
  const Case cases[] = {
      {"Ctrl + Shift + K", "Ctrl+Shift+K"},
      {"\u00a0Alt\u3000+\tSpace ", "Alt+Space"},
      {"CommandOrControl+Shift+Space", "CommandOrControl+Shift+Space"},
      {"Escape", refused(kBareEscapeReserved)},
      {"esc", refused(kBareEscapeReserved)},
      {" ESCAPE ", refused(kBareEscapeReserved)},
      {"Shift+Escape", "Shift+Escape"},
      {"F12", "F12"},
      {"Control+F12", "Control+F12"},
      {"F11", "F11"},
      {"Ctrl+", refused(kUnsupportedShortcut)},
      {"Ctrl++K", refused(kUnsupportedShortcut)},
      {"Hyper+K", refused(kUnsupportedShortcut)},
      {"", refused(kUnsupportedShortcut)},
  };
  HeadlessShell shell;
  for (const auto& c : cases) {
    EXPECT_EQ(validate_shortcut_binding(shell, c.binding), c.expected) << c.binding;
  }
}

// ---------------------------------------------------------------- start-up

TEST(RegisterStartupShortcuts, FallsBackOnlyWhereItShould) {
  struct Case {
    std::string name;
    Variables variables;
    std::vector<std::string> taken;
    StartupShortcuts expected;
  };
  const std::string spot(kDefaultSpotlightHotkey);
  const std::string shot(kDefaultScreenshotHotkey);
  // The spotlight falls back to its default when its own binding is invalid or held elsewhere.
  // With both held, its own text stays in force unregistered: Alt+K, false. The screenshot has no
  // fallback: its text is kept as given, and only the flag tells whether it was registered. If it
  // names the spotlight's shortcut, the spotlight keeps it.
  const Case cases[] = {
      {"defaults", {}, {}, {spot, true, shot, true}},
      {"own spotlight", {{"TARVO_SPOTLIGHT_HOTKEY", "Alt + K"}}, {}, {"Alt+K", true, shot, true}},
      {"invalid spotlight", {{"TARVO_SPOTLIGHT_HOTKEY", "Escape"}}, {}, {spot, true, shot, true}},
      {"spotlight held elsewhere", {{"TARVO_SPOTLIGHT_HOTKEY", "Alt+K"}}, {"Alt+K"}, {spot, true, shot, true}},
      {"spotlight and default held",
       {{"TARVO_SPOTLIGHT_HOTKEY", "Alt+K"}},
       {"Alt+K", spot},
       {"Alt+K", false, shot, true}},
      {"default held", {}, {spot}, {spot, false, shot, true}},
      {"screenshot held elsewhere", {}, {shot}, {spot, true, shot, false}},
      {"screenshot names the spotlight's shortcut",
       {{"TARVO_SCREENSHOT_HOTKEY", "ctrl+shift+space"}},
       {},
       {spot, true, "ctrl+shift+space", false}},
      {"screenshot does not parse", {{"TARVO_SCREENSHOT_HOTKEY", "Nope"}}, {}, {spot, true, "Nope", false}},
      // The screenshot binding is taken as it is, without validation.
      {"screenshot not validated", {{"TARVO_SCREENSHOT_HOTKEY", "F12"}}, {}, {spot, true, "F12", true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsHome home(c.variables);
    HeadlessShell shell;
    for (const auto& binding : c.taken) shell.mark_shortcut_taken(parsed(shell, binding));

    const StartupShortcuts got = register_startup_shortcuts(shell);
    EXPECT_EQ(got.spotlight, c.expected.spotlight);
    EXPECT_EQ(got.spotlight_registered, c.expected.spotlight_registered);
    EXPECT_EQ(got.screenshot, c.expected.screenshot);
    EXPECT_EQ(got.screenshot_registered, c.expected.screenshot_registered);
    // Asked for the spotlight only: Nope cannot be parsed, and a screenshot sharing the
    // spotlight's shortcut would show as registered although its own flag is false.
    EXPECT_EQ(shell.is_shortcut_registered(parsed(shell, got.spotlight)), got.spotlight_registered);
    // The variables end up with what is in force, so an invalid Escape is replaced by the default,
    // and Alt + K by Alt+K.
    EXPECT_EQ(SettingsHome::variable(kSpotlightVar), c.expected.spotlight);
    EXPECT_EQ(SettingsHome::variable(kScreenshotVar), c.expected.screenshot);
  }
}

// ---------------------------------------------------------------- changes

// A program after start-up: both defaults registered, a settings file with
// other fields that a change must keep.
class ApplyShortcutTest : public ::testing::Test {
 protected:
  // The file is saved before start-up runs; the events are cleared and the bytes taken after it,
  // so that expect_unchanged() compares with the state start-up left.
  void SetUp() override {
    ASSERT_TRUE(store::save_persisted_settings(kSaved));
    register_startup_shortcuts(shell_);
    shell_.clear_recorded_events();
    saved_bytes_ = home_.settings_bytes().value_or("");
  }

  bool registered(std::string_view binding) const { return shell_.is_shortcut_registered(parsed(shell_, binding)); }

  // Registration, file, variables and events as start-up left them.
  void expect_unchanged() {
    EXPECT_TRUE(registered(kDefaultSpotlightHotkey));
    EXPECT_TRUE(registered(kDefaultScreenshotHotkey));
    // Compared byte by byte, so rewriting equal settings in another form would count as a change.
    // A missing file is an empty optional and equals no text, not even an empty one.
    EXPECT_EQ(home_.settings_bytes(), saved_bytes_);
    EXPECT_EQ(SettingsHome::variable(kSpotlightVar), kDefaultSpotlightHotkey);
    EXPECT_EQ(SettingsHome::variable(kScreenshotVar), kDefaultScreenshotHotkey);
    EXPECT_EQ(changed_events(shell_), 0u);
  }

  // Neither hotkey is set, so the defaults are in force, and the two fields set here must survive
  // a save.
  static store::PersistedSettings saved_settings() {
    store::PersistedSettings settings;
    settings.llm_model = "rvz-o3";
    settings.spotlight_f4_default_applied = true;
    return settings;
  }

  const store::PersistedSettings kSaved = saved_settings();
  SettingsHome home_;
  HeadlessShell shell_;
  std::string saved_bytes_;
};

// A missing confirmation and a refused one are answered alike and change nothing. After the
// confirmed change the whole settings record is compared, not just the hotkey, so a save that
// dropped llm_model would fail. One event goes out per change: the count is 1, then 2.
TEST_F(ApplyShortcutTest, AConfirmedChangeSavesRegistersReleasesAndAnnounces) {
  EXPECT_EQ(apply_shortcut_settings(shell_, "spotlight", "Alt + K", std::nullopt),
            tl::unexpected(std::string(kConfirmationRequired)));
  EXPECT_EQ(apply_shortcut_settings(shell_, "spotlight", "Alt + K", false),
            tl::unexpected(std::string(kConfirmationRequired)));
  expect_unchanged();

  EXPECT_EQ(apply_shortcut_settings(shell_, "spotlight", "Alt + K", true), "Alt+K");
  store::PersistedSettings expected = kSaved;
  expected.spotlight_hotkey = "Alt+K";
  EXPECT_EQ(store::load_persisted_settings(), expected);
  EXPECT_EQ(SettingsHome::variable(kSpotlightVar), "Alt+K");
  EXPECT_TRUE(registered("Alt+K"));
  EXPECT_FALSE(registered(kDefaultSpotlightHotkey));
  EXPECT_TRUE(registered(kDefaultScreenshotHotkey));
  EXPECT_EQ(changed_events(shell_), 1u);

  // The other action keeps what it had, the new one is saved beside it.
  EXPECT_EQ(apply_shortcut_settings(shell_, "screenshot", "Alt+S", true), "Alt+S");
  expected.screenshot_hotkey = "Alt+S";
  EXPECT_EQ(store::load_persisted_settings(), expected);
  EXPECT_FALSE(registered(kDefaultScreenshotHotkey));
  EXPECT_EQ(changed_events(shell_), 2u);
}

// The typed text is another spelling of the default, so nothing would change and no confirmation
// is asked. The answer is the binding as it is in force, not as it was typed.
TEST_F(ApplyShortcutTest, TheBindingAlreadyInForceIsAnsweredWithoutAConfirmation) {
  EXPECT_EQ(apply_shortcut_settings(shell_, "spotlight", "ctrl + shift + SPACE", std::nullopt),
            std::string(kDefaultSpotlightHotkey));
  expect_unchanged();
}

// Confirmation is given each time, so a refusal comes from the case itself. Action names must
// match in letter case. Control+Shift+s is another spelling of the default screenshot binding and
// CmdOrCtrl+Shift+Space of the spotlight's, so conflicts are found on the parsed shortcut, not on
// the text.
TEST_F(ApplyShortcutTest, RefusalsChangeNothing) {
  struct Case {
    std::string action;
    std::string binding;
    std::string_view error;
  };
  const Case cases[] = {
      {"Spotlight", "Alt+K", kUnknownShortcutAction},
      {"tray", "Alt+K", kUnknownShortcutAction},
      {"spotlight", "Escape", kBareEscapeReserved},
      {"spotlight", "Ctrl+", kUnsupportedShortcut},
      {"spotlight", "Control+Shift+s", kShortcutConflict},
      {"screenshot", "CmdOrCtrl+Shift+Space", kShortcutConflict},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apply_shortcut_settings(shell_, c.action, c.binding, true), tl::unexpected(std::string(c.error)))
        << c.action << " " << c.binding;
  }
  expect_unchanged();
}

TEST_F(ApplyShortcutTest, ABindingHeldElsewhereLeavesEverythingAsItWas) {
  shell_.mark_shortcut_taken(parsed(shell_, "Alt+K"));
  const auto result = apply_shortcut_settings(shell_, "spotlight", "Alt+K", true);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with(kShortcutUnchangedPrefix)) << result.error();
  EXPECT_GT(result.error().size(), kShortcutUnchangedPrefix.size()) << "the facility's reason follows";
  // A shortcut held by another application is taken, but does not count as registered by this
  // shell.
  EXPECT_FALSE(registered("Alt+K"));
  expect_unchanged();
}

TEST_F(ApplyShortcutTest, AFailedSaveIsRolledBackAndTheFailedRollbackIsNamed) {
  // The data folder's place is taken by a file: no save can succeed.
  std::filesystem::remove_all(home_.data_dir() / "tarvo");
  std::ofstream(home_.data_dir() / "tarvo") << "not a folder";
  // Taken from a direct call, so the expected message below need not repeat the system's wording.
  const auto save_error = store::save_persisted_settings({});
  ASSERT_FALSE(save_error.has_value());

  // The same error appears twice: first from saving the new binding, then from the rollback's
  // attempt to write the old settings back.
  EXPECT_EQ(apply_shortcut_settings(shell_, "spotlight", "Alt+K", true),
            tl::unexpected(save_error.error() + std::string(kRestorationIncomplete) + save_error.error()));
  EXPECT_FALSE(registered("Alt+K"));
  EXPECT_TRUE(registered(kDefaultSpotlightHotkey)) << "the old shortcut was never released";
  EXPECT_EQ(SettingsHome::variable(kSpotlightVar), kDefaultSpotlightHotkey);
  EXPECT_EQ(changed_events(shell_), 0u);
}

TEST(ApplyShortcut, AScreenshotSharingTheSpotlightsShortcutNeverReleasesIt) {
  // Start-up left the screenshot unregistered: its binding is the spotlight's.
  SettingsHome home(Variables{{"TARVO_SCREENSHOT_HOTKEY", "Ctrl+Shift+Space"}});
  HeadlessShell shell;
  register_startup_shortcuts(shell);
  EXPECT_EQ(apply_shortcut_settings(shell, "screenshot", "Alt+S", std::nullopt),
            tl::unexpected(std::string(kConfirmationRequired)));
  EXPECT_EQ(apply_shortcut_settings(shell, "screenshot", "Alt+S", true), "Alt+S");
  // The screenshot's old binding is registered, but for the spotlight. Releasing it as the old one
  // would take the spotlight's shortcut away.
  EXPECT_TRUE(shell.is_shortcut_registered(parsed(shell, kDefaultSpotlightHotkey)));
  EXPECT_TRUE(shell.is_shortcut_registered(parsed(shell, "Alt+S")));
}

// The binding already in force is otherwise answered at once. Here it is not registered, so
// setting Alt+K again is a real change: it needs the confirmation and then registers the shortcut,
// which is free again by that time.
TEST(ApplyShortcut, AnUnregisteredBindingCanBeSetAgainToRegisterIt) {
  SettingsHome home(Variables{{"TARVO_SPOTLIGHT_HOTKEY", "Alt+K"}});
  HeadlessShell shell;
  // Held elsewhere at start-up together with the default: in force, not registered.
  shell.mark_shortcut_taken(parsed(shell, "Alt+K"));
  shell.mark_shortcut_taken(parsed(shell, kDefaultSpotlightHotkey));
  register_startup_shortcuts(shell);
  shell.mark_shortcut_taken(parsed(shell, "Alt+K"), false);

  EXPECT_EQ(apply_shortcut_settings(shell, "spotlight", "Alt+K", std::nullopt),
            tl::unexpected(std::string(kConfirmationRequired)));
  EXPECT_EQ(apply_shortcut_settings(shell, "spotlight", "Alt+K", true), "Alt+K");
  EXPECT_TRUE(shell.is_shortcut_registered(parsed(shell, "Alt+K")));
}

TEST_F(ApplyShortcutTest, APoisonedSettingsLockRefusesTheChange) {
  try {
    // The guard is destroyed while an exception is in flight, and that is what poisons the lock.
    auto guard = store::settings_lock().lock();
    throw 1;
  } catch (int) {
  }
  const auto result = apply_shortcut_settings(shell_, "spotlight", "Alt+K", true);
  // The lock outlives this test, so the poison is cleared before the checks; later changes would
  // be refused too.
  store::settings_lock().clear_poison();
  EXPECT_EQ(result, tl::unexpected(std::string("poisoned lock: another task failed inside")));
  expect_unchanged();
}

// ---------------------------------------------------------------- the transaction

TEST(RestoreGlobalShortcuts, RollsBackEveryStepAndCollectsWhatFailed) {
  struct Case {
    std::string name;
    bool new_taken = false;
    std::optional<std::string> unregister_failure;
    std::vector<bool> saves_succeed;  // in call order; missing entries succeed
    bool release_old = true;
    std::optional<std::string> error;
    bool new_registered;
    bool old_registered;
    std::vector<std::string> saved;  // which record each save call wrote
  };
  const std::string unchanged = std::string(kShortcutUnchangedPrefix);
  // Errors and saves together show the order: register the new shortcut, save, release the old
  // one. A held shortcut stops before any save; a failed save leaves the old one registered and
  // writes the old settings back. In the release case both unregister calls fail, the old one's
  // and then the new one's in the rollback, so both stay registered.
  const Case cases[] = {
      {"done", false, std::nullopt, {}, true, std::nullopt, true, false, {"new"}},
      {"done, old kept", false, std::nullopt, {}, false, std::nullopt, true, true, {"new"}},
      {"new held elsewhere", true, std::nullopt, {}, true, "held", false, true, {}},
      {"save fails", false, std::nullopt, {false}, true, "save 1 failed", false, true, {"new", "old"}},
      {"both saves fail",
       false,
       std::nullopt,
       {false, false},
       true,
       "save 1 failed; restoration incomplete: save 2 failed",
       false,
       true,
       {"new", "old"}},
      // Releasing fails, and so does dropping the new one in the rollback.
      {"release fails",
       false,
       "cannot unregister",
       {},
       true,
       "cannot unregister; restoration incomplete: cannot unregister",
       true,
       true,
       {"new", "old"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessShell shell;
    const Shortcut old_shortcut = parsed(shell, "Alt+J");
    const Shortcut new_shortcut = parsed(shell, "Alt+K");
    ASSERT_TRUE(shell.register_shortcut(old_shortcut));
    if (c.new_taken) shell.mark_shortcut_taken(new_shortcut);
    shell.set_failure(HeadlessShell::Operation::unregister_shortcut, c.unregister_failure);

    std::vector<std::string> saved;
    ShortcutChange change{
        .shell = &shell,
        .new_shortcut = new_shortcut,
        .new_settings = spotlight_setting("Alt+K"),
        .old_shortcut = old_shortcut,
        .old_registered_for_action = true,
        .old_settings = spotlight_setting("Alt+J"),
        .save = [&](const store::PersistedSettings& settings) -> tl::expected<void, std::string> {
          saved.push_back(settings.spotlight_hotkey == "Alt+K" ? "new" : "old");
          // Counts from 1, this call included. With {false}, call 1 fails as "save 1 failed" and
          // call 2, beyond the list, succeeds.
          const size_t call = saved.size();
          if (call <= c.saves_succeed.size() && !c.saves_succeed[call - 1]) {
            return tl::unexpected("save " + std::to_string(call) + " failed");
          }
          return {};
        },
    };
    const auto result = restore_global_shortcuts(change, c.release_old);
    shell.set_failure(HeadlessShell::Operation::unregister_shortcut, std::nullopt);

    if (!c.error) {
      EXPECT_TRUE(result.has_value()) << result.error();
    } else if (*c.error == "held") {
      // "held" is a marker in the table, not the message: the facility's own wording follows the
      // prefix, so just the prefix is checked.
      ASSERT_FALSE(result.has_value());
      EXPECT_TRUE(result.error().starts_with(unchanged)) << result.error();
    } else {
      EXPECT_EQ(result, tl::unexpected(*c.error));
    }
    EXPECT_EQ(shell.is_shortcut_registered(new_shortcut), c.new_registered);
    EXPECT_EQ(shell.is_shortcut_registered(old_shortcut), c.old_registered);
    EXPECT_EQ(saved, c.saved);
  }
}

TEST(RestoreGlobalShortcuts, AReleasedOldShortcutIsRegisteredAgainOnRollback) {
  // The release worked, then something took the old one back out: the
  // rollback registers it again only because it was this action's.
  HeadlessShell shell;
  const Shortcut old_shortcut = parsed(shell, "Alt+J");
  const Shortcut new_shortcut = parsed(shell, "Alt+K");
  for (const bool owned : {true, false}) {
    SCOPED_TRACE(owned ? "owned" : "not owned");
    ASSERT_TRUE(shell.register_shortcut(new_shortcut));
    ShortcutChange change{
        .shell = &shell,
        .new_shortcut = new_shortcut,
        .new_settings = {},
        .old_shortcut = old_shortcut,
        .old_registered_for_action = owned,
        .old_settings = {},
        .save = [](const store::PersistedSettings&) -> tl::expected<void, std::string> { return {}; }};
    // The step succeeds either way, but registers the old shortcut only when it belonged to the
    // action. Otherwise a rollback would claim a shortcut the action never had.
    EXPECT_TRUE(run_shortcut_change_step(change, ShortcutChangeStep::restore_old));
    EXPECT_EQ(shell.is_shortcut_registered(old_shortcut), owned);
    EXPECT_TRUE(run_shortcut_change_step(change, ShortcutChangeStep::drop_new));
    EXPECT_FALSE(shell.is_shortcut_registered(new_shortcut));
    // Both rounds share one shell, and the second has to start with the old shortcut unregistered.
    if (owned) {
      ASSERT_TRUE(shell.unregister_shortcut(old_shortcut));
    }
  }
}

}  // namespace
}  // namespace tarvo::desktop
