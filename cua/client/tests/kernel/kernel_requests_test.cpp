// Host requests handled against the service stand-in: the resolution and
// approval of every application request, the canonical path, the
// observation and confirmation gates, the records they leave, and a service
// that dies in the middle of a call.

#include "cua/client/kernel/kernel_requests.hpp"

#include "cua/client/tests/standin_fixture.hpp"
#include "tests/support/cua_scripted_host.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarvo::cua_client {
namespace {

using nlohmann::json;

using testing::kEditorPath;
constexpr const char* kEditor = kEditorPath;

// Each change replaces a whole top-level value; nested objects are not merged.
json editor_info(json changes = json::object()) {
  json info = testing::editor_info();
  for (const auto& [key, value] : changes.items()) info[key] = value;
  return info;
}

// The image and its size are what the screenshot event is later expected to carry.
json editor_state() {
  json state = testing::editor_state();
  state.update({{"screenshot_data_url", "data:image/png;base64,AAAA"}, {"width", 640}, {"height", 480}});
  return state;
}

// Gives each method one scripted reply. An override replaces the method's entire entry, which may
// also be an array of replies, as in the test of a dying service.
json standard_script(json methods = json::object()) {
  json all = {{"resolveApp", {{"result", editor_info()}}},
              {"getAppState", {{"result", editor_state()}}},
              {"listApps", {{"result", json::array({editor_info()})}}},
              {"click", {{"result", nullptr}}},
              {"pressKey", {{"result", nullptr}}}};
  for (const auto& [key, value] : methods.items()) all[key] = value;
  return json{{"methods", all}};
}

class KernelRequests : public ::testing::Test {
 protected:
  void SetUp() override { home_.script(standard_script()); }

  // Counts the calls that reached the service, so zero proves that a request was refused on the
  // client's side.
  std::size_t count(std::string_view method) const {
    const auto methods = home_.methods();
    return static_cast<std::size_t>(std::count(methods.begin(), methods.end(), method));
  }
  // Collects the records of one action in order and skips other events such as screenshots. A
  // completed action leaves two: one for its start and one for its end.
  std::vector<CuaAction> actions(std::string_view name) const {
    std::vector<CuaAction> found;
    for (const CuaTaskEvent& event : record_->events) {
      if (const auto* action = std::get_if<CuaAction>(&event); action != nullptr && action->action == name) {
        found.push_back(*action);
      }
    }
    return found;
  }

  // The order of these members matters: context_ is initialized from stop_ and record_, so both
  // must be declared before it. It is also built before SetUp writes the script.
  testing::StandinHome home_;
  std::stop_source stop_;
  std::shared_ptr<tarvo::testing::CuaHostRecord> record_ = std::make_shared<tarvo::testing::CuaHostRecord>();
  CuaCallContext context_ = new_cua_call_context("memory:9", 4, "save the file", stop_.get_token(),
                                                 tarvo::testing::scripted_cua_host(record_, stop_.get_token()));
};

TEST_F(KernelRequests, ListAppsIsForwardedWithoutEventsOrHost) {
  // With no host there is nobody to approve anything or to receive events, so success here shows
  // that listing needs neither.
  CuaCallContext hostless = new_cua_call_context("memory:9", 4, "list", {});
  const auto listed = handle_cua_kernel_request(hostless, "listApps", {{"app", "anything"}, {"limit", 3}});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, json::array({editor_info()}));
  ASSERT_EQ(home_.log().size(), 1u);
  // The parameters go through untouched, and "app" is not resolved although it names no real
  // application.
  EXPECT_EQ(home_.log()[0]["params"], (json{{"app", "anything"}, {"limit", 3}}));
  // The method name is checked before the parameters: the empty object is not reported as a
  // missing app. In the next request the app is a number, which counts as missing.
  EXPECT_EQ(handle_cua_kernel_request(hostless, "typeKeys", json::object()).error(), "Unsupported CUA method: typeKeys");
  EXPECT_EQ(handle_cua_kernel_request(hostless, "click", {{"app", 3}}).error(), "CUA request is missing app");
}

TEST_F(KernelRequests, ResolutionIsApprovedOnceAndMustNameTheCanonicalPath) {
  const auto resolved = handle_cua_kernel_request(context_, "resolveApp", {{"app", "Text Editor"}});
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ((*resolved)["pid"], nullptr);
  EXPECT_EQ((*resolved)["path"], kEditor);
  // One record for the start and one for the completion.
  EXPECT_EQ(actions("resolve_app").size(), 2u);
  EXPECT_EQ(actions("resolve_app")[1].phase, CuaActionPhase::completed);
  EXPECT_EQ(actions("resolve_app")[1].description, "resolveApp · Text Editor");

  // The display name still resolves to the editor, but a request that observes or acts must carry
  // the resolved path itself. The refusal comes before the service is asked for any state.
  EXPECT_EQ(handle_cua_kernel_request(context_, "getAppState", {{"app", "Text Editor"}}).error(),
            "Use the canonical app path returned by cua.getApp");
  EXPECT_EQ(count("getAppState"), 0u);
  EXPECT_EQ(record_->approvals.size(), 1u) << "a second request of the same app asks nothing";

  const auto observed = handle_cua_kernel_request(context_, "getAppState", {{"app", kEditor}});
  ASSERT_TRUE(observed) << observed.error();
  // This entry is what later lets input through for the app in the same turn.
  EXPECT_TRUE(context_.observed_apps.contains(kEditor));
  ASSERT_FALSE(record_->events.empty());
  EXPECT_EQ(record_->events.back(), CuaTaskEvent(CuaScreenshot{"data:image/png;base64,AAAA", 640, 480}));
  EXPECT_EQ(home_.log().back()["params"], (json{{"app", kEditor}}));
  // The conversation is named by the namespace and the id joined with a colon, here "memory:9" and
  // 4.
  EXPECT_EQ(context_.service->turn_metadata["conversation"], "memory:9:4");
}

TEST_F(KernelRequests, ResolutionRepliesThatAreNotAppsOrAreForbiddenAreRefused) {
  struct Case {
    const char* label;
    json info;
    std::string error;
  };
  // Removing the field tests a reply that lacks a risk, as opposed to one whose risk is refused.
  json without_risk = editor_info();
  without_risk.erase("risk");
  const Case cases[] = {
      {"no risk", without_risk, "Invalid native app identity: missing field `risk`"},
      {"forbidden", editor_info({{"risk", "forbidden"}}), "This application is forbidden for Computer Use"},
      {"relative path", editor_info({{"path", "gedit"}}), "Native service did not resolve an absolute application path"},
  };
  // Each case gets its own context, so no resolution or approval from one case can carry over to
  // the next. The request uses the right path throughout, which leaves the reply as the cause of
  // each refusal. For "gedit" the error is about the absolute path, so that check comes before the
  // comparison with the requested path.
  for (const Case& c : cases) {
    home_.script(standard_script({{"resolveApp", {{"result", c.info}}}}));
    CuaCallContext context = new_cua_call_context("memory:9", 4, "x", stop_.get_token(),
                                                  tarvo::testing::scripted_cua_host(record_, stop_.get_token()));
    EXPECT_EQ(handle_cua_kernel_request(context, "getAppState", {{"app", kEditor}}).error(), c.error) << c.label;
  }
  EXPECT_TRUE(record_->approvals.empty()) << "nobody is asked about a refused application";
}

TEST_F(KernelRequests, InputNeedsAnObservationOfThisTurnAndRiskyChordsAConfirmation) {
  EXPECT_EQ(handle_cua_kernel_request(context_, "click", {{"app", kEditor}, {"elementIndex", 3}}).error(),
            "Observe this app in the current turn before acting; previous-turn element IDs and coordinates are stale");
  // A click refused for want of an observation leaves no trace: no action record, no service call
  // and no activity in the ledger.
  EXPECT_TRUE(actions("click").empty());
  EXPECT_EQ(count("click"), 0u);
  EXPECT_FALSE(context_.ledger.activity);

  // The form of the expectation is judged although the app has not been observed yet. "text" is
  // not among the accepted keys, so the request ends without an action record.
  EXPECT_EQ(handle_cua_kernel_request(context_, "expectAppState",
                                      {{"app", kEditor}, {"selector", {{"name", "Save"}}}, {"expected", {{"text", "x"}}}})
                .error(),
            "expect requires exact name/value strings or enabled boolean");
  EXPECT_TRUE(actions("expectAppState").empty());

  // This observation is what makes the same click, refused above, acceptable.
  ASSERT_TRUE(handle_cua_kernel_request(context_, "getAppState", {{"app", kEditor}}));
  ASSERT_TRUE(handle_cua_kernel_request(context_, "click", {{"app", kEditor}, {"elementIndex", 3}}));
  EXPECT_EQ(count("click"), 1u);
  ASSERT_EQ(actions("click").size(), 2u);
  EXPECT_EQ(actions("click")[1].phase, CuaActionPhase::completed);
  EXPECT_TRUE(context_.ledger.stale_apps.contains(kEditor)) << "input leaves the app stale until observed";
  EXPECT_TRUE(context_.observed_apps.contains(kEditor)) << "a verified click keeps the observation";

  // The answer is set after the click, which needed no confirmation; the single entry in
  // confirmations below confirms that.
  record_->confirm_answers = {false};
  EXPECT_EQ(handle_cua_kernel_request(context_, "pressKey", {{"app", kEditor}, {"key", "ctrl+backspace"}}).error(),
            "User declined the action");
  // The app was observed, so the declined confirmation alone keeps the key press from the service.
  EXPECT_EQ(count("pressKey"), 0u);
  EXPECT_EQ(record_->confirmations,
            std::vector<std::string>{"pressKey: modifier + delete can move items to trash or delete content"});

  const auto passed = handle_cua_kernel_request(
      context_, "expectAppState", {{"app", kEditor}, {"selector", {{"name", "Save"}}}, {"expected", {{"enabled", true}}}});
  ASSERT_TRUE(passed) << passed.error();
  EXPECT_EQ((*passed)["verification"]["status"], "passed");
  // The check does not rely on the earlier observation: it requests the state anew with diffs
  // disabled. That fresh look also clears the stale mark left by the click.
  EXPECT_EQ(home_.log().back(), (json{{"method", "getAppState"}, {"params", {{"app", kEditor}, {"disableDiff", true}}}}));
  EXPECT_TRUE(context_.ledger.stale_apps.empty());
}

TEST_F(KernelRequests, AServiceThatDiesMidCallIsReplacedAndTouchedAppsAreStale) {
  // The first click makes the service exit with code 3 instead of answering.
  home_.script(standard_script({{"click", json::array({{{"exit", 3}}, {{"result", nullptr}}})}}));
  ASSERT_TRUE(handle_cua_kernel_request(context_, "getAppState", {{"app", kEditor}}));
  // Read before the click, because the replacement service will report a pid of its own.
  const int first_pid = home_.seen()["pid"];
  const auto clicked = handle_cua_kernel_request(context_, "click", {{"app", kEditor}, {"elementIndex", 3}});
  ASSERT_FALSE(clicked);
  // Losing the service drops everything learned through it, so the app needs a new observation
  // before more input. The click may or may not have taken effect, hence "outcome_unknown" in the
  // ledger while the action itself is recorded as failed.
  EXPECT_EQ(context_.service, nullptr);
  EXPECT_TRUE(context_.observed_apps.empty());
  EXPECT_TRUE(context_.ledger.stale_apps.contains(kEditor));
  EXPECT_EQ(actions("click").back().phase, CuaActionPhase::failed);
  EXPECT_EQ(context_.ledger.events.back()["status"], "outcome_unknown");

  ASSERT_TRUE(handle_cua_kernel_request(context_, "getAppState", {{"app", kEditor}}));
  EXPECT_NE(home_.seen()["pid"], first_pid) << "the next call started another service";
  // The new observation shows the app as it is now, whatever the lost click did.
  EXPECT_TRUE(context_.ledger.stale_apps.empty());
}

TEST_F(KernelRequests, AStopDuringTheUsersDecisionWins) {
  // The stop arrives while the approval question is open. Context and host share the token of
  // stop_, and the request must check it again after the answer, or an approval would still let
  // the call through.
  record_->while_deciding = [this] { stop_.request_stop(); };
  EXPECT_EQ(handle_cua_kernel_request(context_, "getAppState", {{"app", kEditor}}).error(), "Stopped");
  EXPECT_EQ(count("getAppState"), 0u);
}

}  // namespace
}  // namespace tarvo::cua_client
