// The paste's refusals before it reaches the desktop: each stage's check
// and cancellation text, in order, with a session whose later steps must
// not be reached; and the verdict's answers.

#include "cua/service/paste/paste_transaction.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace tarvo::cua::service {
namespace {

// A session in which each check passes, so a test overrides one callback to make one stage refuse.
// The callbacks past the refusals call ADD_FAILURE, which marks the test failed but lets it run
// on, so the wrong error text is reported as well as the step that was reached.
PasteSession unreachable_session() {
  PasteSession session;
  session.literal_unit_active = [] { return false; };
  session.desktop_locked = [] { return false; };
  session.require_bound_instance = [] { return PasteCheck(); };
  session.require_observed_window = [] { return PasteCheck(); };
  session.current_window = []() -> tl::expected<PasteWindow, std::string> {
    ADD_FAILURE() << "the focus wait was reached";
    return tl::unexpected(std::string("unreachable"));
  };
  session.check_preparation = [](const PasteWindow&) { return PasteCheck(); };
  session.check_target_window = [](const PasteWindow&) { return PasteCheck(); };
  session.press_paste_shortcut = [](const std::function<bool()>&) {
    ADD_FAILURE() << "the shortcut was pressed";
    return PasteCheck();
  };
  session.reset_observation = [] { ADD_FAILURE() << "the observation was reset"; };
  return session;
}

TEST(PasteEntry, RefusalsBeforeTheDesktop) {
  struct Case {
    std::string name;
    std::string format;
    // Runs before the paste starts. It may raise the flag at once, or install a callback that
    // raises it later, between two stages.
    std::function<void(PasteSession&, std::atomic<bool>&)> arrange;
    std::string error;
  };
  // One stage refuses per case while the others pass, so the error text shows which check
  // answered.
  const std::vector<Case> cases = {
      {"literal unit", "text", [](PasteSession& s, std::atomic<bool>&) { s.literal_unit_active = [] { return true; }; },
       "invalid computer-use action: An active literal unit owns native mutation; execute or cancel it first"},
      {"format", "rtf", [](PasteSession&, std::atomic<bool>&) {}, "paste format must be text, html, or markdown"},
      {"cancelled", "text", [](PasteSession&, std::atomic<bool>& c) { c = true; }, "native CUA cancelled before paste"},
      {"locked", "md", [](PasteSession& s, std::atomic<bool>&) { s.desktop_locked = [] { return true; }; },
       "Computer Use paused because the interactive login session is locked"},
      {"unbound", "html",
       [](PasteSession& s, std::atomic<bool>&) {
         s.require_bound_instance = [] { return PasteCheck(tl::unexpected(std::string("Observe the approved Linux app before acting"))); };
       },
       "Observe the approved Linux app before acting"},
      {"cancelled while binding", "text",
       [](PasteSession& s, std::atomic<bool>& c) {
         // The check succeeds and raises the flag on its way, so the refusal can only come from a
         // look at the flag after binding. Its text differs from the one for a flag raised before
         // the call.
         s.require_bound_instance = [&c] {
           c = true;
           return PasteCheck();
         };
       },
       "Paste cancelled before preparation"},
      {"unobserved", "text",
       [](PasteSession& s, std::atomic<bool>&) {
         s.require_observed_window = [] { return PasteCheck(tl::unexpected(std::string("window changed"))); };
       },
       "window changed"},
      {"cancelled while observing", "text",
       [](PasteSession& s, std::atomic<bool>& c) {
         // The same one stage later: the flag goes up during a window check that passes, and the
         // error says "during" instead of "before".
         s.require_observed_window = [&c] {
           c = true;
           return PasteCheck();
         };
       },
       "Paste cancelled during preparation"},
  };
  for (const auto& c : cases) {
    // Flag and session are made anew for each case, because the cases change both. The callbacks
    // hold the flag by reference, so it has to outlive the call below.
    std::atomic<bool> cancelled{false};
    PasteSession session = unreachable_session();
    c.arrange(session, cancelled);
    auto result = prepare_paste_content(session, "content", c.format, cancelled);
    // Stops here on an unexpected success, since error() may only be read when there is no value.
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}

// An indeterminate verdict counts as success: the paste may have landed, and reporting a failure
// could lead to the same text being pasted twice.
TEST(PasteEntry, OnlyAnUnchangedFieldFailsTheVerdict) {
  EXPECT_TRUE(paste_verdict_result(PasteVerdict::kChanged).has_value());
  EXPECT_TRUE(paste_verdict_result(PasteVerdict::kIndeterminate).has_value());
  EXPECT_EQ(paste_verdict_result(PasteVerdict::kUnchanged).error(), kPasteUnchanged);
}

}  // namespace
}  // namespace tarvo::cua::service
