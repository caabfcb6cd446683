// Message revisions and the knowledge graph in the real program on its
// toolkit shell, against the stand-in backend over TLS: an answered chat
// whose answer is retried branches the conversation and resumes it, the
// version picker pages back to the first answer, and the graph card of the
// workspace with an indexed folder draws its nodes; pictures of the picker
// and of the graph.
//
// One program runs per test process: main() starts it and runs its event
// loop on the first thread, and the test drives it from a second thread
// through the main window's views; the folder, which the system's folder
// dialog would pick, and the sign-in, which has its own check, go in through
// the page's bridge, which the test also reads the index and the revisions
// through.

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
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
namespace rounds = assistant::testing;

constexpr auto kDeadline = 60s;

constexpr std::string_view kWorkspace = "Field notes";
// Short enough (with their names) that the indexer does not ask the model to
// classify them, which would take the rounds scripted for the chat.
struct NoteFile {
  std::string_view name;
  std::string_view text;
};
constexpr NoteFile kFiles[] = {{"tides.txt", "high tide at six"}, {"birds.txt", "two herons"}};

constexpr std::string_view kQuestion = "When is high tide?";
constexpr std::string_view kFirstAnswer = "High tide comes at six.";
constexpr std::string_view kSecondAnswer = "The tide is highest at six in the evening.";

constexpr std::string_view kComposer = ".chat-composer textarea[name=message]";
constexpr std::string_view kAnswerBubble = ".chat-msg-assistant";
constexpr std::string_view kRetryAnswer = ".chat-msg-assistant .message-retry-action[aria-label=\"Retry answer\"]";
constexpr std::string_view kVersionCount = ".conversation-versions .conversation-versions-count";
constexpr std::string_view kPreviousVersion = ".conversation-versions button[aria-label=\"Previous version\"]";

const fs::path* g_root = nullptr;
platform::GtkShell* g_shell = nullptr;
testing::FakeBackend* g_backend = nullptr;

fs::path artifacts() { return TARVO_DESKTOP_GTK_ARTIFACTS; }

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = kDeadline) {
  return test::wait_until(done, limit);
}

test::ProgramPage main_page() { return test::ProgramPage(*g_shell, std::string(kMainWindow)); }
test::ProgramPage spotlight() { return test::ProgramPage(*g_shell, std::string(kSpotlightWindow)); }

std::string quoted(std::string_view text) { return json(text).dump(); }

// What the chat screen shows: the answer bubbles' texts, the picker's
// count (null without a picker), whether a turn still runs and whether the
// retry control of the last answer can be pressed.
json chat_screen() {
  return main_page().script(fmt::format(R"(
      const answers = [...document.querySelectorAll({})].map((bubble) => bubble.textContent);
      const retry = [...document.querySelectorAll({})].pop();
      return {{
        answers,
        versions: document.querySelector({})?.textContent ?? null,
        running: !!document.querySelector('#app-main .chat-loading') || !!document.querySelector('.chat-stop'),
        retry: !!retry && !retry.disabled,
      }};)",
                                        quoted(kAnswerBubble), quoted(kRetryAnswer), quoted(kVersionCount)));
}

// Whether the screen has settled on one answer that holds `text`.
bool settled_on(const json& screen, std::string_view text) {
  if (!screen.is_object() || screen.value("running", true)) return false;
  const json answers = screen.value("answers", json());
  if (!answers.is_array()) return false;
  return answers.size() == 1 && answers[0].get<std::string>().find(text) != std::string::npos;
}

// Every file of the root in the index, by their paths.
bool all_indexed() {
  const json files = main_page().invoke("list_files", {{"workspace", kWorkspace}});
  if (!files.contains("ok") || !files["ok"].is_array()) return false;
  std::size_t indexed = 0;
  for (const NoteFile& note : kFiles) {
    const std::string path = (*g_root / note.name).string();
    for (const json& file : files["ok"]) {
      if (file.value("path", "") == path && file.value("indexed_at", json()).is_string()) ++indexed;
    }
  }
  return indexed == std::size(kFiles);
}

// The id of the one stored conversation, once the history lists it.
std::optional<std::int64_t> stored_conversation() {
  const json page = main_page().invoke("chat_list_conversations_page", {{"cursor", nullptr}, {"limit", 20}});
  if (!page.contains("ok") || !page["ok"].is_object()) return std::nullopt;
  const json items = page["ok"].value("items", json());
  if (!items.is_array() || items.size() != 1 || !items[0].is_object()) return std::nullopt;
  const json id = items[0].value("id", json());
  if (!id.is_number_integer()) return std::nullopt;
  return id.get<std::int64_t>();
}

// What the graph canvas draws: its nodes' count and labels (their titles,
// which the canvas gives every node, and the short labels it shows), and
// whether it still loads.
json graph_canvas() {
  return main_page().script(R"(
      const status = document.querySelector('.graph-view .graph-status')?.textContent ?? null;
      const nodes = [...document.querySelectorAll('.graph-view svg.graph-canvas .graph-node')];
      return {
        nodes: nodes.length,
        circles: document.querySelectorAll('.graph-view svg.graph-canvas .graph-node circle').length,
        titles: nodes.map((node) => node.querySelector('title')?.textContent ?? ''),
        labels: [...document.querySelectorAll('.graph-view .graph-node-label')].map((label) => label.textContent),
        status,
        loading: status === null || status === 'Loading graph…',
      };)");
}

// The main window opened from the spotlight, with the welcome put aside and
// the stand-in's account signed in.
void open_main_window() {
  ASSERT_TRUE(test::wait_for_render(spotlight()));
  ASSERT_TRUE(test::put_welcome_aside(spotlight()));
  ASSERT_TRUE(test::sign_in_through_bridge(spotlight(), *g_backend));
  EXPECT_EQ(spotlight().invoke("open_main_window", json::object()), json({{"ok", nullptr}}));
  ASSERT_TRUE(wait_until([] { return g_shell->is_window_visible(kMainWindow).value_or(false); }));
  ASSERT_TRUE(wait_until([] { return main_page().holds(".app-rail"); })) << "the main window has no rail";
}

// The workspace made in the workspaces tab with the root added through the
// command the folder dialog's answer feeds; returns once every file of the
// root is in the index.
void make_indexed_workspace() {
  const test::ProgramPage page = main_page();
  ASSERT_TRUE(test::create_workspace_in_panel(page, kWorkspace));
  const json added = page.invoke("add_root", {{"workspace", kWorkspace}, {"path", g_root->string()}});
  ASSERT_TRUE(added.contains("ok")) << added.dump();
  ASSERT_TRUE(wait_until(all_indexed)) << "the root's files were never all indexed: "
                                       << page.invoke("list_files", {{"workspace", kWorkspace}}).dump();
}

// The question typed into the workspace's chat and sent; returns once the
// stored conversation shows the first answer.
void ask_in_workspace_chat() {
  const test::ProgramPage page = main_page();
  g_backend->queue_answer("POST", "/responses",
                          rounds::event_answer(rounds::sse_chunks(
                              rounds::text_round("resp_first", rounds::structured_answer(kFirstAnswer), 3))));
  ASSERT_TRUE(page.click(test::rail_entry(kWorkspace)));
  ASSERT_TRUE(wait_until([&] { return page.holds(fmt::format("{}:not([disabled])", kComposer)); }))
      << "the chat screen shows no composer";
  ASSERT_EQ(page.action(fmt::format("const field = one({}); type(field, {}); return field.value;", quoted(kComposer),
                                    quoted(kQuestion))),
            json(kQuestion));
  ASSERT_TRUE(wait_until([&] { return page.holds(".chat-send:not([disabled])"); })) << "the send button stays disabled";
  ASSERT_TRUE(page.click(".chat-send"));

  // Settled once the stored conversation has replaced the running turn and
  // the history lists it.
  json screen;
  ASSERT_TRUE(wait_until([&] {
    screen = chat_screen();
    return settled_on(screen, kFirstAnswer) && screen.value("retry", false) && stored_conversation().has_value();
  })) << "the first answer did not settle: "
      << screen.dump();
  // One revision shows no picker.
  EXPECT_TRUE(screen["versions"].is_null()) << screen.dump();
  const auto asked = g_backend->requests("POST", "/responses");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].body.find(kQuestion), std::string::npos) << "the typed question did not reach the model";
}

TEST(DesktopRevisionsProgram, RetryingAnAnswerBranchesAndThePickerPagesBackAndTheGraphDrawsTheWorkspace) {
  ASSERT_NO_FATAL_FAILURE(open_main_window());
  ASSERT_NO_FATAL_FAILURE(make_indexed_workspace());
  ASSERT_NO_FATAL_FAILURE(ask_in_workspace_chat());
  const test::ProgramPage page = main_page();
  const std::optional<std::int64_t> conversation = stored_conversation();
  ASSERT_TRUE(conversation);

  // "Retry answer" branches from the answer and resumes the turn, which the
  // second scripted round answers.
  g_backend->queue_answer("POST", "/responses",
                          rounds::event_answer(rounds::sse_chunks(
                              rounds::text_round("resp_second", rounds::structured_answer(kSecondAnswer), 3))));
  ASSERT_TRUE(page.click(kRetryAnswer)) << "the answer has no retry control";
  json screen;
  EXPECT_TRUE(wait_until([&] {
    screen = chat_screen();
    return settled_on(screen, kSecondAnswer) && screen["versions"] == json("Version 2/2");
  })) << "the retried answer did not settle on the second version: "
      << screen.dump();
  const auto asked = g_backend->requests("POST", "/responses");
  ASSERT_EQ(asked.size(), 2u) << "the retry did not ask the model again";
  EXPECT_NE(asked[1].body.find(kQuestion), std::string::npos) << "the resumed turn lost the question";
  EXPECT_EQ(asked[1].body.find(kFirstAnswer), std::string::npos) << "the resumed turn still holds the first answer";

  // The program made the branch: two revisions, the newer one active.
  const json revisions = page.invoke("chat_revision_list", {{"conversationId", *conversation}});
  ASSERT_TRUE(revisions.contains("ok") && revisions["ok"].is_object()) << revisions.dump();
  const json versions = revisions["ok"].value("versions", json());
  ASSERT_TRUE(versions.is_array() && versions.size() == 2u) << revisions.dump();
  EXPECT_EQ(revisions["ok"].value("active", json()), versions[1].value("id", json())) << revisions.dump();
  EXPECT_TRUE(page.shows_text(".conversation-versions", "Version 2/2"));
  test::save_window_picture(*g_shell, kMainWindow, "desktop-version-picker.png", artifacts());

  // The previous version brings the first answer back.
  ASSERT_TRUE(wait_until([&] { return page.holds(fmt::format("{}:not([disabled])", kPreviousVersion)); }))
      << "the picker's previous button stays disabled: " << chat_screen().dump();
  ASSERT_TRUE(page.click(kPreviousVersion));
  EXPECT_TRUE(wait_until([&] {
    screen = chat_screen();
    return settled_on(screen, kFirstAnswer) && screen["versions"] == json("Version 1/2");
  })) << "the previous version did not show the first answer: "
      << screen.dump();
  EXPECT_EQ(screen.dump().find(kSecondAnswer), std::string::npos) << screen.dump();
  const json selected = page.invoke("chat_revision_list", {{"conversationId", *conversation}});
  EXPECT_TRUE(selected.contains("ok") && selected["ok"].is_object() &&
              selected["ok"].value("active", json()) == versions[0].value("id", json()))
      << "the first version is not the active one: " << selected.dump();

  // The graph card of the workspace draws the indexed folder's nodes: the
  // scan that indexed the files wrote them into the graph in the same batch.
  ASSERT_TRUE(page.click(".app-rail .rail-manage"));
  const std::string show_graph = ".workspace-graph button[aria-controls=workspace-graph-region]";
  ASSERT_TRUE(wait_until([&] { return page.shows_text(show_graph, "Explore knowledge graph"); }))
      << "the workspaces tab has no graph card";
  ASSERT_TRUE(page.click(show_graph));
  const auto titled = [](const json& canvas, std::string_view label) {
    for (const json& title : canvas.value("titles", json::array())) {
      if (title == json(label)) return true;
    }
    return false;
  };
  json canvas;
  EXPECT_TRUE(wait_until([&] {
    canvas = graph_canvas();
    if (!canvas.is_object() || canvas.value("loading", true) || canvas.value("nodes", 0) == 0) return false;
    bool all = titled(canvas, kWorkspace);
    for (const NoteFile& note : kFiles) all = all && titled(canvas, note.name);
    return all;
  })) << "the graph did not draw the workspace and its files: "
      << canvas.dump();
  EXPECT_EQ(canvas.value("circles", 0), canvas.value("nodes", -1)) << canvas.dump();
  ASSERT_EQ(page.script("document.querySelector('.graph-view')?.scrollIntoView({ block: 'start' }); return true;"),
            json(true));
  test::save_window_picture(*g_shell, kMainWindow, "desktop-knowledge-graph.png", artifacts());
}

}  // namespace
}  // namespace tarvo::desktop

namespace {

std::filesystem::path root;

const bool kRegistered = tarvo::desktop::test::register_program_checks(
    __FILE__, {.before_start =
           [](const tarvo::testing::TempDir& home) {
             root = std::filesystem::weakly_canonical(home.path()) / "notes";
             std::filesystem::create_directories(root);
             for (const tarvo::desktop::NoteFile& note : tarvo::desktop::kFiles) {
               std::ofstream(root / note.name, std::ios::binary) << note.text;
             }
           },
       .before_tests =
           [](tarvo::desktop::test::StandInProgram& started) {
             tarvo::desktop::g_root = &root;
             tarvo::desktop::g_shell = started.program.shell.get();
             tarvo::desktop::g_backend = &started.backend;
           }});

}  // namespace
