// Quitting from the tray in the real program on its toolkit shell, against
// the stand-in backend over TLS: an answer that a chat turn asked from the
// spotlight has written is in the store after the tray's Quit has ended the
// program's event loop, and the loop ends soon after the click.
//
// One program runs per test process: main() starts it and runs its event
// loop on the first thread, and the test drives it from a second thread. The
// test's own end comes after the loop's: it reads the store once the
// program's windows, tray and loop are gone.

#include "assistant/tests/scripted_rounds.hpp"
#include "desktop/startup/startup.hpp"
#include "desktop/tests/program/program_page.hpp"
#include "desktop/tests/program/program_test_support.hpp"
#include "desktop/tests/program/stand_in_backend_session.hpp"
#include "desktop/windows/tray_menu.hpp"
#include "desktop/windows/windows.hpp"
#include "store/connection.hpp"
#include "tests/support/fake_backend.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace tarvo::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr auto kDeadline = 60s;
constexpr std::string_view kQuestion = "Which month was the busiest?";
constexpr std::string_view kProse = "March was the busiest month.";

platform::GtkShell* g_shell = nullptr;
testing::FakeBackend* g_backend = nullptr;
const fs::path* g_home = nullptr;

// The stored assistant messages' texts, read through a connection of the
// test's own.
std::vector<std::string> stored_answers() {
  std::vector<std::string> answers;
  auto store = store::open_store_at(*g_home / "data" / "tarvo" / "tarvo.db");
  if (!store) return answers;
  auto select = store->connection.prepare("SELECT content FROM messages WHERE role='assistant' ORDER BY id");
  if (!select) return answers;
  while (select->step().value_or(false)) answers.push_back(select->column_text(0).value_or(""));
  return answers;
}

// What the stand-in was asked, and what the spotlight's turn shows: said
// when the answer does not arrive, so that a failure tells where it stopped.
std::string turn_evidence(const test::ProgramPage& spotlight) {
  std::string evidence = "requests:";
  for (const auto& request : g_backend->all_requests()) {
    evidence += fmt::format(" {} {}", request.method, request.route);
    if (request.signature_rejection) evidence += fmt::format(" (signature refused: {})", *request.signature_rejection);
  }
  const json shown = spotlight.script(
      "const turn = document.querySelector('.spot-turn'); return turn ? turn.innerText : '(no turn)';");
  return evidence + "; the turn shows: " + shown.dump();
}

TEST(DesktopQuitProgram, AnAnswerWrittenBeforeTheTraysQuitIsInTheStoreAfterIt) {
  const test::ProgramPage spotlight(*g_shell, std::string(kSpotlightWindow));
  ASSERT_TRUE(test::wait_for_render(spotlight));
  ASSERT_TRUE(test::put_welcome_aside(spotlight));
  ASSERT_TRUE(test::sign_in_through_bridge(spotlight, *g_backend));

  g_backend->queue_answer("POST", "/responses",
                          assistant::testing::event_answer(assistant::testing::sse_chunks(
                              assistant::testing::text_round("resp_1", assistant::testing::structured_answer(kProse), 3))));
  ASSERT_EQ(spotlight.action(fmt::format("const field = one('input[name=\"spotlight-query\"]'); type(field, {});"
                                         "return field.value;",
                                         json(kQuestion).dump())),
            json(kQuestion));
  ASSERT_TRUE(test::wait_until([&] { return spotlight.holds(".spot-send:not([disabled])"); }, kDeadline));
  ASSERT_TRUE(spotlight.click(".spot-send"));
  ASSERT_TRUE(test::wait_until([&] { return spotlight.shows_text(".spot-turn .chat-answer", kProse); }, kDeadline))
      << "the spotlight never showed the answer; " << turn_evidence(spotlight);
  // The turn is over once its stop button has gone: its answer is written.
  ASSERT_TRUE(test::wait_until([&] { return !spotlight.holds(".spot-stop"); }, kDeadline));

  const auto clicked = Clock::now();
  handle_tray_menu_event(*g_shell, kTrayQuitItem);
  ASSERT_TRUE(test::wait_until([] { return !g_shell->post([] {}).has_value(); }, kDeadline))
      << "the event loop went on after Quit";
  const auto ended = Clock::now();
  std::printf("tray quit: the event loop ended %lld ms after the click\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(ended - clicked).count()));

  const auto answers = stored_answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_NE(answers[0].find(kProse), std::string::npos) << answers[0];
}

}  // namespace
}  // namespace tarvo::desktop

namespace {

const bool kRegistered = tarvo::desktop::test::register_program_checks(
    __FILE__, {.before_tests = [](tarvo::desktop::test::StandInProgram& started) {
        static const std::filesystem::path home = started.home.path();
        tarvo::desktop::g_home = &home;
        tarvo::desktop::g_shell = started.program.shell.get();
        tarvo::desktop::g_backend = &started.backend;
      }});

}  // namespace
