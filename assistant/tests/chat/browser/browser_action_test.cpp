// The browser tool's executor: what it refuses before anything is sent, and
// what comes back from headless Chromium running the tests' extension.

#include "assistant/chat/browser/browser_action.hpp"

#include "browser/bridge/browser_dispatch.hpp"
#include "browser/bridge/browser_executable.hpp"
#include "browser/host/tests/chromium_instance.hpp"
#include "common/config_env.hpp"
#include "store/migrate.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using browser::BrowserInstanceState;
using nlohmann::json;
using namespace std::chrono_literals;

// Tests share a store with one workspace whose single root is root_, plus a browser runtime
// directory inside dir_. No browser runs unless a test calls start_chromium(), so the refusal test
// can also see how the bridge answers without one.
class BrowserAction : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir_ / "root");
    // canonical() fails on a missing path, so the directory is made first. The resolved path goes
    // into the roots table and into the upload paths, so both have one spelling even if the
    // temporary directory lies behind a symlink.
    root_ = fs::canonical(dir_ / "root");
    auto opened = store::open_store_at(":memory:");
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(store::migrate_store(*opened));
    store_.emplace(std::move(*opened));
    ASSERT_TRUE(connection().execute("INSERT INTO workspaces(id, name, created_at) VALUES (1, 'w', 0)"));
    ASSERT_TRUE(connection().execute("INSERT INTO roots(workspace_id, path, added_at) VALUES (1, ?1, 0)",
                                     root_.string()));
    // runtime_ is also handed to ChromiumInstance, so the bridge code and the started host look
    // for endpoints in the same directory.
    common::ConfigEnv::instance().reset_for_tests({{"TARVO_BROWSER_RUNTIME_DIR", runtime_.string()}});
  }
  void TearDown() override {
    // Chromium goes first, while the configuration and the directories it was started with still
    // exist.
    chromium_.reset();
    common::ConfigEnv::instance().reset_for_tests({});
  }
  store::Connection& connection() { return store_->connection; }
  // The cancellation is new for this call and is not triggered, so no outcome here comes from a
  // cancelled turn. An empty selection stands for a turn that has no browser choice.
  tl::expected<json, std::string> run(const json& arguments, std::optional<BrowserInstanceState> selection = {}) {
    const ChatCancellation turn;
    return run_browser_action(connection(), arguments, "chat-test-1", turn, selection);
  }
  // A file of `size` bytes in the root (its blocks are not written).
  std::string sized_file(const std::string& name, std::uintmax_t size) {
    const fs::path path = root_ / name;
    std::ofstream(path).close();
    // resize_file() works on an existing file, hence the empty one created and closed just before.
    fs::resize_file(path, size);
    return path.string();
  }
  // Returns once exactly one endpoint is live and its browser field is filled in. An endpoint
  // without that field does not end the wait; 60 s is the upper bound.
  void start_chromium() {
    ASSERT_TRUE(browser::locate_browser_executable(browser::BrowserKind::chrome).has_value()) << "Chromium is installed";
    chromium_.emplace(dir_ / "chromium", TARVO_BROWSER_HOST, runtime_, dir_.path());
    ASSERT_TRUE(tarvo::testing::wait_until(
        [&] {
          auto live = browser::list_live_endpoints();
          return live.size() == 1 && live.front().browser.has_value();
        },
        60s))
        << "Chromium starts the host for the extension";
  }

  // Declared first because the initialisers of runtime_env_ and runtime_ read it. Members are
  // destroyed in reverse order, so the directory also outlives the others.
  tarvo::testing::TempDir dir_;
  tarvo::testing::ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", (dir_ / "run").string()};
  fs::path runtime_ = dir_ / "runtime";
  fs::path root_;
  std::optional<store::Store> store_;
  std::optional<browser::host::ChromiumInstance> chromium_;
};

TEST_F(BrowserAction, RefusesBadCallsBeforeAnythingIsSent) {
  fs::create_directory(root_ / "folder");
  // The limit is inclusive: a file of kUploadFileLimit bytes passes, and one more byte is refused.
  // Both sizes are tried below.
  const std::string exact = sized_file("exact.bin", kUploadFileLimit);
  const std::string over = sized_file("over.bin", kUploadFileLimit + 1);
  const json upload = {{"action", "upload"}, {"provider", "auto"}, {"element_id", "e1"}};
  // Starts from a valid upload and replaces the file list, so a refusal can come from the files
  // alone. A braced list becomes a JSON array: {exact, 7} is a string followed by a number.
  auto with_files = [&](json files) {
    json call = upload;
    call["files"] = std::move(files);
    return call;
  };
  struct Case {
    const char* label;
    json arguments;
    std::optional<BrowserInstanceState> selection;
    std::string error;
  };
  // The call that is not an object lacks both provider and action and gets the provider error,
  // which shows that the provider is checked before the action. In the mixed file lists one good
  // path does not save the call.
  const std::vector<Case> cases = {
      {"capital provider", {{"action", "list_tabs"}, {"provider", "Chrome"}}, {}, "provider must be auto, chrome or edge"},
      {"no provider", {{"action", "list_tabs"}}, {}, "provider must be auto, chrome or edge"},
      {"not an object", json::array({"list_tabs"}), {}, "provider must be auto, chrome or edge"},
      {"no action", {{"provider", "auto"}}, {}, "action required"},
      {"another browser chosen", {{"action", "list_tabs"}, {"provider", "chrome"}}, BrowserInstanceState::Edge,
       "browser_provider_conflict"},
      {"a choice still to make", {{"action", "list_tabs"}, {"provider", "auto"}}, BrowserInstanceState::SelectionRequired,
       "browser_selection_required"},
      {"no files", upload, {}, "approved upload files required"},
      {"a number for a path", with_files({exact, 7}), {}, "file path must be a string"},
      {"a relative path", with_files({"exact.bin"}), {}, "path must be absolute (after `~` expansion). Got: exact.bin"},
      {"a folder", with_files({(root_ / "folder").string()}), {}, "upload files must be regular files smaller than 50 MB"},
      {"one byte over", with_files({exact, over}), {}, "upload files must be regular files smaller than 50 MB"},
  };
  for (const Case& c : cases) {
    auto result = run(c.arguments, c.selection);
    ASSERT_FALSE(result.has_value()) << c.label << ": " << result->dump();
    EXPECT_EQ(result.error(), c.error) << c.label;
  }
  // Kept out of the table because the message continues after this prefix, so the text cannot be
  // compared whole. The file is not created either: the refusal names the location, not the
  // absence.
  auto outside = run(with_files({(dir_ / "elsewhere.bin").string()}));
  ASSERT_FALSE(outside.has_value());
  EXPECT_TRUE(outside.error().starts_with("path outside authorized roots: ")) << outside.error();

  // The checks passed: the call reaches the bridge, which has no browser.
  auto sent = run(with_files({exact}));
  // A missing browser is reported as a value with a code, unlike the refusals above, which are
  // errors of the expected.
  ASSERT_TRUE(sent.has_value()) << sent.error();
  EXPECT_EQ((*sent)["code"], "browser_not_ready");
  EXPECT_EQ((*sent)["connection_required"], true);
}

TEST_F(BrowserAction, ChromiumAnswersThroughTheExecutor) {
  start_chromium();
  const std::string exact = sized_file("exact.bin", kUploadFileLimit);

  auto shot = run({{"action", "screenshot"}, {"provider", "auto"}, {"tab_id", "1"}});
  ASSERT_TRUE(shot.has_value()) << shot.error();
  EXPECT_EQ((*shot)["__inject_image_data_url"], true);
  EXPECT_EQ((*shot)["status"], "captured");
  EXPECT_EQ((*shot)["data_url"], "data:image/png;base64,iVBORw0KGgo=");

  // The "fail" member makes the extension answer with a failure carrying that text. The comparison
  // is exact, so neither the image marker nor the "captured" status may be added to a failed
  // capture.
  auto failed_shot = run({{"action", "screenshot"}, {"provider", "auto"}, {"fail", "no capture"}});
  ASSERT_TRUE(failed_shot.has_value()) << failed_shot.error();
  EXPECT_EQ(*failed_shot, (json{{"code", "test_failure"}, {"error", "no capture"}})) << "left as the extension said";

  // "auto" together with a chosen Chrome is no conflict, and the answer repeats the file list it
  // received.
  auto sent = run({{"action", "upload"}, {"provider", "auto"}, {"element_id", "e1"}, {"files", {exact}}},
                  BrowserInstanceState::Chrome);
  ASSERT_TRUE(sent.has_value()) << sent.error();
  EXPECT_EQ((*sent)["files"], json::array({exact})) << "the checked absolute paths are sent";

  // This refusal arrives as an error of the expected, whereas the extension's own failure above
  // arrived as a value.
  auto refused = run({{"action", "navigate"}, {"provider", "auto"}, {"url", "ftp://x"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "browser protocol error: navigation URL must use http://, https://, or about:blank");

  auto tabs = run({{"action", "list_tabs"}, {"provider", "auto"}});
  ASSERT_TRUE(tabs.has_value()) << tabs.error();
  // With no tabs the loop below would check nothing and still pass.
  ASSERT_FALSE((*tabs)["tabs"].empty());
  // Tab ids are prefixed with their instance and a slash, so an id from one browser instance
  // cannot be taken for a tab of another.
  const std::string instance = (*tabs)["instances"][0]["browser_instance"];
  for (const auto& tab : (*tabs)["tabs"]) {
    EXPECT_EQ(tab["browser_instance"], instance);
    EXPECT_TRUE(tab["id"].get<std::string>().starts_with(instance + "/"));
  }

  // Ending Chromium here lets the same test see the answer after the browser has gone. The reset
  // in TearDown then finds an empty optional and does nothing.
  chromium_.reset();
  auto gone = run({{"action", "hello"}, {"provider", "auto"}});
  ASSERT_TRUE(gone.has_value()) << gone.error();
  EXPECT_EQ((*gone)["code"], "browser_not_ready");
}

}  // namespace
}  // namespace tarvo::assistant
