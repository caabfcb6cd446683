// The commands that open native dialogs, behind the real dispatcher on a
// headless desktop whose dialogs a test answers in the user's place.

#include "desktop/commands/chat/attachment_commands.hpp"
#include "desktop/commands/windows/dialog_commands.hpp"
#include "desktop/commands/dispatcher.hpp"
#include "desktop/operations/attachment_store.hpp"
#include "desktop/tests/commands/dispatch_fixture.hpp"
#include "desktop/windows/windows.hpp"
#include "platform/shell/dialogs_scripted.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::desktop {
namespace {

using namespace std::chrono_literals;
using platform::ScriptedDialogs;
using testing::Answer;

// Upper bound for each wait until the shell is idle; running into it fails the assertion around
// the wait.
constexpr auto kIdle = 10s;

// Fixture with a main and a spotlight window on a headless shell, and a dispatcher that knows the
// dialog and attachment commands. Focus changes of the spotlight go to on_spotlight_focus_changed,
// so its reaction to losing the focus is part of what the tests observe.
class DialogCommands : public ::testing::Test {
 protected:
  DialogCommands() {
    platform::HeadlessShell& shell = fixture_.shell();
    for (auto& config : window_configs()) {
      if (config.label == kMainWindow || config.label == kSpotlightWindow) shell.add_window(config);
    }
    shell.add_window_event_handler([&shell](std::string_view label, platform::WindowEvent& event) {
      if (label == kSpotlightWindow && event.kind == platform::WindowEvent::Kind::focus_changed) {
        on_spotlight_focus_changed(shell, event.focused);
      }
    });
    // These flags are reached without an instance of the fixture and can carry values over from an
    // earlier test in the same process, so both start from a known state.
    presentation().spotlight_picker_open = false;
    presentation().spotlight_had_focus = false;
    CommandBodies bodies;
    register_dialog_commands(bodies);
    register_attachment_commands(bodies);
    // The bodies must be registered before they are moved into the dispatcher, so it is built here
    // and held in an optional.
    dispatcher_.emplace(fixture_.state(), shell, std::move(bodies));
  }
  // Lowers the flag even when a failed assertion ended the test early, so that the next user of
  // the shared state does not find it raised.
  ~DialogCommands() override { presentation().spotlight_picker_open = false; }

  static WindowPresentation& presentation() { return window_presentation(); }
  platform::HeadlessShell& shell() { return fixture_.shell(); }
  ScriptedDialogs& dialogs() { return shell().scripted_dialogs(); }

  // Brings the spotlight to the state a picker starts from: visible, focused, and with the focus
  // event already handled, which the last assertion proves. A failed ASSERT leaves only this
  // helper; the calling test goes on.
  void show_focused_spotlight() {
    ASSERT_TRUE(shell().show_window(kSpotlightWindow));
    ASSERT_TRUE(shell().focus_window(kSpotlightWindow));
    ASSERT_TRUE(shell().wait_until_idle(kIdle));
    ASSERT_TRUE(presentation().spotlight_had_focus.load());
  }

  // The result is empty when no answer came. Tests that dereference it assert on it first;
  // comparing the optional directly with an Answer simply fails in that case.
  std::optional<Answer> call(std::string name, std::string window, nlohmann::json args = nlohmann::json::object()) {
    return fixture_.call(*dispatcher_, std::move(name), std::move(args), std::move(window));
  }

  testing::DispatchFixture fixture_;
  // Built on the state and shell of the fixture above, so it is declared after it and destroyed
  // before it.
  std::optional<Dispatcher> dispatcher_;
};

// One run of the folder picker: the calling window, what the scripted user chooses (nullopt for
// nothing) and the reply as JSON text.
struct FolderCase {
  const char* window;
  ScriptedDialogs::Choice choice;
  const char* expected;
};

TEST_F(DialogCommands, SpotlightFolderPickerKeepsTheSpotlightWhileOpenAndRefocusesItAfter) {
  const FolderCase cases[] = {
      {"spotlight", std::nullopt, "null"},
      {"spotlight", std::vector<std::filesystem::path>{"/home/u/Reports 2026"}, R"("/home/u/Reports 2026")"},
      // Bytes that are not UTF-8 come back as U+FFFD; other characters intact.
      {"spotlight", std::vector<std::filesystem::path>{"/home/u/\xff-\xF0\x9F\x93\x81"}, "\"/home/u/\xEF\xBF\xBD-\xF0\x9F\x93\x81\""},
      {"main", std::vector<std::filesystem::path>{"/srv/data"}, R"("/srv/data")"},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.expected);
    show_focused_spotlight();
    const bool from_spotlight = std::string_view(c.window) == kSpotlightWindow;
    // Starts as the opposite of the value expected below, so a responder that never ran fails the
    // check. The responder may run on another thread than the test, hence the atomics.
    std::atomic<bool> flag_while_open = !from_spotlight;
    std::atomic<bool> shown_after_blur = false;
    dialogs().set_responder([&](const platform::DialogRequest& request) -> platform::ShellExpected<ScriptedDialogs::Choice> {
      EXPECT_EQ(request, platform::DialogRequest(platform::FolderDialog{.owner = c.window}));
      flag_while_open = presentation().spotlight_picker_open.load();
      // The dialog takes the focus from the spotlight.
      if (from_spotlight) {
        shell().focus_other_application();
        // The loss of focus must have been handled before visibility is read; a window that has
        // not yet heard of it would look visible in any case.
        EXPECT_TRUE(shell().wait_until_idle(kIdle));
        shown_after_blur = shell().window(kSpotlightWindow)->visible;
      }
      return c.choice;
    });

    const auto answer = call("pick_spotlight_folder", c.window);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, (Answer{true, c.expected}));
    // Lets queued window work finish before the flag, the visibility and the focus are read.
    ASSERT_TRUE(shell().wait_until_idle(kIdle));
    EXPECT_EQ(flag_while_open.load(), from_spotlight);
    EXPECT_FALSE(presentation().spotlight_picker_open.load());
    // A call from the main window takes no focus from the spotlight here, so for it only the flag
    // matters, and that must stay down.
    if (from_spotlight) {
      EXPECT_TRUE(shown_after_blur.load());
      EXPECT_TRUE(shell().window(kSpotlightWindow)->visible);
      EXPECT_TRUE(shell().window(kSpotlightWindow)->focused);
    }
  }
}

// The window names the chooser's title in the user's language; without one
// the shell's own title stands.
TEST_F(DialogCommands, TheSpotlightFolderPickerCarriesTheWindowsTitle) {
  // The inner braces build a JSON object with the single key "title". A missing key must reach the
  // dialog as nullopt, not as an empty title.
  const std::pair<nlohmann::json, std::optional<std::string>> cases[] = {
      {{{"title", "选择文件夹"}}, "选择文件夹"},
      {nlohmann::json::object(), std::nullopt},
  };
  for (const auto& [args, title] : cases) {
    SCOPED_TRACE(args.dump());
    show_focused_spotlight();
    dialogs().set_responder([&](const platform::DialogRequest& request) -> platform::ShellExpected<ScriptedDialogs::Choice> {
      EXPECT_EQ(request, platform::DialogRequest(platform::FolderDialog{.owner = "spotlight", .title = title}));
      return std::nullopt;
    });
    const auto answer = call("pick_spotlight_folder", "spotlight", args);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, (Answer{true, "null"}));
    ASSERT_TRUE(shell().wait_until_idle(kIdle));
  }
}

// A dialog that ends in an error answers with ok false and the error text as a JSON string, and
// the flag comes down just as it does after a choice.
TEST_F(DialogCommands, AFailedDialogStillLowersTheFlag) {
  show_focused_spotlight();
  dialogs().set_responder([](const platform::DialogRequest&) -> platform::ShellExpected<ScriptedDialogs::Choice> {
    return tl::unexpected(std::string("the portal went away"));
  });
  const auto answer = call("pick_spotlight_folder", "spotlight");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (Answer{false, testing::json_string("the portal went away")}));
  ASSERT_TRUE(shell().wait_until_idle(kIdle));
  EXPECT_FALSE(presentation().spotlight_picker_open.load());
}

TEST_F(DialogCommands, AttachmentPickerOffersOneFilterOfTheAcceptedTypes) {
  std::vector<std::string> extensions(kAcceptedAttachmentExtensions.begin(), kAcceptedAttachmentExtensions.end());
  // The count and the two ends pin the accepted list, so adding or removing a type, or changing
  // the first or last one, needs a change here too.
  ASSERT_EQ(extensions.size(), 35u);
  EXPECT_EQ(extensions.front(), "png");
  EXPECT_EQ(extensions.back(), "log");

  // Used up in order, one for each call. No choice gives an empty list, where the folder picker
  // answers null; three paths come back in the order chosen.
  std::vector<ScriptedDialogs::Choice> choices = {
      std::nullopt,
      std::vector<std::filesystem::path>{"/a/one.png", "/a/two.pdf", "/b/three.md"},
  };
  std::size_t next = 0;
  dialogs().set_responder([&](const platform::DialogRequest&) -> platform::ShellExpected<ScriptedDialogs::Choice> {
    // A third request would throw from at() instead of reading past the end of the two choices.
    return choices.at(next++);
  });
  EXPECT_EQ(call("chat_pick_attachment_paths", "main"), (Answer{true, "[]"}));
  EXPECT_EQ(call("chat_pick_attachment_paths", "gone"),
            (Answer{true, R"(["/a/one.png","/a/two.pdf","/b/three.md"])"}));

  const platform::FilesDialog expected{
      .owner = "main",
      .multiple = true,
      .filters = {platform::FileFilter{.name = "Images and documents", .extensions = extensions}},
  };
  auto without_owner = expected;
  without_owner.owner.reset();  // a window that does not exist owns nothing
  const std::vector<platform::DialogRequest> requests = {expected, without_owner};
  // Comparing whole vectors checks the number of dialogs and their order as well as their
  // contents.
  EXPECT_EQ(dialogs().requests(), requests);
  EXPECT_FALSE(presentation().spotlight_picker_open.load());
}

}  // namespace
}  // namespace tarvo::desktop
