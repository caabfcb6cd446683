// The main chat window of the real program on its toolkit shell, against the
// stand-in backend over TLS: sign-in through the account dialog's fields, a
// question typed into the composer whose answer holds a formula and a
// reference to an indexed file, screenshots of the chat, account and
// workspaces views, and the workspaces tab counting thousands of documents
// while they are understood.
//
// One program runs per test process: main() starts it and runs its event
// loop on the first thread, and the test drives it from a second thread
// through the main window's views (clicks and typed fields); only the folder,
// which the system's folder dialog would pick, goes in through the page's
// bridge, which the test also reads the index through.

#include "assistant/tests/scripted_rounds.hpp"
#include "desktop/startup/startup.hpp"
#include "desktop/tests/program/program_page.hpp"
#include "desktop/tests/program/program_test_support.hpp"
#include "desktop/tests/program/stand_in_backend_session.hpp"
#include "desktop/windows/windows.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace tarvo::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr auto kDeadline = 60s;

constexpr std::string_view kWorkspace = "Notes";
constexpr std::string_view kFileName = "squares.txt";
// Short enough (with its name) that the indexer does not ask the model to
// classify it, which would take the round scripted for the chat.
constexpr std::string_view kFileText = "x squared";
constexpr std::string_view kQuestion = "What is the square of x?";
constexpr std::string_view kProse = "The square of $x$ is $x^2$.";

const fs::path* g_root = nullptr;
platform::GtkShell* g_shell = nullptr;
testing::FakeBackend* g_backend = nullptr;

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = kDeadline) {
  return test::wait_until(done, limit);
}

test::ProgramPage main_page() { return test::ProgramPage(*g_shell, std::string(kMainWindow)); }

json main_script(std::string_view body) { return main_page().script(body); }
json main_action(std::string_view body) { return main_page().action(body); }
json invoke(std::string_view command, const json& args) { return main_page().invoke(command, args); }
bool main_holds(std::string_view selector) { return main_page().holds(selector); }

// Keeps a picture of the main window once its page has painted.
void save_main_window(const std::string& name) {
  test::save_window_picture(*g_shell, kMainWindow, name, TARVO_DESKTOP_GTK_ARTIFACTS);
}

// The model's answer envelope: one part of prose with a formula, citing the
// file by its index id.
std::string answer_citing(std::int64_t file_id, const std::string& path) {
  const json part = {{"content", kProse},
                     {"references", json::array({{{"kind", "file"}, {"file_id", file_id}, {"path", path}}})},
                     {"break_after", "none"}};
  return json{{"answer", json::array({part})}, {"visual", nullptr}}.dump();
}

// The index id of the root's file, once the scan has put it in the index.
std::optional<std::int64_t> indexed_file_id(const std::string& path) {
  std::optional<std::int64_t> id;
  wait_until([&] {
    const json files = invoke("list_files", {{"workspace", kWorkspace}});
    if (!files.contains("ok") || !files["ok"].is_array()) return false;
    for (const json& file : files["ok"]) {
      if (file.value("path", "") == path && file["indexed_at"].is_string()) id = file["id"].get<std::int64_t>();
    }
    return id.has_value();
  });
  return id;
}

bool click(std::string_view selector) { return main_page().click(selector); }
bool shows_text(std::string_view selector, std::string_view text) { return main_page().shows_text(selector, text); }

// The answer bubble as the page shows it: the TeX sources of its formulas,
// the text of the chip that names `file_name` and the tooltip around it, and
// the bubble's text; null while no rich text holds a formula.
json answer_bubble(std::string_view file_name) {
  return main_script(fmt::format(R"(
      const block = [...document.querySelectorAll('.chat-rich-text')].find((b) => b.querySelector('.katex'));
      if (!block) return null;
      const chip = [...block.querySelectorAll('code')].find((c) => c.textContent === {});
      return {{
        tex: [...block.querySelectorAll('.katex annotation')].map((a) => a.textContent),
        chip: chip?.textContent ?? null,
        tooltip: chip?.closest('[title]')?.title ?? null,
        text: block.textContent,
      }};)",
                                 json(file_name).dump()));
}

// Whether the formulas' own font has arrived, so a picture shows them.
bool formula_font_loaded() {
  return main_script("return [...document.fonts].some((f) => f.family.includes('KaTeX_Math') && "
                     "f.status === 'loaded');") == true;
}

TEST(DesktopChatProgram, SignsInAsksAndShowsTheFormulaAndTheCitedFile) {
  // The main window, opened from the spotlight as the user opens it.
  const test::ProgramPage spotlight(*g_shell, std::string(kSpotlightWindow));
  ASSERT_TRUE(test::wait_for_render(spotlight));
  EXPECT_EQ(spotlight.invoke("open_main_window", json::object()), json({{"ok", nullptr}}));
  ASSERT_TRUE(wait_until([] { return g_shell->is_window_visible(kMainWindow).value_or(false); }));
  ASSERT_TRUE(wait_until([] { return main_holds(".app-rail"); })) << "the main window has no rail";

  // The workspace made in the workspaces tab; its folder comes from the
  // system's folder dialog, so the root goes in through the command the
  // dialog's answer feeds.
  ASSERT_TRUE(test::create_workspace_in_panel(main_page(), kWorkspace));
  const std::string rail_entry = test::rail_entry(kWorkspace);
  const std::string path = (*g_root / kFileName).string();
  const json added = invoke("add_root", {{"workspace", kWorkspace}, {"path", g_root->string()}});
  ASSERT_TRUE(added.contains("ok")) << added;

  // Sign-in through the dialog the rail's account entry opens.
  ASSERT_TRUE(click(".app-rail .rail-account")) << "no account entry in the rail";
  ASSERT_TRUE(wait_until([] { return main_holds(".account-dialog #account-email:not([disabled])"); }))
      << "the account dialog shows no usable e-mail field";
  const auto account = g_backend->account();
  ASSERT_EQ(main_action(fmt::format(R"(
      type(one('#account-email'), {});
      type(one('#account-password'), {});
      return [one('#account-email').value, one('#account-password').value.length];)",
                                    json(account.email).dump(), json(account.password).dump())),
            json::array({account.email, account.password.size()}));
  save_main_window("desktop-chat-sign-in.png");
  ASSERT_TRUE(click(".account-dialog button[type=submit]")) << "the dialog has no sign-in button";
  ASSERT_TRUE(wait_until([] {
    const json status = invoke("account_status", json::object());
    return status.contains("ok") && status["ok"].value("authenticated", false);
  })) << "the dialog's sign-in did not sign in";
  const auto logins = g_backend->requests("POST", "/auth/login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(json::parse(logins[0].body).value("email", ""), account.email);
  // A verified sign-in closes the dialog in the main window.
  EXPECT_TRUE(wait_until([] { return !main_holds(".account-dialog"); })) << "the dialog stayed open";

  const std::optional<std::int64_t> file_id = indexed_file_id(path);
  ASSERT_TRUE(file_id) << "the root's file was never indexed";

  // The question typed into the composer of the workspace's chat and sent;
  // the one model round answers with the formula and the file reference.
  g_backend->queue_answer("POST", "/responses",
                          assistant::testing::event_answer(assistant::testing::sse_chunks(
                              assistant::testing::text_round("resp_1", answer_citing(*file_id, path), 3))));
  ASSERT_TRUE(click(rail_entry));
  ASSERT_TRUE(wait_until([] { return main_holds(".chat-composer textarea[name=message]:not([disabled])"); }))
      << "the chat screen shows no composer";
  ASSERT_EQ(main_action(fmt::format("const field = one('.chat-composer textarea[name=message]'); type(field, {});"
                                    "return field.value;",
                                    json(kQuestion).dump())),
            json(kQuestion));
  ASSERT_TRUE(wait_until([] { return main_holds(".chat-send:not([disabled])"); })) << "the send button stays disabled";
  ASSERT_TRUE(click(".chat-send"));

  // The answer bubble: the formula typeset from its TeX source, and the
  // chip of the cited file by its base name with its path as tooltip.
  json bubble;
  EXPECT_TRUE(wait_until([&] {
    bubble = answer_bubble(kFileName);
    return bubble.is_object() && bubble["chip"] == json(kFileName);
  })) << "no answer bubble with a formula and the file's chip: " << bubble.dump();
  if (bubble.is_object()) {
    EXPECT_EQ(bubble["tex"], json::array({"x", "x^2"})) << bubble.dump();
    EXPECT_EQ(bubble["tooltip"], json(path)) << bubble.dump();
    EXPECT_EQ(bubble["text"].get<std::string>().find('$'), std::string::npos) << bubble.dump();
  }
  const auto rounds = g_backend->requests("POST", "/responses");
  ASSERT_EQ(rounds.size(), 1u);
  EXPECT_NE(rounds[0].body.find(kQuestion), std::string::npos) << "the typed question did not reach the model";

  // The picture once the stored conversation has replaced the running turn
  // and the formula's font is there.
  EXPECT_TRUE(wait_until([] {
    return !main_holds("#app-main .chat-loading") && shows_text(".app-rail", kQuestion) && formula_font_loaded();
  })) << "the conversation did not settle";
  const json stored = answer_bubble(kFileName);
  EXPECT_TRUE(stored.is_object() && stored["chip"] == json(kFileName))
      << "the stored answer lost its formula or chip: " << stored.dump();
  save_main_window("desktop-chat-view.png");

  // The account dialog again, now showing the signed-in card.
  ASSERT_TRUE(click(".app-rail .rail-account"));
  EXPECT_TRUE(wait_until([] { return shows_text(".account-dialog .account-signed-in", g_backend->account().email); }))
      << "the reopened dialog shows no signed-in card";
  save_main_window("desktop-account-dialog.png");
  ASSERT_EQ(main_script("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));"
                        "return true;"),
            json(true));
  EXPECT_TRUE(wait_until([] { return !main_holds(".account-dialog"); })) << "Escape did not close the dialog";

  // The workspaces tab shows the workspace's folder.
  ASSERT_TRUE(click(".app-rail .rail-manage"));
  EXPECT_TRUE(wait_until([] { return shows_text(".workspace-panel", g_root->string()); }))
      << "the workspaces tab does not show the folder";
  save_main_window("desktop-workspaces-view.png");
}

// While thousands of documents wait to be understood, the workspaces tab
// shows a filled bar and how many of how many are done, in either language.
// The model's classification answers come slowly, so the work is pictured
// on its way.
TEST(DesktopChatProgram, TheWorkspacesTabCountsTheDocumentsBeingUnderstood) {
  constexpr std::string_view kArchive = "Archive";
  constexpr int kDocuments = 8000;
  const fs::path folder = g_root->parent_path() / "archive";
  fs::create_directories(folder);
  for (int n = 0; n < kDocuments; ++n) {
    std::ofstream(folder / fmt::format("minutes-{:04}.txt", n), std::ios::binary)
        << fmt::format("Minutes of meeting {} about the harbour budget, the ferry timetable and the new quay. "
                       "Decisions: item {} approved, item {} deferred to the next session.",
                       n, n * 3, n * 7);
  }
  // Each document the model is asked about is refused after a pause: the
  // work moves on slowly enough to be pictured on its way.
  g_backend->set_answer("POST", "/responses",
                        {.status = 400,
                         .body = R"({"error":{"message":"refused","code":"invalid_request"}})",
                         .delay = 400ms});

  // Each check runs in a program of its own: this one signs in and opens
  // the main window itself.
  const test::ProgramPage spotlight(*g_shell, std::string(kSpotlightWindow));
  ASSERT_TRUE(test::wait_for_render(spotlight));
  ASSERT_TRUE(test::sign_in_through_bridge(spotlight, *g_backend));
  EXPECT_EQ(spotlight.invoke("open_main_window", json::object()), json({{"ok", nullptr}}));
  ASSERT_TRUE(wait_until([] { return g_shell->is_window_visible(kMainWindow).value_or(false); }));
  ASSERT_TRUE(wait_until([] { return main_holds(".app-rail .rail-manage"); })) << "the main window has no rail";

  ASSERT_TRUE(test::create_workspace_in_panel(main_page(), kArchive));
  const json added = invoke("add_root", {{"workspace", kArchive}, {"path", folder.string()}});
  ASSERT_TRUE(added.contains("ok")) << added;
  ASSERT_TRUE(main_script(fmt::format("window.__TARVO__.invoke('scan_workspace', {{ workspace: {}, maxDepth: null }})"
                                      ".catch(() => {{}}); return true;",
                                      json(kArchive).dump())) == true);
  ASSERT_TRUE(g_backend->wait_for_count("POST", "/responses", 2, 300s)) << "no document was sent to be understood";

  struct Walk {
    std::string_view locale;
    std::string_view lang;
    std::string_view picture;
  };
  for (const Walk& walk : {Walk{"en", "en", "desktop-workspaces-progress-en.png"},
                           Walk{"zh", "zh-Hans", "desktop-workspaces-progress-zh.png"}}) {
    SCOPED_TRACE(walk.locale);
    ASSERT_TRUE(wait_until([&] {
      return main_script(fmt::format("localStorage.setItem('tarvo.locale', {});"
                                     "window.dispatchEvent(new Event('focus'));"
                                     "return document.documentElement.lang;",
                                     json(walk.locale).dump())) == json(walk.lang);
    })) << "the main window did not switch language";
    json shown;
    EXPECT_TRUE(wait_until([&] {
      shown = main_script(
          "const bar = document.querySelector('.workspace-panel progress.workspace-progress-bar');"
          "return { max: bar?.max ?? null, count: document.querySelector('.workspace-progress-count')?.textContent ?? '' };");
      // The total is what the pass in progress found waiting: all 8,000, or
      // fewer when it began while the scan was still adding them. The count
      // names the bar's own total, in the window's number format ("0 / 8,000").
      if (!shown.is_object() || !shown["max"].is_number()) return false;
      const int max = shown["max"].get<int>();
      const std::string count = shown.value("count", "");
      const std::size_t slash = count.find(" / ");
      if (max < 1 || max > kDocuments || slash == std::string::npos) return false;
      std::string total;
      for (const char c : count.substr(slash + 3)) {
        if (c >= '0' && c <= '9') total += c;
      }
      return total == std::to_string(max);
    })) << "the workspaces tab shows no bar with the total: "
        << shown.dump();
    save_main_window(std::string(walk.picture));
  }
  g_backend->clear_answers();
  EXPECT_TRUE(wait_until([] {
    return main_script("localStorage.setItem('tarvo.locale', 'en'); window.dispatchEvent(new Event('focus'));"
                       "return document.documentElement.lang;") == json("en");
  }));
}

}  // namespace
}  // namespace tarvo::desktop

namespace {

std::filesystem::path root;

const bool kRegistered = tarvo::desktop::test::register_program_checks(
    __FILE__, {.before_start =
           [](const tarvo::testing::TempDir& home) {
             root = std::filesystem::weakly_canonical(home.path()) / "root";
             std::filesystem::create_directories(root);
             std::ofstream(root / tarvo::desktop::kFileName, std::ios::binary) << tarvo::desktop::kFileText;
           },
       .before_tests =
           [](tarvo::desktop::test::StandInProgram& started) {
             tarvo::desktop::g_root = &root;
             tarvo::desktop::g_shell = started.program.shell.get();
             tarvo::desktop::g_backend = &started.backend;
           }});

}  // namespace
