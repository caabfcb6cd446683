// The small operations around a turn's browser calls, answer widgets, the
// uv note and the preview pages of a verification receipt.

#include "assistant/answer/ui_widgets.hpp"
#include "assistant/chat/browser/browser_call.hpp"
#include "assistant/chat/browser/browser_session.hpp"
#include "assistant/chat/executors/uv_install_note.hpp"
#include "documents/records/preview_pages.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tarvo::assistant {
namespace {

using browser::BrowserInstanceState;
using nlohmann::json;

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
    EXPECT_EQ(resolved ? resolved->dump() : resolved.error(), c.expected);
  }
}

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
  EXPECT_TRUE(kUvInstalledNote.starts_with("uv was installed to ~/.tarvo/tools/uv/bin/uv, Tarvo's own folder"));
}

class PreviewPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(qa_);
    std::filesystem::create_directory(qa_ / "inner");
    for (const char* name : {"page-1.png", "page-2.png", "page-3.PNG", "inner/page-2.png", "page-02.png"}) {
      std::ofstream(qa_ / name) << "png";
    }
    std::filesystem::create_symlink(qa_ / "page-2.png", qa_.parent_path() / "elsewhere.png");
    // Named like the fourth page, but beside the QA folder.
    std::ofstream(qa_.parent_path() / "page-4.png") << "png";
    std::filesystem::create_symlink(qa_.parent_path() / "page-4.png", qa_ / "page-4.png");
  }

  // The pages read in order until the first failure, and its text.
  std::pair<std::vector<std::string>, std::optional<std::string>> read(const json& entries) {
    std::vector<std::string> paths;
    std::optional<std::string> error;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      auto path = documents::next_preview_page_path(entries[i], qa_, i, error);
      if (!path) break;
      paths.push_back(*path);
    }
    return {paths, error};
  }

  std::string page(std::string_view name) const { return (qa_ / name).string(); }

  tarvo::testing::TempDir dir_;
  // Pages are compared after links are resolved, so the folder is named by
  // its resolved path too.
  std::filesystem::path qa_ = std::filesystem::canonical(dir_.path()) / "run";
};

TEST_F(PreviewPagesTest, AcceptsOnlyEachPositionsPageInsideTheQaFolder) {
  const auto [accepted, none] = read(json{page("page-1.png"), (qa_ / "inner" / ".." / "page-2.png").string()});
  EXPECT_EQ(accepted, (std::vector<std::string>{page("page-1.png"), page("page-2.png")}));
  EXPECT_FALSE(none);

  struct Case {
    std::string name;
    json entries;
    std::size_t accepted;
    std::string error;
  };
  const Case cases[] = {
      {"second page first", json{page("page-2.png")}, 0, "Invalid preview page"},
      {"a page out of order", json{page("page-1.png"), page("page-1.png")}, 1, "Invalid preview page"},
      {"capital extension", json{page("page-1.png"), page("page-2.png"), page("page-3.PNG")}, 2,
       "Invalid preview page"},
      {"page in a subfolder", json{page("page-1.png"), page("inner/page-2.png")}, 1, "Invalid preview page"},
      {"a link from outside to a page is that page", json{page("page-1.png"), (qa_.parent_path() / "elsewhere.png").string()}, 2,
       ""},
      {"leading zero still numbers the page", json{page("page-1.png"), page("page-02.png")}, 2, ""},
      {"missing file", json{page("page-1.png"), page("page-9.png")}, 1, "No such file or directory (os error 2)"},
      {"not a string", json{page("page-1.png"), 2}, 1, "Invalid preview path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [paths, error] = read(c.entries);
    EXPECT_EQ(paths.size(), c.accepted);
    EXPECT_EQ(error.value_or(""), c.error);
  }
}

TEST_F(PreviewPagesTest, ALinkInsideTheFolderToAnOutsideFileIsRefused) {
  std::optional<std::string> error;
  EXPECT_FALSE(documents::next_preview_page_path(page("page-4.png"), qa_, 3, error));
  EXPECT_EQ(error, "Invalid preview page");
}

TEST(PageNumberFromFileName, ReadsTheNumberAfterPage) {
  struct Case {
    std::string path;
    std::optional<std::int64_t> number;
  };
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
    auto opened = store::open_store_at(":memory:");
    ASSERT_TRUE(opened) << opened.error().message();
    store_.emplace(std::move(*opened));
  }

  std::optional<store::Store> store_;
  RecordingWidgetStore widgets_;
};

TEST_F(TurnUiWidgetsTest, AVisualAlreadyRenderedInTheTurnIsNotStoredAgain) {
  const json visual = json::parse(R"({"title":"Switch","blocks":[{"type":"diagram","nodes":[{"id":"a","x":1}]}]})");
  const json same_with_float = json::parse(R"({"title":"Switch","blocks":[{"type":"diagram","nodes":[{"id":"a","x":1.0}]}]})");
  std::vector<json> steps = {
      {{"name", "read_file"}, {"result_summary", "text"}},
      {{"name", "render_ui"}, {"result_summary", {{"ui", {{"spec", visual}}}}}},
  };
  const auto repeated = store_turn_ui_widgets(store_->connection, 3, visual, steps, widgets_.store());
  ASSERT_TRUE(repeated) << repeated.error().detail();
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
  EXPECT_EQ(widgets_.stored[0].dump(), same_with_float.dump());
}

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
  auto seen = std::make_shared<Seen>();
  const BrowserRequest request = [seen](std::string_view owner_key, std::string_view method, const json& params,
                                        const BrowserRequestCallback&) -> tl::expected<json, std::string> {
    {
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
  ASSERT_TRUE(seen->changed.wait_for(lock, std::chrono::seconds(10), [&] { return seen->owner_key.has_value(); }));
  EXPECT_EQ(*seen->owner_key, turn_session_owner_key(*store, 12).owner_key);
  EXPECT_EQ(seen->method, "browser.stop_session");
  EXPECT_EQ(seen->params, json::object());
  EXPECT_TRUE(seen->thread != std::this_thread::get_id()) << "the stop runs on its own thread";
}

}  // namespace
}  // namespace tarvo::assistant
