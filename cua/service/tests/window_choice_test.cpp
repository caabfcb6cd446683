// Which of an application's windows takes input, decided from the window
// facts alone: eligibility, the preferred and the active window, owner
// chains and tool windows.

#include "cua/service/targeting/window_targeting.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::cua::service {
namespace {

constexpr std::uint32_t kPid = 40;

WindowCandidate window(unsigned long id, unsigned long owner = 0, std::uint32_t pid = kPid) {
  WindowCandidate candidate;
  candidate.window = id;
  candidate.transient_for = owner;
  candidate.pid = pid;
  candidate.bounds = {0, 0, 100, 100};
  return candidate;
}

template <typename Change>
WindowCandidate with(WindowCandidate candidate, Change change) {
  change(candidate);
  return candidate;
}

const auto disabled = [](WindowCandidate& w) { w.enabled = false; };
const auto minimised = [](WindowCandidate& w) { w.hidden = true; };
const auto tool = [](WindowCandidate& w) { w.tool_window = true; };
const auto unknown = [](WindowCandidate& w) { w.facts_known = false; };

TEST(CuaWindowChoice, ChoosesTheOneWindowThatTakesInput) {
  const std::string multiple = "Multiple eligible windows for the approved application (";
  struct Case {
    const char* what;
    std::vector<WindowCandidate> windows;
    unsigned long active = 0;
    std::optional<unsigned long> preferred;
    bool allow_minimised = false;
    unsigned long chosen = 0;  // 0: refused with `refusal`
    std::string refusal;
  };
  const Case cases[] = {
      {"a single window", {window(1), window(9, 0, 77)}, 9, {}, false, 1, ""},
      {"the active window among two", {window(1), window(2)}, 2, {}, false, 2, ""},
      {"the preferred window over the active one", {window(1), window(2)}, 2, 1, false, 1, ""},
      {"a disabled preferred window",
       {with(window(1), disabled), window(2)}, 2, 1, false, 0,
       "Observed window is missing, disabled or non-interactive; re-observe without redirecting input"},
      {"a preferred window that is gone", {window(1)}, 0, 5, false, 0,
       "Observed window is missing, disabled or non-interactive; re-observe without redirecting input"},
      {"minimised, not allowed", {with(window(1), minimised)}, 0, {}, false, 0,
       "Approved application has no eligible interactive window"},
      {"minimised, allowed", {with(window(1), minimised)}, 0, {}, true, 1, ""},
      {"a modal dialog over its disabled owner", {with(window(1), disabled), window(2, 1)}, 0, {}, false, 2, ""},
      {"a tool window goes with its owner", {window(1), with(window(2, 1), tool)}, 0, {}, false, 1, ""},
      {"a tool window of a disabled owner stays",
       {with(window(1), disabled), with(window(2, 1), tool)}, 0, {}, false, 2, ""},
      {"two unrelated windows", {window(1), window(2)}, 0, {}, false, 0,
       multiple + "window=1 owner=None; window=2 owner=None); make the intended window foreground and re-observe"},
      {"a dialog beside its owner", {window(1), window(2, 1)}, 0, {}, false, 0,
       multiple + "window=1 owner=None; window=2 owner=Some(1)); make the intended window foreground and re-observe"},
      {"an owner cycle", {window(1, 2), window(2, 1)}, 0, {}, false, 0,
       "Window ownership cycle; refresh application state"},
      {"an owner whose facts are unknown", {with(window(1), unknown), window(2, 1)}, 0, {}, false, 0,
       "Window owner metadata unavailable"},
      {"an owner of another process is no owner", {window(1, 9), window(9, 0, 77)}, 0, {}, false, 1, ""},
      {"nothing of the process", {window(9, 0, 77)}, 9, {}, false, 0,
       "Approved application has no eligible interactive window"},
  };
  for (const auto& c : cases) {
    auto chosen = select_app_window(c.windows, c.active, kPid, c.preferred, c.allow_minimised);
    if (c.chosen != 0) {
      ASSERT_TRUE(chosen.has_value()) << c.what << ": " << chosen.error().message();
      EXPECT_EQ(chosen->window, c.chosen) << c.what;
    } else {
      ASSERT_FALSE(chosen.has_value()) << c.what;
      EXPECT_EQ(chosen.error().kind, AppErrorKind::kLaunchFailed) << c.what;
      EXPECT_EQ(chosen.error().text, c.refusal) << c.what;
    }
  }
}

}  // namespace
}  // namespace tarvo::cua::service
