// The rules of the action layer that need no desktop: the parameter
// readers of the action methods, the descriptions of actions, wheel
// arithmetic, the joining of failures and the occurrence count of a
// selection.

#include "cua/service/actions/action_params.hpp"
#include "cua/service/actions/input_delivery.hpp"
#include "cua/service/actions/text_selection.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarvo::cua::service {
namespace {

TEST(CuaActionParams, RefusalsComeInTheReadingOrder) {
  struct Case {
    const char* method;
    nlohmann::json params;
    std::string error;
  };
  const std::string plain_only =
      "expected identifier supports only single left native-index click without modifiers or hold";
  const nlohmann::json expected = {{"automationId", "ok"}};
  const std::vector<Case> cases = {
      {"click", {{"key", nullptr}}, "click key must be a string"},
      {"click", {{"durationMs", "x"}, {"key", nullptr}}, "duration must be a finite nonnegative number"},
      {"click", {{"expected", nullptr}}, "click expected must contain only automationId"},
      {"click", {{"expected", nlohmann::json::object()}}, "click expected must contain only automationId"},
      {"click", {{"expected", {{"automationId", "ok"}, {"name", "x"}}}}, "click expected must contain only automationId"},
      {"click", {{"expected", {{"id", "ok"}}}}, "click expected automationId must be a nonempty bounded native identifier"},
      {"click", {{"expected", {{"automationId", "  "}}}}, "click expected automationId must be a nonempty bounded native identifier"},
      {"click", {{"expected", {{"automationId", std::string(1025, 'a')}}}, {"elementIndex", 3}},
       "click expected automationId must be a nonempty bounded native identifier"},
      {"click", {{"expected", expected}, {"elementIndex", 3}, {"clickCount", 2}}, plain_only},
      {"click", {{"expected", expected}, {"elementIndex", 3}, {"clickCount", 1.0}}, plain_only},
      {"click", {{"expected", expected}, {"elementIndex", 3}, {"mouseButton", "right"}}, plain_only},
      {"click", {{"expected", expected}, {"elementIndex", 3}, {"x", 5}}, plain_only},
      {"click", {{"expected", expected}, {"elementIndex", 3}, {"durationMs", 100}}, plain_only},
      {"click", {{"expected", expected}, {"elementIndex", 3}, {"key", "ctrl"}}, plain_only},
      {"click", {{"requireExpectedIdentifier", 1}}, "requireExpectedIdentifier must be boolean"},
      {"click", {{"elementIndex", -1}}, "elementIndex must be a u32"},
      {"click", {{"x", "10"}}, "x must be a finite numeric coordinate"},
      {"click", {{"mouseButton", nullptr}}, "invalid type: null, expected string or map"},
      {"click", {{"mouseButton", "Left"}},
       "unknown variant `Left`, expected one of `left`, `right`, `middle`, `back`, `forward`"},
      {"click", {{"clickCount", nullptr}}, "clickCount must be a u32"},
      {"drag", {{"fromX", 1}, {"fromY", 2}, {"toX", 3}}, "toY must be a finite numeric coordinate"},
      {"scroll", {{"x", nullptr}, {"y", 10}}, "x must be a finite numeric coordinate"},
      {"scroll", {{"x", 1}, {"y", 1}, {"elementIndex", 2}}, "scroll accepts elementIndex or x/y, not both"},
      {"scroll", {{"pages", "2"}}, "pages must be numeric"},
      {"scroll", {{"pages", 0}, {"elementIndex", 1}}, "pages must be positive and finite"},
      {"scroll", {{"elementIndex", 1}}, "direction must be a string"},
      {"pressKey", {{"durationMs", -1}}, "duration must be a finite nonnegative representable number"},
      {"pressKey", nlohmann::json::object(), "key must be a string"},
      {"typeText", {{"text", 5}}, "text must be a string"},
      {"setValue", {{"elementIndex", 2.0}}, "elementIndex must be a u32"},
      {"setValue", {{"elementIndex", 2}}, "value must be a string"},
      {"selectText", {{"elementIndex", 1}, {"text", "a"}, {"prefix", 12}}, "selectionType must be a string"},
      {"performSecondaryAction", {{"elementIndex", 1}}, "action must be a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params.dump());
    auto parsed = read_native_action(c.method, c.params);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), c.error);
  }
}

// A person clicks at most three times at once, holds a key or button for
// seconds, and types a paragraph, not megabytes: each bound is refused
// above it, naming the bound, before anything reaches the desktop.
TEST(CuaActionParams, InputsAreBoundedAsAPersonsAre) {
  const std::string clicks = "clickCount must be from 1 to 3: a single, double or triple click";
  const std::string hold = "duration must be at most 10 seconds (10000 ms)";
  const std::string typed = "text must be at most 10000 characters to type; set a longer value with setValue";
  const std::string value = "value must be at most 262144 bytes (256 KiB)";
  struct Case {
    const char* method;
    nlohmann::json params;
    std::optional<std::string> error;  // none: accepted
  };
  const std::vector<Case> cases = {
      {"click", {{"elementIndex", 1}, {"clickCount", 1000000}}, clicks},
      {"click", {{"elementIndex", 1}, {"clickCount", 4}}, clicks},
      {"click", {{"elementIndex", 1}, {"clickCount", 0}}, clicks},
      {"click", {{"elementIndex", 1}, {"clickCount", 3}}, std::nullopt},
      {"click", {{"elementIndex", 1}, {"clickCount", 2}}, std::nullopt},
      {"click", {{"elementIndex", 1}, {"durationMs", 1e9}}, hold},
      {"click", {{"elementIndex", 1}, {"durationMs", 10001}}, hold},
      {"click", {{"elementIndex", 1}, {"durationMs", 10000}}, std::nullopt},
      {"pressKey", {{"key", "Return"}, {"duration", 10.5}}, hold},
      {"pressKey", {{"key", "Return"}, {"duration", 1e9}}, hold},
      {"pressKey", {{"key", "Return"}, {"duration", 3}}, std::nullopt},
      {"typeText", {{"text", std::string(10001, 'a')}}, typed},
      {"typeText", {{"text", std::string(10000, 'a')}}, std::nullopt},
      // Characters, not bytes: ten thousand of two bytes each are typed.
      {"typeText", {{"text", [] { std::string s; for (int i = 0; i < 10000; ++i) s += "\xc3\xa9"; return s; }()}}, std::nullopt},
      {"setValue", {{"elementIndex", 2}, {"value", std::string(5 * 1024 * 1024, 'v')}}, value},
      {"setValue", {{"elementIndex", 2}, {"value", std::string(256 * 1024 + 1, 'v')}}, value},
      {"setValue", {{"elementIndex", 2}, {"value", std::string(256 * 1024, 'v')}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params.dump().substr(0, 80));
    auto parsed = read_native_action(c.method, c.params);
    if (c.error) {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error(), *c.error);
    } else {
      EXPECT_TRUE(parsed.has_value()) << parsed.error();
    }
  }
}

TEST(CuaActionParams, ActionsAndOptionsAreBuilt) {
  auto click = read_native_action("click", {{"elementIndex", 7}, {"key", "   "}});
  ASSERT_TRUE(click.has_value());
  EXPECT_EQ(click->action.click.element_index, 7u);
  EXPECT_EQ(click->action.click.click_count, 1u);
  EXPECT_FALSE(click->options.modifier_key.has_value()) << "a blank key is no modifier";
  EXPECT_FALSE(click->options.hold.has_value());

  auto guarded = read_native_action("click", {{"elementIndex", 3}, {"expected", {{"automationId", std::string(1024, 'a')}}}});
  ASSERT_TRUE(guarded.has_value()) << guarded.error();
  EXPECT_EQ(guarded->action.click.expected_automation_id->size(), 1024u);

  auto at_point = read_native_action("scroll", {{"x", 3}, {"y", 4}, {"elementIndex", nullptr}, {"direction", "up"}});
  ASSERT_TRUE(at_point.has_value()) << at_point.error();
  EXPECT_TRUE(at_point->options.scroll_at_point);
  EXPECT_EQ(at_point->action.pages, 1.0);

  auto held = read_native_action("pressKey", {{"durationMs", 300}, {"key", "shift"}});
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->options.hold, (HoldDuration{0, 300'000'000}));

  auto select = read_native_action("selectText", {{"elementIndex", 1}, {"text", ""}, {"prefix", 12}, {"suffix", "s"},
                                                  {"selectionType", "text"}});
  ASSERT_TRUE(select.has_value());
  EXPECT_FALSE(select->action.prefix.has_value());
  EXPECT_EQ(select->action.suffix, "s");
}

TEST(CuaActionRules, DescriptionsOfActions) {
  using Kind = InputAction::Kind;
  auto make = [](Kind kind, auto&& fill) {
    InputAction action;
    action.kind = kind;
    fill(action);
    return action;
  };
  const InputAction click = make(Kind::kClick, [](InputAction& a) { a.point = {10, -5}; });
  const InputAction scroll = make(Kind::kScroll, [](InputAction& a) {
    a.point = {100, 200};
    a.scroll_y = -3;
  });
  const InputAction drag = make(Kind::kDrag, [](InputAction& a) { a.path = {{0, 0}, {1, 1}}; });
  const InputAction keys = make(Kind::kKeypress, [](InputAction& a) { a.keys = {"ctrl", "c"}; });
  const InputAction long_text = make(Kind::kType, [](InputAction& a) { a.text = std::string(40, 'a') + "\u00e9"; });
  const InputAction exact_text = make(Kind::kType, [](InputAction& a) { a.text = std::string(40, 'a'); });
  const InputAction wait = make(Kind::kWait, [](InputAction& a) { a.wait_ms = 5; });
  const std::pair<InputAction, std::string> cases[] = {
      {click, "Left-click at (10, -5)"},
      {scroll, "scroll (0, -3) at (100, 200)"},
      {drag, "drag through 2 points"},
      {keys, "press ctrl+c"},
      {long_text, "type \"" + std::string(40, 'a') + "\u2026\""},
      {exact_text, "type \"" + std::string(40, 'a') + "\""},
      {wait, "wait 5ms"},
  };
  for (const auto& [action, text] : cases) EXPECT_EQ(describe_action(action), text);
}

TEST(CuaActionRules, WheelNotchesAndScrollAmounts) {
  const std::pair<std::int32_t, int> notches[] = {{0, 0},     {3, 3},     {-10, 10}, {11, 1},
                                                  {120, 1},   {121, 2},   {1321, 12}, {-2147483647 - 1, 12}};
  for (const auto& [amount, count] : notches) EXPECT_EQ(notches_for(amount), count) << amount;

  auto down = scroll_amount(1, 2, "Down", 0.5, std::nullopt, 300, 150);
  ASSERT_TRUE(down.has_value());
  EXPECT_EQ(down->scroll_y, 75);
  EXPECT_EQ(scroll_amount(1, 2, "down", 0.5, std::nullopt, 300, 40)->scroll_y, 50) << "at least 100 pixels";
  EXPECT_EQ(scroll_amount(1, 2, "r", 1, std::nullopt, 300, 40)->scroll_x, 300);
  EXPECT_EQ(scroll_amount(1, 2, "up", 1, std::make_pair(10.0, 500.0), 300, 40)->scroll_y, -500) << "the element wins";
  EXPECT_EQ(scroll_amount(1, 2, "east", 1, std::nullopt, 300, 40).error().message(),
            "invalid computer-use action: direction must be up, down, left, or right");
  EXPECT_EQ(scroll_amount(1, 2, "up", 3e9, std::nullopt, 300, 400).error().message(),
            "invalid computer-use action: pages exceeds the native scroll delta range");
}

TEST(CuaActionRules, CleanUpFailuresAreJoined) {
  const InputResult ok;
  const InputResult action = tl::unexpected(input_failed("A"));
  const InputResult cleanup = tl::unexpected(input_failed("B"));
  EXPECT_TRUE(merge_cleanup_error(ok, ok).has_value());
  EXPECT_EQ(merge_cleanup_error(action, ok).error().message(), "input failed: A");
  EXPECT_EQ(merge_cleanup_error(ok, cleanup).error().message(), "input failed: B");
  EXPECT_EQ(merge_cleanup_error(action, cleanup).error().message(),
            "input failed: input failed: A; cleanup also failed: input failed: B");
}

// Outside a dispatch nothing is armed: the checks pass, and only the
// dispatch's own failure is reported, as an outcome nobody can know.
TEST(CuaActionRules, ChecksWithoutAnArmedTarget) {
  EXPECT_TRUE(check_input_interruption().has_value());
  EXPECT_TRUE(check_surface_after_dispatch({}).has_value());
  EXPECT_EQ(check_surface_after_dispatch(tl::unexpected(input_failed("Pointer is outside the virtual desktop")))
                .error()
                .message(),
            "input failed: Pointer dispatch outcome unknown; events may already have been delivered: input failed: "
            "Pointer is outside the virtual desktop; re-observe the affected app and do not replay the action "
            "automatically");
  EXPECT_EQ(wait_checking_interruption(HoldDuration{45, 0}, [] { return true; }).error().message(),
            "input failed: Held input cancelled; re-observe before retrying");
}

TEST(CuaActionRules, SelectionOccurrencesDoNotOverlap) {
  EXPECT_EQ(count_occurrences("aaa", "aa").count, 1u);
  EXPECT_EQ(count_occurrences("row by row", "row").count, 2u);
  const auto once = count_occurrences("row by row", "by row");
  EXPECT_EQ(once.count, 1u);
  EXPECT_EQ(once.first, 4u);
  EXPECT_EQ(count_occurrences("abc", "").count, 0u);
}

}  // namespace
}  // namespace tarvo::cua::service
