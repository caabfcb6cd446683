// The browser action budget of one turn, driven through a stand-in browser
// that records which calls really ran: repeats on an unchanged page, pages
// that do not change, the overall caps, observations while paused, what
// counts as confirmed, and provider agreement with the turn's browser.

#include "assistant/chat/browser/browser_budget.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// Plays the browser: every tab shows one button whose label the test can
// change; observe and screenshot answer with the page, other actions with ok.
struct StandInBrowser {
  // Keyed by tab id. Looking up a tab that has no label yet inserts an empty one, so a tab the
  // test did not set up still shows a stable page.
  std::map<std::string, std::string> labels;
  // Calls in the order they arrived. Its size is how the tests tell a call that ran from one the
  // budget refused.
  std::vector<json> ran;
  // When set, the next answers are this instead of the page.
  std::optional<tl::expected<json, std::string>> answer;
  // Merged over the page last, so a test can add members such as "truncated" to observations.
  json observation_extras = json::object();

  // The runner holds a pointer to this object, which must outlive it. send() makes a new runner
  // for each call and does not keep it.
  BrowserActionRunner runner() {
    return [this](const json& arguments) -> tl::expected<json, std::string> {
      // Recorded before the answer is chosen, so a call that ends in a failure still counts as
      // having reached the browser.
      ran.push_back(arguments);
      if (answer) return *answer;
      const std::string action = arguments.value("action", "");
      if (action != "observe" && action != "screenshot") return json{{"ok", true}};
      const std::string tab = arguments.value("tab_id", "");
      json page = {{"ok", true},
                   {"observation_id", ran.size()},  // differs on every call, like the real one
                   {"ready_state", "complete"},
                   {"elements", json::array({{{"role", "button"}, {"name", labels[tab]}, {"element_id", "e1"}}})}};
      page.update(observation_extras);
      return page;
    };
  }
};

// extra is applied last and can override the defaults, which is how the provider cases replace
// "auto".
json call(std::string action, std::string tab = "t1", json extra = json::object()) {
  json arguments = {{"action", std::move(action)}, {"provider", "auto"}, {"tab_id", std::move(tab)}};
  arguments.update(extra);
  return arguments;
}

// Stays on tab t1, so clicks differ by element alone. A new element id makes a new action that is
// not counted as a repeat.
json click(std::string element = "e1") { return call("click", "t1", {{"element_id", std::move(element)}}); }

struct BudgetTest : ::testing::Test {
  StandInBrowser browser;
  BrowserActionBudget budget = new_browser_action_budget();

  // The budget is passed by reference and carries its counts from call to call. A pause comes back
  // as a value holding a notice; a provider problem comes back as an error.
  tl::expected<json, std::string> send(const json& arguments,
                                       std::optional<browser::BrowserInstanceState> choice = std::nullopt) {
    return run_budgeted_browser_call(arguments, choice, budget, browser.runner());
  }

  // Sends the call and reports whether it reached the browser.
  bool runs(const json& arguments) {
    const auto before = browser.ran.size();
    // The outcome is dropped on purpose: a call that ran and failed is still a call that ran.
    send(arguments);
    return browser.ran.size() == before + 1;
  }

  // Sends the call, which must be refused, and returns the refusal's code.
  std::string refusal_code(const json& arguments) {
    const auto before = browser.ran.size();
    const auto outcome = send(arguments);
    EXPECT_EQ(browser.ran.size(), before) << "a refused call reached the browser: " << arguments;
    // An error or a plain value yields a text that matches no expected code, so the caller's
    // comparison fails readably instead of the lookup throwing.
    if (!outcome || !outcome->is_object()) return "<not a notice>";
    // The notice has to say that nothing happened on the page, which the unchanged call count
    // above confirms.
    EXPECT_EQ(outcome->value("effect_state", ""), "none");
    return outcome->value("code", "<no code>");
  }
};

TEST_F(BudgetTest, FourthIdenticalClickOnAnUnchangedPageIsRefused) {
  // No observation comes between the clicks, so nothing tells the budget that the page has
  // changed.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(runs(click())) << "click " << i + 1;

  const auto notice = send(click());
  ASSERT_TRUE(notice.has_value());
  // The whole notice is compared. attempted stays at 3 because the refused fourth click is not
  // counted, and with three acknowledged the unconfirmed count is 3 - 3 = 0.
  EXPECT_EQ(*notice, (json{{"error", kBrowserPauseError},
                           {"code", "browser_repeated_action"},
                           {"effect_state", "none"},
                           {"retryable", false},
                           {"requires_user_continuation", true},
                           {"browser_budget",
                            {{"attempted", 3}, {"acknowledged", 3}, {"unconfirmed_attempts", 0},
                             {"mutating_attempted", 3}}}}));
  EXPECT_EQ(browser.ran.size(), 3u);
  // The pause holds for the rest of the turn, for other actions as well.
  EXPECT_EQ(refusal_code(click("e2")), "browser_repeated_action");
}

// Seeing a change is not enough to restart the count: the observation must also cover the complete
// page. A partial view could differ from the last one merely because it shows another portion.
TEST_F(BudgetTest, ObservationBetweenClicksRestartsTheCountOnlyWhenTheWholePageChanged) {
  struct Case {
    const char* label;
    bool page_changes;
    json observation_extras;
    bool fourth_click_runs;
  };
  const Case cases[] = {
      {"complete observation of a changed page", true, json::object(), true},
      {"complete observation of the same page", false, json::object(), false},
      {"truncated observation", true, {{"truncated", true}}, false},
      {"partial coverage", true, {{"coverage", "partial"}}, false},
      {"delta observation", true, {{"mode", "delta"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    browser = StandInBrowser{};
    budget = new_browser_action_budget();
    browser.labels["t1"] = "Add";
    // Gives the budget a first digest of the page, with the label "Add", to compare the later
    // observation with.
    ASSERT_TRUE(runs(call("observe")));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(runs(click()));
    if (c.page_changes) browser.labels["t1"] = "Added";
    // Set after the first observation and the clicks, so that the first look is complete and only
    // the second is truncated, partial or a delta.
    browser.observation_extras = c.observation_extras;
    ASSERT_TRUE(runs(call("observe")));
    // With a complete view of "Added" the count starts over and this click runs. In the incomplete
    // cases the label has changed just the same, yet the click is refused as the fourth.
    EXPECT_EQ(runs(click()), c.fourth_click_runs);
  }
}

TEST_F(BudgetTest, RepeatsAreCountedPerActionAndTab) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(runs(click()));
  // Both calls must come before a fourth click on e1: that click would pause the budget and they
  // would be refused for another reason.
  EXPECT_TRUE(runs(call("click", "t2", {{"element_id", "e1"}})));
  EXPECT_TRUE(runs(call("type", "t1", {{"element_id", "e1"}, {"text", "x"}})));
}

// Observations have a longer allowance than clicks: eight with the same result run and the ninth
// is refused. A repeated failure counts like an unchanged page, since neither brings anything new.
TEST_F(BudgetTest, NinthIdenticalObservationIsRefusedAndNothingRunsAfterIt) {
  struct Case {
    const char* label;
    std::optional<tl::expected<json, std::string>> answer;  // none: the page
  };
  const Case cases[] = {
      {"unchanged page", std::nullopt},
      {"failing observations", tl::unexpected(std::string("tab not found"))},
      {"refused observations", json{{"ok", false}, {"error", "detached"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    browser = StandInBrowser{};
    browser.answer = c.answer;
    budget = new_browser_action_budget();
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(runs(call("observe"))) << "observation " << i + 1;
    EXPECT_EQ(refusal_code(call("observe")), "browser_no_progress");
    // Unlike the other pauses, no observation is let through afterwards.
    EXPECT_EQ(refusal_code(call("screenshot")), "browser_no_progress");
    EXPECT_EQ(refusal_code(click()), "browser_no_progress");
  }
}

TEST_F(BudgetTest, AChangedObservationStartsANewStreak) {
  // Seven looks at the old page and eight at the new one make 15 in a row. Had the streak carried
  // on over the change, the second look at the new page would already have been the ninth and been
  // refused.
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(runs(call("observe")));
  browser.labels["t1"] = "changed";
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(runs(call("observe"))) << "observation " << i + 1 << " after the change";
  EXPECT_EQ(refusal_code(call("observe")), "browser_no_progress");
  // Another tab's streak is its own.
  budget = new_browser_action_budget();
  // The fresh budget is needed because the refusal above ended the previous one. After eight looks
  // at t1, a ninth that names t2 still runs.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(runs(call("observe")));
  EXPECT_TRUE(runs(call("observe", "t2")));
}

// Two caps apply together: 128 calls in total and 64 state-changing ones. The clicks name
// different elements and the observations different tabs, so neither the repeat rule nor the
// no-progress rule can stop a call first.
TEST_F(BudgetTest, TurnCapsHoldWhateverTheCalls) {
  struct Case {
    const char* label;
    int distinct_clicks;
    int distinct_observations;
    json next;
    bool next_runs;
  };
  // In numbers: 64 + 64 and 0 + 128 both use up the total, so the next call is refused whatever
  // its kind. 64 + 0 uses up the state-changing share alone, so a click is refused but an
  // observation runs. 63 + 64 = 127 leaves room for one more click, which is the 128th call and
  // the 64th state-changing one.
  const Case cases[] = {
      {"129th call, passive", 64, 64, call("observe", "fresh"), false},
      {"129th call, state-changing", 0, 128, click("fresh"), false},
      {"65th state-changing call", 64, 0, click("fresh"), false},
      {"passive call after 64 state-changing ones", 64, 0, call("observe", "fresh"), true},
      {"128th call", 63, 64, click("fresh"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    browser = StandInBrowser{};
    budget = new_browser_action_budget();
    for (int i = 0; i < c.distinct_clicks; ++i) ASSERT_TRUE(runs(click("e" + std::to_string(i))));
    for (int i = 0; i < c.distinct_observations; ++i) ASSERT_TRUE(runs(call("observe", "t" + std::to_string(i))));
    if (c.next_runs) {
      EXPECT_TRUE(runs(c.next));
      // Reaching a cap does not pause the budget by itself; the pause comes with the first call
      // beyond it.
      EXPECT_FALSE(budget.pause_code.has_value());
    } else {
      EXPECT_EQ(refusal_code(c.next), "browser_action_budget");
    }
  }
}

TEST_F(BudgetTest, PausedBudgetStillRunsTwoObservationsOfANamedTab) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(runs(click()));
  EXPECT_EQ(refusal_code(click()), "browser_repeated_action");

  // call() fills in a tab, so it has to be erased. The exception for paused budgets requires the
  // call to name the tab it looks at.
  json without_tab = call("observe");
  without_tab.erase("tab_id");
  EXPECT_EQ(refusal_code(without_tab), "browser_repeated_action");
  // "wait" is passive too, but it shows nothing of the page and gets no exception. Neither this
  // refusal nor the one before uses up the two observations that follow.
  EXPECT_EQ(refusal_code(call("wait")), "browser_repeated_action");
  // The allowance of two is shared: one observe on t1 and one screenshot on t2 spend it, and the
  // next observe is refused although t1 was looked at just once since the pause.
  EXPECT_TRUE(runs(call("observe")));
  EXPECT_TRUE(runs(call("screenshot", "t2")));
  EXPECT_EQ(refusal_code(call("observe")), "browser_repeated_action");

  const json notice = browser_pause_notice(budget);
  // Three clicks and the two permitted observations make 5. The four refused calls are not in the
  // count.
  EXPECT_EQ(notice["browser_budget"]["attempted"], 5);
  EXPECT_EQ(notice["browser_budget"]["mutating_attempted"], 3);
}

TEST_F(BudgetTest, OnlyConfirmedOutcomesAreAcknowledged) {
  struct Case {
    const char* label;
    tl::expected<json, std::string> answer;
    bool acknowledged;
  };
  // An error text outweighs "ok": true, whereas an empty, false or null error is no error. A
  // result without an "ok" member, even one that is not an object, counts as confirmed unless it
  // reports an error.
  const Case cases[] = {
      {"ok", json{{"ok", true}}, true},
      {"ok with an error text", json{{"ok", true}, {"error", "element detached"}}, false},
      {"ok false", json{{"ok", false}}, false},
      {"empty error", json{{"error", ""}}, true},
      {"error false", json{{"error", false}}, true},
      {"error null", json{{"error", nullptr}}, true},
      {"a JSON text", json("done"), true},
      {"failure text", tl::unexpected(std::string("bridge gone")), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    browser = StandInBrowser{};
    browser.answer = c.answer;
    budget = new_browser_action_budget();
    const auto outcome = send(click());
    // The outcome itself passes through unchanged.
    EXPECT_EQ(outcome, c.answer);
    EXPECT_EQ(budget.acknowledged, c.acknowledged ? 1u : 0u);
    // The notice can be built without a pause, which makes it a way to read the counts.
    // Unconfirmed is attempted less acknowledged, here 1 - 1 or 1 - 0.
    const json counts = browser_pause_notice(budget)["browser_budget"];
    EXPECT_EQ(counts["unconfirmed_attempts"], c.acknowledged ? 0 : 1);
  }
}

TEST_F(BudgetTest, ProviderMustAgreeWithTheTurnsBrowserBeforeAnythingIsCounted) {
  using S = browser::BrowserInstanceState;
  json without_provider = click();
  without_provider.erase("provider");
  struct Case {
    const char* label;
    json arguments;
    std::optional<S> choice;
    // Empty when the call is expected to reach the browser.
    std::optional<std::string> failure;
  };
  // A provider is demanded once the turn has a browser choice; the last row shows that without a
  // choice its absence is accepted. An outstanding selection refuses even "auto".
  const Case cases[] = {
      {"other browser named", call("click", "t1", {{"provider", "chrome"}}), S::Edge, "browser_provider_conflict"},
      {"auto", click(), S::Edge, std::nullopt},
      {"the chosen browser", call("click", "t1", {{"provider", "edge"}}), S::Edge, std::nullopt},
      {"selection still required", click(), S::SelectionRequired, "browser_selection_required"},
      {"provider missing", without_provider, S::Chrome, "browser provider is required"},
      {"provider not a text", call("click", "t1", {{"provider", 1}}), S::Chrome, "browser provider is required"},
      {"no browser choice", without_provider, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    browser = StandInBrowser{};
    budget = new_browser_action_budget();
    const auto outcome = send(c.arguments, c.choice);
    if (c.failure) {
      EXPECT_EQ(outcome, tl::unexpected(*c.failure));
      EXPECT_TRUE(browser.ran.empty());
      // A disagreement over the provider costs nothing: the model can correct the call without
      // having spent any of the turn's allowance.
      EXPECT_EQ(budget.attempted, 0u);
    } else {
      // Has to hold before ran[0] is read below.
      ASSERT_EQ(browser.ran.size(), 1u);
      // The browser settles the provider itself: it gets the call as sent.
      EXPECT_EQ(browser.ran[0], c.arguments);
      EXPECT_EQ(budget.attempted, 1u);
    }
  }
}

TEST_F(BudgetTest, ResolvedProviderSharesRepeatsWithTheNamedOne) {
  // "auto" on an Edge turn is Edge: the two spellings are one action.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(send(click(), browser::BrowserInstanceState::Edge));
  const auto fourth =
      send(call("click", "t1", {{"provider", "edge"}, {"element_id", "e1"}}), browser::BrowserInstanceState::Edge);
  // The refusal is a notice, hence a value: "edge" agrees with the turn's browser, so this is not
  // a provider conflict.
  ASSERT_TRUE(fourth.has_value());
  EXPECT_EQ((*fourth)["code"], "browser_repeated_action");
}

}  // namespace
}  // namespace tarvo::assistant
