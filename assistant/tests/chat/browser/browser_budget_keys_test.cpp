// What the browser budget treats as the same action and the same page: the
// normalised arguments, the budget key, and the observation digest.

#include "assistant/chat/browser/browser_budget_keys.hpp"

#include <gtest/gtest.h>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// Passive calls are left out of the cap on state-changing ones, so a name wrongly listed here
// would escape that cap.
TEST(BrowserBudgetKeys, PassiveActionsOnlyLook) {
  for (const char* action : {"ping", "wait", "hello", "observe", "list_tabs", "screenshot", "wait_for_load",
                             "download_status"}) {
    EXPECT_TRUE(is_passive_browser_action(action)) << action;
  }
  // The match is exact: the capitalised "Observe" and the empty text are not passive. A name that
  // is not recognised therefore falls on the stricter side.
  for (const char* action : {"click", "type", "navigate", "open_tab", "download", "Observe", ""}) {
    EXPECT_FALSE(is_passive_browser_action(action)) << action;
  }
}

TEST(BrowserBudgetKeys, NormalisedArgumentsDropEmptyTextsButKeepTypedOnes) {
  // One call holds the rules side by side. The empty browser_instance goes, while the empty text
  // and value stay, since typing nothing is a real argument. The id "  e7 " is trimmed to "e7",
  // and frame_id 0 is kept because zero is a value, not an absence.
  const json arguments = {
      {"action", "type"},
      {"browser_instance", ""},
      {"element_id", "  e7 "},
      {"text", ""},
      {"value", ""},
      {"frame_id", 0},
      {"locator", {{"role", " Button "}, {"name", " Save \n as "}, {"selector", ""}, {"exact", false}}}};
  // A named element makes the locator redundant.
  EXPECT_EQ(normalize_browser_budget_args(arguments),
            (json{{"action", "type"}, {"element_id", "e7"}, {"text", ""}, {"value", ""}, {"frame_id", 0}}));
  // Without the element id the locator has to identify the target, so it stays and is tidied. The
  // role is trimmed and lowercased (" Button " becomes "button"); the name keeps its case but has
  // its whitespace runs collapsed (" Save \n as " becomes "Save as"). The empty selector and the
  // false exact are dropped.
  json by_locator = arguments;
  by_locator.erase("element_id");
  EXPECT_EQ(normalize_browser_budget_args(by_locator), (json{{"action", "type"},
                                                             {"text", ""},
                                                             {"value", ""},
                                                             {"frame_id", 0},
                                                             {"locator", {{"role", "button"}, {"name", "Save as"}}}}));
  // A locator left with no members is removed whole, and so is an id made of spaces. What remains
  // is an empty object, not null.
  EXPECT_EQ(normalize_browser_budget_args(json{{"locator", {{"exact", false}}}, {"element_id", " "}}), json::object());
  // Arguments that are not an object come back as they are.
  EXPECT_EQ(normalize_browser_budget_args(json("observe")), json("observe"));
}

TEST(BrowserBudgetKeys, ValueDigestIsTheDigestOfCompactJson) {
  // The input serialises to [1,"a",null] with no spaces. The fixed text pins both the hash and the
  // serialisation, so a change to either, such as added whitespace, shows up here even when keys
  // still agree with one another.
  EXPECT_EQ(value_digest_hex(json::array({1, "a", nullptr})),
            "6f9c54658fdbc2f155e7105e0ad633c8c03e83b677a6b8a5dfb7541264b83622");
}

TEST(BrowserBudgetKeys, BudgetKeyNamesTheActionAndItsTarget) {
  const json base = {{"action", "click"}, {"provider", "chrome"}, {"browser_instance", "b1"},
                     {"tab_id", "t1"},    {"element_id", "e1"},    {"url", "https://a.example"}};
  // update() replaces members that exist and adds those that do not, working on a copy, so a case
  // spells out just its difference from base.
  auto with = [&](json changes) {
    json arguments = base;
    arguments.update(changes);
    return arguments;
  };
  // update() cannot remove a member, so the call without an instance is made by erasing it.
  json without_instance = base;
  without_instance.erase("browser_instance");
  struct Case {
    const char* label;
    json other;
    bool same;
  };
  // The first three variants must share base's key: url and timeout_ms are not part of a click's
  // key, the id is trimmed, and a locator beside an element id is dropped. The empty instance
  // differs here because base names "b1".
  const Case cases[] = {
      {"members outside the key", with({{"url", "https://b.example"}, {"timeout_ms", 500}}), true},
      {"element id with spaces", with({{"element_id", " e1 "}}), true},
      {"a locator beside the element", with({{"locator", {{"role", "BUTTON"}, {"exact", false}}}}), true},
      {"empty instance", with({{"browser_instance", ""}}), false},
      {"other action", with({{"action", "hover"}}), false},
      {"other provider", with({{"provider", "edge"}}), false},
      {"other instance", with({{"browser_instance", "b2"}}), false},
      {"other tab", with({{"tab_id", "t2"}}), false},
      {"other element", with({{"element_id", "e2"}}), false},
  };
  // One comparison covers both directions: keys that wrongly match and keys that wrongly differ
  // both fail under the case's label.
  for (const Case& c : cases) {
    EXPECT_EQ(browser_budget_key(c.other) == browser_budget_key(base), c.same) << c.label;
  }
  // The target is the tab, whatever is done in it.
  EXPECT_EQ(browser_target_digest(with({{"action", "observe"}, {"element_id", "e2"}})), browser_target_digest(base));
  // The counterpart of the check above: a digest that ignored the tab would pass that one and fail
  // here.
  EXPECT_NE(browser_target_digest(with({{"tab_id", "t2"}})), browser_target_digest(base));
  // An empty instance is no instance.
  EXPECT_EQ(browser_budget_key(with({{"browser_instance", ""}})), browser_budget_key(without_instance));
  EXPECT_EQ(browser_budget_key(with({{"locator", {{"role", "BUTTON"}, {"exact", false}}}})),
            browser_budget_key(with({{"locator", {{"role", " button"}}}})));
}

// Identical keys are what the budget counts as repeats. A member missing from an action's key
// would make different calls look like one action; a superfluous one would let a repeat pass as
// something new.
TEST(BrowserBudgetKeys, EachActionIsKeyedByWhatTellsItsCallsApart) {
  struct Case {
    const char* label;
    json one;
    json other;
    bool same;
  };
  const json tab = {{"provider", "chrome"}, {"tab_id", "native-1/4"}};
  // Puts provider and tab_id into the call. Cases that need a call without a tab, or a given
  // member order, build their JSON directly instead.
  auto call = [&](json members) {
    json arguments = tab;
    arguments.update(members);
    return arguments;
  };
  // Most pairs differ in one member that matters to that action, such as delta_y 200 against -200
  // or text_offset 0 against 4000. The pairs marked true show what is ignored: the tab of
  // open_tab, a text given to press, a null member and the order of members. A missing url on
  // open_tab counts as about:blank, so leaving it out does not make a second key.
  const Case cases[] = {
      {"open_tab without url is about:blank", call({{"action", "open_tab"}}),
       call({{"action", "open_tab"}, {"url", "about:blank"}}), true},
      {"open_tab ignores its tab", json{{"action", "open_tab"}, {"provider", "chrome"}, {"tab_id", "native-1/9"}},
       json{{"action", "open_tab"}, {"provider", "chrome"}}, true},
      {"two texts typed", call({{"action", "type"}, {"element_id", "e1"}, {"text", "alpha"}}),
       call({{"action", "type"}, {"element_id", "e1"}, {"text", "beta"}}), false},
      {"two addresses", call({{"action", "navigate"}, {"url", "https://a.example"}}),
       call({{"action", "navigate"}, {"url", "https://b.example"}}), false},
      {"two keys", call({{"action", "press"}, {"key", "Enter"}}), call({{"action", "press"}, {"key", "Tab"}}), false},
      {"two scrolls", call({{"action", "scroll"}, {"delta_y", 200}}), call({{"action", "scroll"}, {"delta_y", -200}}),
       false},
      {"two options", call({{"action", "select_option"}, {"element_id", "e2"}, {"value", "a"}}),
       call({{"action", "select_option"}, {"element_id", "e2"}, {"value", "b"}}), false},
      {"checked and unchecked", call({{"action", "check"}, {"element_id", "e2"}, {"checked", true}}),
       call({{"action", "check"}, {"element_id", "e2"}, {"checked", false}}), false},
      {"two drop targets", call({{"action", "drag"}, {"element_id", "e2"}, {"to_element_id", "e3"}}),
       call({{"action", "drag"}, {"element_id", "e2"}, {"to_element_id", "e4"}}), false},
      {"two uploads", call({{"action", "upload"}, {"element_id", "e2"}, {"files", {"/a"}}}),
       call({{"action", "upload"}, {"element_id", "e2"}, {"files", {"/b"}}}), false},
      {"dialog accepted or not", call({{"action", "dialog"}, {"accept", true}}),
       call({{"action", "dialog"}, {"accept", false}}), false},
      {"observe pages", call({{"action", "observe"}, {"text_offset", 0}}),
       call({{"action", "observe"}, {"text_offset", 4000}}), false},
      {"two downloads asked after", call({{"action", "download_status"}, {"download_id", 1}}),
       call({{"action", "download_status"}, {"download_id", 2}}), false},
      {"a member the action does not list", call({{"action", "press"}, {"key", "Enter"}, {"text", "x"}}),
       call({{"action", "press"}, {"key", "Enter"}}), true},
      {"null is absent", call({{"action", "click"}, {"element_id", "e1"}, {"frame_id", nullptr}}),
       call({{"action", "click"}, {"element_id", "e1"}}), true},
      {"member order", json{{"tab_id", "t"}, {"action", "click"}}, json{{"action", "click"}, {"tab_id", "t"}}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(browser_budget_key(c.one) == browser_budget_key(c.other), c.same) << c.label;
  }
}

// The budget uses this digest to decide whether a page changed. It must move with what the page
// shows and stay still for bookkeeping that differs between two looks at the same page.
TEST(BrowserBudgetKeys, ObservationDigestFollowsWhatThePageShows) {
  const json element = {{"role", "checkbox"}, {"name", "Agree"}, {"value", ""},  {"checked", false},
                        {"disabled", false},  {"rect", {1, 2, 3, 4}}, {"href", nullptr}};
  // There is no "tab", "text" or "data_url" here, so the cases that add one test presence against
  // absence.
  const json page = {{"ok", true}, {"ready_state", "complete"}, {"elements", json::array({element})},
                     {"observation_id", "o1"}};
  auto with = [&](json changes) {
    json other = page;
    other.update(changes);
    return other;
  };
  // Changes or adds one field of the single element and puts it back into an otherwise equal page.
  // update() replaces the whole elements list rather than merging it, so the old element is gone.
  auto with_element = [&](std::string field, json value) {
    json changed = element;
    changed[field] = std::move(value);
    return with({{"elements", json::array({changed})}});
  };
  struct Case {
    const char* label;
    json other;
    bool same;
  };
  // Ids and cursors may change freely, but position counts: a rect ending in 5 instead of 4 is
  // another page. In the last case the tab holds just an id, and the digest equals that of a page
  // with no tab at all.
  const Case cases[] = {
      {"another observation id and cursor", with({{"observation_id", "o2"}, {"cursor", "c"}}), true},
      {"an element member outside the digest", with_element("element_id", "e9"), true},
      {"checked", with_element("checked", true), false},
      {"value", with_element("value", "x"), false},
      {"name", with_element("name", "Disagree"), false},
      {"disabled", with_element("disabled", true), false},
      {"moved", with_element("rect", {1, 2, 3, 5}), false},
      {"href", with_element("href", "https://a.example"), false},
      {"role", with_element("role", "switch"), false},
      {"still loading", with({{"ready_state", "loading"}}), false},
      {"one more element", with({{"elements", json::array({element, element})}}), false},
      {"element text", with_element("text", "I agree"), false},
      {"page text", with({{"text", "Terms"}}), false},
      {"screenshot data", with({{"data_url", "data:image/png;base64,AA=="}}), false},
      {"tab address", with({{"tab", {{"url", "https://a.example"}}}}), false},
      {"tab title", with({{"tab", {{"title", "Terms"}}}}), false},
      {"a tab member outside the digest", with({{"tab", {{"id", "native-1/3"}}}}), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(browser_observation_digest(c.other) == browser_observation_digest(page), c.same) << c.label;
  }
  // Elements that are not a list count as none at all, not as an empty list.
  EXPECT_EQ(browser_observation_digest(json{{"elements", "x"}}), browser_observation_digest(json::object()));
  EXPECT_NE(browser_observation_digest(json{{"elements", json::array()}}), browser_observation_digest(json::object()));
}

// Both conditions have to hold along with the scheme: a URL that parses but names a user, or has a
// host that does not parse, is not plain.
TEST(BrowserBudgetKeys, PlainHttpsUrlsHaveAHostAndNoCredentials) {
  struct Case {
    const char* text;
    bool plain;
  };
  // The scheme is matched in either case, and a numeric host with a port is fine. A user name
  // alone or a password alone is enough to refuse. "https:example" passes because the parser
  // accepts the missing slashes and still finds the host "example".
  const Case cases[] = {
      {"https://example.org/a?b#c", true}, {"HTTPS://Example.org", true},  {"https://127.0.0.1:8443/", true},
      {"http://example.org", false},       {"https://user@example.org", false}, {"https://:secret@example.org", false},
      {"https:example", true},             {"example.org", false},       {"https://exa mple.org", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_plain_https_url(c.text), c.plain) << c.text;
}

}  // namespace
}  // namespace tarvo::assistant
