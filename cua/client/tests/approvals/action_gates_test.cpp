#include "cua/client/approvals/action_gates.hpp"

#include "tests/support/cua_scripted_host.hpp"

#include <gtest/gtest.h>

namespace tarvo::cua_client {
namespace {

using nlohmann::json;

AppInfo app(std::string id, std::optional<std::string> path, AppRisk risk = AppRisk::kNormal) {
  return AppInfo{.id = std::move(id), .display_name = "Text Editor", .path = std::move(path), .risk = risk};
}

struct HostedContext {
  std::stop_source stop;
  std::shared_ptr<testing::CuaHostRecord> record = std::make_shared<testing::CuaHostRecord>();
  CuaCallContext context = new_cua_call_context("memory:1", 1, "edit", stop.get_token(),
                                                testing::scripted_cua_host(record, stop.get_token()));
};

TEST(AppApproval, RefusesBeforeAskingAndAsksOncePerIdAndPath) {
  struct Case {
    const char* label;
    AppInfo info;
    std::string error;
  };
  const Case refused[] = {
      {"forbidden", app("x", "relative", AppRisk::kForbidden), "This application is forbidden for Computer Use"},
      {"relative path", app("x", "gedit"), "Native service did not resolve an absolute application path"},
      {"no path", app("x", std::nullopt), "Native service did not resolve an absolute application path"},
      {"a NUL inside", app("x", std::string("/usr/bin/ge\0dit", 15)),
       "Native service did not resolve an absolute application path"},
  };
  HostedContext hosted;
  for (const Case& c : refused) {
    EXPECT_EQ(approve_cua_app(hosted.context, c.info).error(), c.error) << c.label;
  }
  EXPECT_TRUE(hosted.record->approvals.empty()) << "nobody was asked";

  EXPECT_EQ(approve_cua_app(hosted.context, app("gedit", "/usr/bin/gedit", AppRisk::kElevated)).value(), "/usr/bin/gedit");
  EXPECT_EQ(approve_cua_app(hosted.context, app("gedit", "/usr/bin/gedit")).value(), "/usr/bin/gedit");
  EXPECT_EQ(hosted.record->approvals.size(), 1u) << "one approval per (id, path) and context";
  EXPECT_TRUE(approve_cua_app(hosted.context, app("org.gnome.gedit", "/usr/bin/gedit")));
  EXPECT_EQ(hosted.record->approvals.size(), 2u) << "the same path under another id asks again";

  HostedContext next_turn;
  next_turn.record->approve_answers = {false};
  EXPECT_EQ(approve_cua_app(next_turn.context, app("gedit", "/usr/bin/gedit")).error(),
            "User denied access to Text Editor");
  EXPECT_TRUE(approve_cua_app(next_turn.context, app("gedit", "/usr/bin/gedit"))) << "a denial is not remembered";
  EXPECT_EQ(next_turn.record->approvals.size(), 2u);

  HostedContext stopped;
  stopped.record->while_deciding = [&] { stopped.stop.request_stop(); };
  EXPECT_EQ(approve_cua_app(stopped.context, app("gedit", "/usr/bin/gedit")).error(), "Stopped");

  CuaCallContext hostless = new_cua_call_context("memory:1", 1, "edit", {});
  EXPECT_EQ(approve_cua_app(hostless, app("gedit", "/usr/bin/gedit")).error(),
            "Computer Use authorization host unavailable");
}

TEST(ActionConfirmation, OnlyDestructiveChordsAndActionsAsk) {
  struct Case {
    std::string_view method;
    json params;
    std::optional<std::string> reason;
  };
  const std::string modifier_delete = "modifier + delete can move items to trash or delete content";
  const std::string quit = "Super+Q quits the app and may discard unsaved work";
  const Case cases[] = {
      {"pressKey", {{"key", "ctrl+backspace"}}, modifier_delete},
      {"pressKey", {{"key", "ctrl+alt+delete"}}, modifier_delete},
      {"pressKey", {{"key", "ctrl+shift+Delete"}}, modifier_delete},
      {"pressKey", {{"key", "cmd+q"}}, quit},
      {"pressKey", {{"key", "ctrl+q"}}, std::nullopt},
      {"pressKey", {{"key", "super+q"}}, quit},
      {"pressKey", {{"key", "Super+Q"}}, quit},
      {"pressKey", {{"key", "super+BackSpace"}}, modifier_delete},
      {"pressKey", {{"key", "super+l"}}, action_confirmation_reason("pressKey", {{"key", "meta+l"}})},
      {"pressKey", {{"key", "cmd+l"}}, action_confirmation_reason("pressKey", {{"key", "meta+l"}})},
      {"pressKey", {{"key", "delete"}}, std::nullopt},
      {"pressKey", {{"key", "Return"}}, std::nullopt},
      {"pressKey", {{"key", "  "}}, std::nullopt},
      {"performSecondaryAction", {{"action", "DELETE"}}, "This action may delete content"},
      {"performSecondaryAction", {{"action", "remove item"}}, "This action may delete content"},
      {"performSecondaryAction", {{"action", "rename"}}, std::nullopt},
      {"performSecondaryAction", {{"action", 3}}, std::nullopt},
      {"typeText", {{"text", "ctrl+backspace"}}, std::nullopt},
      {"paste", {{"text", "delete"}}, std::nullopt},
      {"click", {{"key", "ctrl+delete"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(action_confirmation_reason(c.method, c.params), c.reason) << c.method << " " << c.params.dump();
  }
}

TEST(ActionConfirmation, AsksTheUserAfterTellingThePanel) {
  HostedContext hosted;
  hosted.record->confirm_answers = {true, false};
  const AppInfo editor = app("gedit", "/usr/bin/gedit");
  EXPECT_TRUE(confirm_cua_action(hosted.context, "pressKey", {{"key", "ctrl+backspace"}}, editor));
  EXPECT_EQ(confirm_cua_action(hosted.context, "pressKey", {{"key", "ctrl+backspace"}}, editor).error(),
            "User declined the action");
  EXPECT_TRUE(confirm_cua_action(hosted.context, "typeText", {{"text", "x"}}, editor));
  ASSERT_EQ(hosted.record->events.size(), 2u);
  EXPECT_EQ(hosted.record->events[0],
            CuaTaskEvent(CuaAwaitingConfirmation{"pressKey in Text Editor",
                                                 "modifier + delete can move items to trash or delete content"}));
  EXPECT_EQ(hosted.record->confirmations.size(), 2u);
}

TEST(ObservedApps, FollowTheMethodSentAndItsOutcome) {
  struct Case {
    std::string_view method;
    bool ok;
    bool observed_before;
    bool observed_after;
  };
  const Case cases[] = {
      {"presentApp", true, true, false},  {"getAppState", true, false, true}, {"getAppState", false, true, false},
      {"click", false, true, false},      {"click", true, true, true},         {"verifyIndexedState", false, true, true},
      {"typeText", false, true, false},
  };
  for (const Case& c : cases) {
    std::set<std::string> observed;
    if (c.observed_before) observed.insert("/usr/bin/gedit");
    update_observed_apps(observed, "/usr/bin/gedit", c.method, c.ok);
    EXPECT_EQ(observed.contains("/usr/bin/gedit"), c.observed_after) << c.method << " ok=" << c.ok;
  }
  EXPECT_FALSE(is_cua_input_method("presentApp"));
  EXPECT_TRUE(is_cua_input_method("executeLiteralUnit"));
}

}  // namespace
}  // namespace tarvo::cua_client
