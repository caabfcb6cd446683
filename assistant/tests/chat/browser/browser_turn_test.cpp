// A chat turn whose model drives the browser: run_chat_turn against the
// stand-in backend, headless Chromium running the tests' extension through
// the host. The model's browser call reaches the extension, its answer goes
// back as the call's output, and the turn's end stops the session once.

#include "assistant/chat/turn_loop/run_chat_turn.hpp"

#include "assistant/tests/stream_stand_in.hpp"
#include "browser/bridge/browser_dispatch.hpp"
#include "browser/bridge/browser_executable.hpp"
#include "browser/host/tests/chromium_instance.hpp"
#include "common/config_env.hpp"
#include "memory/conversations/conversations.hpp"
#include "memory/conversations/messages.hpp"
#include "store/migrate.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/wait.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::event_answer;
using testing::function_call_outputs;
using testing::function_call_round;
using testing::sse_chunks;
using testing::structured_answer;
using testing::text_round;

// Used both for the conversation and for the turn, so the two agree.
constexpr std::string_view kModel = "tarvo-response";

// When a test body starts, the backend of the base class is up, the store is migrated and Chromium
// is already connected through the host.
class BrowserTurnTest : public testing::ModelStandInTest {
 protected:
  void SetUp() override {
    testing::ModelStandInTest::SetUp();
    // Without an installed Chromium this stops at once with a clear message, instead of running
    // into the long wait below.
    ASSERT_TRUE(browser::locate_browser_executable(browser::BrowserKind::chrome).has_value()) << "Chromium is installed";
    fs::create_directories(data_);
    auto opened = store::open_store_at(data_ / "tarvo.db");
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(store::migrate_store(*opened));
    store_.emplace(std::move(*opened));
    // Has to come before the wait below: listing endpoints in this process depends on the
    // directory, and Chromium is given the same one.
    common::ConfigEnv::instance().set("TARVO_BROWSER_RUNTIME_DIR", runtime_.string());
    chromium_.emplace(temp_ / "chromium", fs::path(TARVO_BROWSER_HOST), runtime_, temp_.path());
    // Asks for exactly one endpoint and for its browser field to be set, because a host can be
    // listed before a browser is known behind it. Gives up after 60 seconds.
    ASSERT_TRUE(tarvo::testing::wait_until(
        [] {
          const auto live = browser::list_live_endpoints();
          return live.size() == 1 && live.front().browser.has_value();
        },
        60s))
        << "Chromium starts the host for the extension";
  }
  void TearDown() override {
    // Ended by hand because members are destroyed after TearDown, when the runtime setting and the
    // base class's set-up would already be gone.
    chromium_.reset();
    common::ConfigEnv::instance().remove("TARVO_BROWSER_RUNTIME_DIR");
    testing::ModelStandInTest::TearDown();
  }

  // Parses what the turn sent to the model. Index 0 is the opening request and index 1 the one
  // that carries the outputs of the browser calls.
  std::vector<json> model_requests() {
    std::vector<json> bodies;
    for (const auto& request : backend().requests("POST", "/responses")) bodies.push_back(json::parse(request.body));
    return bodies;
  }

  // temp_ comes from the base class, so it exists before these initialisers run.
  const fs::path data_ = temp_ / "data";
  const fs::path runtime_ = temp_ / "runtime";
  // Set while the fixture is being constructed, hence before SetUp starts Chromium.
  tarvo::testing::ScopedEnv run_env_{"XDG_RUNTIME_DIR", (temp_ / "run").string()};
  std::optional<store::Store> store_;
  std::optional<browser::host::ChromiumInstance> chromium_;
};

TEST_F(BrowserTurnTest, TheModelsBrowserCallReachesChromiumAndTheTurnStopsItsSession) {
  auto conversation = memory::create_conversation(store_->connection, std::string(kModel), std::nullopt);
  ASSERT_TRUE(conversation) << conversation.error().message();
  // The turn below gets a conversation id and no text, so the user's message has to be stored
  // first.
  ASSERT_TRUE(memory::insert_chat_message(store_->connection, *conversation, memory::MessageRole::kUser,
                                          "Use the browser to list my open Chrome tabs.", std::nullopt, std::nullopt,
                                          std::nullopt));
  // The first round asks for two browser calls at once, one that can succeed and one whose ftp
  // address must be refused. The second round answers with text and so ends the turn.
  backend().queue_answer("POST", "/responses",
                         event_answer(sse_chunks(function_call_round(
                             "resp_1", {{"browser", {{"action", "list_tabs"}, {"provider", "auto"}}},
                                        {"browser", {{"action", "navigate"}, {"provider", "auto"}, {"tab_id", "1"}, {"url", "ftp://x"}}}}))));
  backend().queue_answer("POST", "/responses",
                         event_answer(sse_chunks(text_round("resp_2", structured_answer("One tab is open.")))));

  const ChatCancellation turn;
  const auto reply = run_chat_turn(*store_, *conversation, std::string(kModel), false, turn, [](json) {});
  ASSERT_TRUE(reply) << reply.error().detail();

  const auto bodies = model_requests();
  // One request for each queued answer; a third would mean that the turn went on after the text.
  ASSERT_EQ(bodies.size(), 2U);
  const auto outputs = function_call_outputs(bodies[1]);
  ASSERT_EQ(outputs.size(), 2U) << bodies[1].dump();
  // An output is either a plain string or a list of parts; from a list the text of its first part
  // is taken.
  const std::string listing = outputs[0]["output"].is_string() ? outputs[0]["output"].get<std::string>()
                                                               : outputs[0]["output"][0]["text"].get<std::string>();
  const json tabs = json::parse(listing);
  ASSERT_TRUE(tabs["tabs"].is_array()) << listing;
  ASSERT_FALSE(tabs["tabs"].empty()) << listing;
  // Taken from the live endpoint and not from the listing, so the check compares two separate
  // sources. A tab id has the form of the instance id, a slash and the rest.
  const std::string instance = browser::list_live_endpoints().front().instance_id;
  for (const auto& tab : tabs["tabs"]) {
    EXPECT_EQ(tab["browser_instance"], instance);
    EXPECT_TRUE(tab["id"].get<std::string>().starts_with(instance + "/")) << tab.dump();
  }
  // Outputs keep the order of the calls, so index 1 is the navigation. Its refusal goes back to
  // the model as an ordinary output and does not fail the turn.
  const std::string refused = outputs[1]["output"].dump();
  EXPECT_NE(refused.find("navigation URL must use http://, https://, or about:blank"), std::string::npos) << refused;

  // Asks the extension which methods have reached it. The question goes out under the key default,
  // yet the list includes the stop of the turn's session, so it is not limited to the session that
  // asks.
  auto seen = browser::browser_request(browser::SessionContext{"default"}, "browser.seen", json::object(),
                                       browser::never_cancelled);
  ASSERT_TRUE(seen.has_value()) << seen.error().message();
  const auto& methods = (*seen)["methods"];
  // Zero would mean that the turn left its session open, and two that the clean-up sent its stop
  // again.
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "browser.stop_session"), 1) << methods.dump();
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "tab.navigate"), 0) << "a refused address is never sent";
}

}  // namespace
}  // namespace tarvo::assistant
