// The small operations around a turn's browser calls, answer widgets, the
// uv note and the preview pages of a verification receipt.

#include "assistant/answer/ui_widgets.hpp"
#include "assistant/chat/browser/browser_call.hpp"
#include "assistant/chat/browser/browser_session.hpp"
#include "assistant/chat/executors/uv_install_note.hpp"
#include "documents/records/preview_pages.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tarvo::assistant {
namespace {

using browser::BrowserInstanceState;
using nlohmann::json;

// Without a turn browser the arguments pass through untouched, even with no provider. Once the
// turn has one, the provider must be a string: "auto" is replaced by the turn's browser, the same
// name passes, and another name is a conflict. Names are compared exactly, so "Edge" conflicts
// with edge. A turn that still needs a selection fails with browser_selection_required.
TEST(ResolveBrowserProvider, SettlesTheProviderFromTheTurnsBrowser) {
  struct Case {
    std::string arguments;
    std::optional<BrowserInstanceState> turn_browser;
    std::string expected;  // the resolved arguments, or the failure text
  };
  const Case cases[] = {
      {R"({"action":"observe","provider":"chrome"})", std::nullopt, R"({"action":"observe","provider":"chrome"})"},
      {R"({"action":"observe"})", std::nullopt, R"({"action":"observe"})"},
      {R"({"action":"observe","provider":"auto"})", BrowserInstanceState::Edge,
       R"({"action":"observe","provider":"edge"})"},
      {R"({"action":"observe","provider":"edge"})", BrowserInstanceState::Edge,
       R"({"action":"observe","provider":"edge"})"},
      {R"({"action":"click","provider":"auto","tab_id":"7"})", BrowserInstanceState::Chrome,
       R"({"action":"click","provider":"chrome","tab_id":"7"})"},
      {R"({"action":"observe","provider":"chrome"})", BrowserInstanceState::Edge, "browser_provider_conflict"},
      {R"({"action":"observe","provider":"Edge"})", BrowserInstanceState::Edge, "browser_provider_conflict"},
      {R"({"action":"observe"})", BrowserInstanceState::Chrome, "browser provider is required"},
      {R"({"action":"observe","provider":null})", BrowserInstanceState::Chrome, "browser provider is required"},
      {R"({"action":"observe","provider":1})", BrowserInstanceState::Edge, "browser provider is required"},
      {R"(["chrome"])", BrowserInstanceState::Edge, "browser provider is required"},
      {R"({"action":"observe","provider":"auto"})", BrowserInstanceState::SelectionRequired,
       "browser_selection_required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto resolved = resolve_browser_provider(json::parse(c.arguments), c.turn_browser);
    // The dump lists members in key order, so the expected texts must be written with sorted keys.
    EXPECT_EQ(resolved ? resolved->dump() : resolved.error(), c.expected);
  }
}

// There are two ways to count as unreachable: an empty instances array, accepted for the exact
// action list_tabs only, or one of three code strings, which the cases accept with other actions
// too, even an empty one. Codes must match as a whole, and an instance without tabs still counts
// as reachable.
TEST(IsEmptyTabListing, TellsWhenNoBrowserCanBeReached) {
  struct Case {
    std::string_view action;
    std::string result;
    bool unavailable;
  };
  const Case cases[] = {
      {"list_tabs", R"({"instances":[]})", true},
      {"list_tabs", R"({"instances":[{"id":"chrome-1","tabs":[]}]})", false},
      {"list_tabs", R"({"instances":{}})", false},
      {"list_tabs", R"({"tabs":[]})", false},
      {"observe", R"({"instances":[]})", false},
      {"List_tabs", R"({"instances":[]})", false},
      {"click", R"({"code":"extension_disconnected"})", true},
      {"observe", R"({"code":"browser_not_ready","error":"starting"})", true},
      {"", R"({"code":"browser_connection_required"})", true},
      {"observe", R"({"code":"browser_not_ready_yet"})", false},
      {"observe", R"({"code":7})", false},
      {"list_tabs", R"([])", false},
      {"list_tabs", R"("extension_disconnected")", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_empty_tab_listing(c.action, json::parse(c.result)), c.unavailable) << c.action << " " << c.result;
  }
}

TEST(UvInstalledNote, FollowsAnInstalledUvLine) {
  struct Case {
    std::vector<std::string> lines;
    bool noted;
  };
  // A line has to begin with "installed uv" in lower case; leading spaces or the same words
  // further along don't count. One such line among others is enough.
  const Case cases[] = {
      {{"downloading uv 0.4.18 x86_64-unknown-linux-gnu", "installed uv 0.4.18"}, true},
      {{"installed uv"}, true},
      {{"Installed uv 0.4.18"}, false},
      {{"installed u"}, false},
      {{"  installed uv"}, false},
      {{"everything is installed uv-wise"}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(uv_installed_note(c.lines), c.noted ? kUvInstalledNote : "") << ::testing::PrintToString(c.lines);
  }
  EXPECT_TRUE(kUvInstalledNote.starts_with("uv was installed to ~/.local/bin/uv."));
}

TEST(PageNumberFromFileName, ReadsTheNumberAfterPage) {
  struct Case {
    std::string path;
    std::optional<std::int64_t> number;
  };
  // What follows "page-" up to the last extension must be a whole number. One sign may precede the
  // digits, so page--4 gives -4, but page-+-1 gives none. Leading zeros are ignored, and twenty
  // nines overflow the 64-bit result and give none instead of a clipped value. A path ending in a
  // slash has no file name to read.
  const Case cases[] = {
      {"/qa/page-1.png", 1},      {"page-12.png", 12},       {"page-+3.png", 3},     {"page--4.png", -4},
      {"page-7", 7},              {"page-007.jpg", 7},       {"page-.png", {}},      {"page-+.png", {}},
      {"page-+-1.png", {}},       {"page-1a.png", {}},       {"Page-1.png", {}},     {"cover-1.png", {}},
      {"page-1.tar.png", {}},     {"/qa/page-1/", {}},       {"page-99999999999999999999.png", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(documents::page_number_from_file_name(c.path), c.number) << c.path;
  }
}

// Plays the widget store: records each spec and answers with `answer`.
struct RecordingWidgetStore {
  std::vector<json> stored{};
  tl::expected<json, std::string> answer = json{{"ui", {{"widget_id", 5}}}};

  // The returned function holds a pointer to this object, so the object must outlive it. `answer`
  // is read at each call, so a test can change it beforehand.
  UiWidgetStore store() {
    return [this](store::Connection&, std::int64_t, const json& spec) {
      stored.push_back(spec);
      return answer;
    };
  }
};

class TurnUiWidgetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own in-memory database. The recorder ignores the connection, but
    // store_turn_ui_widgets takes one.
    auto opened = store::open_store_at(":memory:");
    ASSERT_TRUE(opened) << opened.error().message();
    store_.emplace(std::move(*opened));
  }

  std::optional<store::Store> store_;
  RecordingWidgetStore widgets_;
};

TEST_F(TurnUiWidgetsTest, AVisualAlreadyRenderedInTheTurnIsNotStoredAgain) {
  const json visual = json::parse(R"({"title":"Switch","blocks":[{"type":"diagram","nodes":[{"id":"a","x":1}]}]})");
  // Differs from `visual` only in having 1.0 for 1. The json type's == treats these numbers as
  // equal, so the duplicate check has to be stricter than that to store this one.
  const json same_with_float = json::parse(R"({"title":"Switch","blocks":[{"type":"diagram","nodes":[{"id":"a","x":1.0}]}]})");
  // The first step's result_summary is a plain string, so the search must get past steps that hold
  // no ui spec.
  std::vector<json> steps = {
      {{"name", "read_file"}, {"result_summary", "text"}},
      {{"name", "render_ui"}, {"result_summary", {{"ui", {{"spec", visual}}}}}},
  };
  const auto repeated = store_turn_ui_widgets(store_->connection, 3, visual, steps, widgets_.store());
  ASSERT_TRUE(repeated) << repeated.error().detail();
  // Success with nothing inside means that no new step was made.
  EXPECT_FALSE(*repeated);
  EXPECT_EQ(steps.size(), 2u);
  EXPECT_TRUE(widgets_.stored.empty());

  const auto different = store_turn_ui_widgets(store_->connection, 3, same_with_float, steps, widgets_.store());
  ASSERT_TRUE(different) << different.error().detail();
  ASSERT_TRUE(*different);
  const json expected = {{"name", "render_ui"},
                         {"arguments", same_with_float},
                         {"result_summary", {{"ui", {{"widget_id", 5}}}}},
                         {"source", "structured_answer"}};
  EXPECT_EQ(**different, expected);
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[2], expected);
  ASSERT_EQ(widgets_.stored.size(), 1u);
  // The texts are compared because == on the values would not notice 1.0 turned into 1.
  EXPECT_EQ(widgets_.stored[0].dump(), same_with_float.dump());
}

// The store's text comes back unchanged as the BadJson message, and a step is added only after the
// store has succeeded.
TEST_F(TurnUiWidgetsTest, AStoreFailureFailsTheAnswerStepWithoutAStep) {
  std::vector<json> steps;
  widgets_.answer = tl::unexpected(std::string("blocks[0].nodes: too many nodes"));
  const auto failed = store_turn_ui_widgets(store_->connection, 3, json{{"title", "x"}}, steps, widgets_.store());
  ASSERT_FALSE(failed);
  ASSERT_TRUE(failed.error().is<ChatError::BadJson>());
  EXPECT_EQ(failed.error().get_if<ChatError::BadJson>()->message, "blocks[0].nodes: too many nodes");
  EXPECT_TRUE(steps.empty());
}

TEST(SpawnBrowserSessionStop, StopsTheConversationsSessionOnAThreadOfItsOwn) {
  auto store = store::open_store_at(":memory:");
  ASSERT_TRUE(store) << store.error().message();

  struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::string> owner_key;
    std::string method;
    json params;
    std::thread::id thread;
  };
  // Shared ownership keeps the record alive for the request on the other thread even if the test
  // gives up waiting.
  auto seen = std::make_shared<Seen>();
  const BrowserRequest request = [seen](std::string_view owner_key, std::string_view method, const json& params,
                                        const BrowserRequestCallback&) -> tl::expected<json, std::string> {
    {
      // All fields are written under one lock, so when the waiter sees owner_key set, the others
      // are there too.
      std::lock_guard lock(seen->mutex);
      seen->owner_key = std::string(owner_key);
      seen->method = std::string(method);
      seen->params = params;
      seen->thread = std::this_thread::get_id();
    }
    seen->changed.notify_all();
    return tl::unexpected(std::string("extension gone"));
  };
  spawn_browser_session_stop(*store, 12, request);

  std::unique_lock lock(seen->mutex);
  // The predicate covers a request that came before the wait began, and the ten seconds keep a
  // missing one from hanging the test.
  ASSERT_TRUE(seen->changed.wait_for(lock, std::chrono::seconds(10), [&] { return seen->owner_key.has_value(); }));
  EXPECT_EQ(*seen->owner_key, turn_session_owner_key(*store, 12).owner_key);
  EXPECT_EQ(seen->method, "browser.stop_session");
  EXPECT_EQ(seen->params, json::object());
  EXPECT_TRUE(seen->thread != std::this_thread::get_id()) << "the stop runs on its own thread";
}

}  // namespace
}  // namespace tarvo::assistant
