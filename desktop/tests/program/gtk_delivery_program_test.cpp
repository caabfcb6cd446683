// The delivery gate in the real program on its toolkit shell, against the
// stand-in backend over TLS: a turn whose deck lacks the pictures asked for shows its
// answer with the illustrations warning in front of it, the draft the gate
// turned away never on screen; a turn whose model gives the same rejected
// answer again and again ends after three with the gate's reason, and none
// of its drafts shows, alone or glued to another.
//
// One program runs per test process: main() starts it and runs its event
// loop on the first thread, and the test drives it from a second thread
// through the main window's views. The folder, which the system's folder
// dialog would pick, and the sign-in, which has its own check, go in through
// the page's bridge. Each scripted model round is made from the request it
// answers, so the page images it views are those the verification rendered.

#include "assistant/tests/scripted_rounds.hpp"
#include "desktop/startup/startup.hpp"
#include "desktop/tests/program/program_page.hpp"
#include "desktop/tests/program/program_test_support.hpp"
#include "desktop/tests/program/stand_in_backend_session.hpp"
#include "desktop/windows/windows.hpp"
#include "search/classification/index_model_config.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using search::kIndexingPurpose;
namespace rounds = assistant::testing;

constexpr auto kDeadline = 60s;
// Rendering the deck with LibreOffice takes part of it.
constexpr auto kTurnDeadline = 240s;

constexpr std::string_view kWorkspace = "Decks";
// the user asks for pictures, which the deck then lacks
constexpr std::string_view kQuestion = "Make a short illustrated deck about our quarter.";
constexpr std::string_view kDraft = "Here is a first draft of the quarter deck.";
constexpr std::string_view kFinal = "The quarter deck is ready for you.";
constexpr std::string_view kRepeated = "The deck is ready.";
constexpr std::string_view kIllustrationsWarning =
    "Requested illustrations are missing from this draft. The image requirement has not been completed.";
constexpr std::string_view kImageryNotice = "Presentation visual review:";
constexpr std::string_view kGateHead = "Tarvo stopped before delivering the document:";

constexpr std::string_view kComposer = ".chat-composer textarea[name=message]";
constexpr std::string_view kAnswerBubble = ".chat-msg-assistant";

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

// A one-slide deck of text only: a deck without the pictures it needs.
json text_only_deck() {
  const json text = {{"type", "text"}, {"x", 40}, {"y", 40}, {"width", 600}, {"height", 60}, {"text", "Quarter"}};
  return {{"title", "Quarter"}, {"slides", json::array({{{"elements", json::array({text})}}})}};
}

// What a request gives the model back: every call's output by call id, and
// whether a text of the host (a notice) holds `notice`.
struct Request {
  json body;

  json output(std::string_view call_id) const {
    for (const json& item : rounds::function_call_outputs(body)) {
      if (item.value("call_id", "") == call_id) return json::parse(item.value("output", ""), nullptr, false);
    }
    return json::object();
  }
  bool holds_notice(std::string_view notice) const {
    for (const json& item : body.value("input", json::array())) {
      if (item.is_object() && item.contains("content") && item["content"].is_string() &&
          item["content"].get<std::string>().find(notice) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
};

// The indexer asks the model to classify the deck it finds in the folder,
// at a moment of its own: its requests, unlike the chat's, are not streamed;
// they get the stand-in's own answer and take no scripted round.
bool asked_by_chat(const tarvo::testing::ReceivedRequest& received) {
  if (received.header("X-Tarvo-Purpose") == kIndexingPurpose) return false;
  const json body = json::parse(received.body, nullptr, false);
  return body.is_object() && body.value("stream", false);
}

std::vector<tarvo::testing::ReceivedRequest> chat_requests() {
  std::vector<tarvo::testing::ReceivedRequest> asked;
  for (auto& received : g_backend->requests("POST", "/responses")) {
    if (asked_by_chat(received)) asked.push_back(std::move(received));
  }
  return asked;
}

// One scripted model: `next` makes the round numbered `round` (from 1) from
// the request it answers; a step without calls answers with its text. A
// round past `round_count` fails as the backend would.
using Calls = std::vector<rounds::ScriptedCall>;
struct Step {
  Calls calls;
  std::string text;
};

void script_model(int round_count, std::function<Step(int round, const Request&)> next) {
  struct Model {
    std::function<Step(int, const Request&)> next;
    std::atomic<int> rounds{0};
  };
  auto model = std::make_shared<Model>();
  model->next = std::move(next);
  tarvo::testing::Answer answer;
  answer.from_request = [model, round_count](const tarvo::testing::ReceivedRequest& received) {
    if (!asked_by_chat(received)) return tarvo::testing::Answer{.standard = true};
    const int round = ++model->rounds;
    if (round > round_count) return tarvo::testing::Answer{.status = 500, .body = R"({"error":"no round left"})"};
    const Request request{json::parse(received.body, nullptr, false)};
    const Step step = model->next(round, request);
    const std::string id = "resp_" + std::to_string(round);
    if (!step.calls.empty()) return rounds::event_answer(rounds::sse_chunks(rounds::function_call_round(id, step.calls)));
    return rounds::event_answer(rounds::sse_chunks(rounds::text_round(id, rounds::structured_answer(step.text), 3)));
  };
  g_backend->set_answer("POST", "/responses", std::move(answer));
}

// The main window opened from the spotlight, with the welcome put aside and
// the stand-in's account signed in, and the workspace whose folder the
// decks are written to.
void open_workspace() {
  ASSERT_TRUE(test::wait_for_render(spotlight()));
  ASSERT_TRUE(test::put_welcome_aside(spotlight()));
  ASSERT_TRUE(test::sign_in_through_bridge(spotlight(), *g_backend));
  EXPECT_EQ(spotlight().invoke("open_main_window", json::object()), json({{"ok", nullptr}}));
  ASSERT_TRUE(wait_until([] { return g_shell->is_window_visible(kMainWindow).value_or(false); }));
  ASSERT_TRUE(wait_until([] { return main_page().holds(".app-rail"); })) << "the main window has no rail";
  const test::ProgramPage page = main_page();
  ASSERT_TRUE(test::create_workspace_in_panel(page, kWorkspace));
  const json added = page.invoke("add_root", {{"workspace", kWorkspace}, {"path", g_root->string()}});
  ASSERT_TRUE(added.contains("ok")) << added.dump();
  ASSERT_TRUE(page.click(test::rail_entry(kWorkspace)));
  ASSERT_TRUE(wait_until([&] { return page.holds(fmt::format("{}:not([disabled])", kComposer)); }))
      << "the chat screen shows no composer";
}

// From here on the page keeps every text an answer bubble shows, each once,
// in the order they first showed; the texts of the running turn included.
void record_answer_texts() {
  ASSERT_EQ(main_page().script(fmt::format(R"(
      const shown = [];
      window.__answerTexts = shown;
      const note = () => {{
        for (const bubble of document.querySelectorAll({})) {{
          const text = bubble.textContent;
          if (!shown.includes(text)) shown.push(text);
        }}
      }};
      new MutationObserver(note).observe(document.body, {{ subtree: true, childList: true, characterData: true }});
      note();
      return true;)",
                                           quoted(kAnswerBubble))),
            json(true));
}

std::vector<std::string> answer_texts() {
  const json texts = main_page().script("return window.__answerTexts ?? null;");
  std::vector<std::string> out;
  if (texts.is_array()) {
    for (const json& text : texts) out.push_back(text.get<std::string>());
  }
  return out;
}

void send_question() {
  const test::ProgramPage page = main_page();
  ASSERT_EQ(page.action(fmt::format("const field = one({}); type(field, {}); return field.value;", quoted(kComposer),
                                    quoted(kQuestion))),
            json(kQuestion));
  ASSERT_TRUE(wait_until([&] { return page.holds(".chat-send:not([disabled])"); })) << "the send button stays disabled";
  ASSERT_TRUE(page.click(".chat-send"));
}

// The answer bubbles once no turn runs any more and the stored conversation
// has taken the running turn's place.
json settled_screen() {
  return main_page().script(fmt::format(R"(
      const running = !!document.querySelector('#app-main .chat-loading') || !!document.querySelector('.chat-stop');
      return {{
        running,
        answers: [...document.querySelectorAll({})].map((bubble) => bubble.textContent),
        failures: [...document.querySelectorAll('.chat-msg-failure')].map((notice) => notice.textContent),
      }};)",
                                        quoted(kAnswerBubble)));
}

std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The stored messages of the one conversation, oldest first.
json stored_messages() {
  const json page = main_page().invoke("chat_list_conversations_page", {{"cursor", nullptr}, {"limit", 20}});
  if (!page.contains("ok") || !page["ok"].is_object()) return nullptr;
  const json items = page["ok"].value("items", json());
  if (!items.is_array() || items.size() != 1) return nullptr;
  const json messages =
      main_page().invoke("chat_get_messages_page", {{"conversationId", items[0]["id"]}, {"before", nullptr}, {"limit", 50}});
  return messages.contains("ok") ? messages["ok"].value("items", json()) : json();
}

TEST(DesktopDeliveryProgram, AnAnswerWithoutItsPicturesShowsWithTheWarningInFrontAndNoRejectedDraft) {
  ASSERT_NO_FATAL_FAILURE(open_workspace());
  const std::string deck = (*g_root / "quarter.pptx").string();
  auto viewed = std::make_shared<bool>(false);
  // Writes the deck, verifies it, views the pages the verification did not
  // attach, answers with a draft, and once the gate has turned it away for
  // its missing pictures, with the final answer.
  script_model(8, [deck, viewed](int round, const Request& request) -> Step {
    if (round == 1) return {{{"load_tools", {{"names", {"create_presentation", "verify_document"}}}}}, ""};
    if (round == 2) return {{{"create_presentation", {{"path", deck}, {"presentation", text_only_deck()}}}}, ""};
    if (round == 3) return {{{"verify_document", {{"path", deck}}}}, ""};
    if (!*viewed) {
      *viewed = true;
      Calls views;
      for (const json& page : request.output("call_resp_3_1").value("inspection_pages", json::array())) {
        views.push_back({"view_image", {{"path", page}}});
      }
      if (!views.empty()) return {views, ""};
    }
    return {{}, std::string(request.holds_notice(kImageryNotice) ? kFinal : kDraft)};
  });
  ASSERT_NO_FATAL_FAILURE(record_answer_texts());
  ASSERT_NO_FATAL_FAILURE(send_question());

  json screen;
  EXPECT_TRUE(wait_until(
      [&] {
        screen = settled_screen();
        return screen.is_object() && !screen.value("running", true) && !screen.value("answers", json()).empty();
      },
      kTurnDeadline))
      << "the turn did not settle: " << screen.dump();
  const auto asked = chat_requests();
  ASSERT_GE(asked.size(), 4u);
  const json loaded = Request{json::parse(asked[1].body, nullptr, false)}.output("call_resp_1_1");
  EXPECT_EQ(loaded.value("ok", json(true)), json(true)) << loaded.dump();
  const json verified = Request{json::parse(asked[3].body, nullptr, false)}.output("call_resp_3_1");
  EXPECT_EQ(verified.value("status", ""), "awaiting_visual_inspection") << verified.dump();
  if (screen.is_object() && screen["answers"].size() == 1) {
    const std::string shown = screen["answers"][0];
    EXPECT_EQ(occurrences(shown, kIllustrationsWarning), 1u) << shown;
    EXPECT_EQ(occurrences(shown, kFinal), 1u) << shown;
    EXPECT_LT(shown.find(kIllustrationsWarning), shown.find(kFinal)) << shown;
    EXPECT_TRUE(screen["failures"].empty()) << screen.dump();
  }
  // The model was asked again after its draft, and its draft was never
  // shown: not while the turn ran, not in the stored answer.
  bool draft_turned_away = false;
  for (const auto& received : asked) {
    draft_turned_away = draft_turned_away || Request{json::parse(received.body, nullptr, false)}.holds_notice(kImageryNotice);
  }
  EXPECT_TRUE(draft_turned_away) << "the gate never turned the draft away";
  for (const std::string& text : answer_texts()) {
    EXPECT_EQ(text.find(kDraft), std::string::npos) << "a rejected draft was shown: " << text;
    if (text.find(kFinal) != std::string::npos) {
      EXPECT_LT(text.find(kIllustrationsWarning), text.find(kFinal)) << "the answer showed without its warning: " << text;
    }
  }
  test::save_window_picture(*g_shell, kMainWindow, "desktop-delivery-warning.png", artifacts());
}

TEST(DesktopDeliveryProgram, AModelRepeatingARejectedAnswerEndsAfterThreeWithTheGatesReasonAndNoDraftShows) {
  ASSERT_NO_FATAL_FAILURE(open_workspace());
  const std::string deck = (*g_root / "quarter.pptx").string();
  // Writes the deck and then answers the same, however often it is turned
  // away; more rounds are scripted than the turn may take.
  script_model(8, [deck](int round, const Request&) -> Step {
    if (round == 1) return {{{"load_tools", {{"names", {"create_presentation"}}}}}, ""};
    if (round == 2) return {{{"create_presentation", {{"path", deck}, {"presentation", text_only_deck()}}}}, ""};
    return {{}, std::string(kRepeated)};
  });
  ASSERT_NO_FATAL_FAILURE(record_answer_texts());
  ASSERT_NO_FATAL_FAILURE(send_question());

  json screen;
  EXPECT_TRUE(wait_until(
      [&] {
        screen = settled_screen();
        return screen.is_object() && !screen.value("running", true) && screen.value("failures", json()).size() == 1;
      },
      kTurnDeadline))
      << "the turn did not end as failed: " << screen.dump();
  // The two rounds of calls and three answers, not the turn's whole budget.
  EXPECT_EQ(chat_requests().size(), 5u);
  for (const std::string& text : answer_texts()) {
    EXPECT_EQ(text.find(kRepeated), std::string::npos) << "a rejected draft was shown: " << text;
  }
  // The stored turn ends with the gate's reason and holds no draft.
  const json messages = stored_messages();
  ASSERT_TRUE(messages.is_array() && !messages.empty()) << messages.dump();
  const std::string stored = messages.back().value("content", "");
  EXPECT_NE(stored.find(kGateHead), std::string::npos) << stored;
  EXPECT_NE(stored.find("quarter.pptx"), std::string::npos) << stored;
  EXPECT_EQ(stored.find(kRepeated), std::string::npos) << stored;
  test::save_window_picture(*g_shell, kMainWindow, "desktop-delivery-rejected.png", artifacts());
}

}  // namespace
}  // namespace tarvo::desktop

namespace {

std::filesystem::path root;

const bool kRegistered = tarvo::desktop::test::register_program_checks(
    __FILE__, {.before_start =
           [](const tarvo::testing::TempDir& home) {
             root = std::filesystem::weakly_canonical(home.path()) / "decks";
             std::filesystem::create_directories(root);
           },
       .before_tests =
           [](tarvo::desktop::test::StandInProgram& started) {
             tarvo::desktop::g_root = &root;
             tarvo::desktop::g_shell = started.program.shell.get();
             tarvo::desktop::g_backend = &started.backend;
           }});

}  // namespace
