#pragma once

// The per-turn safety budget of browser calls. Browser calls act on the
// user's real browser, so a turn may let through at most 128 calls, 64 of
// them state-changing, the same action on an unchanged page at most 3 times,
// and 8 consecutive observations of a page that does not change. The call
// that reaches a cap pauses the budget for the rest of the turn: it and every
// later call are answered with a pause notice instead of being run (at most
// two more observations of a named tab still run, none after a no-progress
// pause), so the model reports what was done and the user can continue in a
// new turn.
//
//   BrowserActionBudget budget = new_browser_action_budget();   // once per turn
//   auto outcome = run_budgeted_browser_call(arguments, browser_choice, budget, run);

#include "assistant/chat/browser/browser_call.hpp"
#include "assistant/turn/chat_cancellation.hpp"
#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarvo::assistant {

inline constexpr std::string_view kBrowserActionBudgetCode = "browser_action_budget";
inline constexpr std::string_view kBrowserRepeatedActionCode = "browser_repeated_action";
inline constexpr std::string_view kBrowserNoProgressCode = "browser_no_progress";
inline constexpr std::string_view kBrowserPauseError =
    "Browser work paused at this turn's safety budget. This call was blocked before execution. Earlier attempts may "
    "have taken effect; verify the counts and report remaining work. Do not replay automatically. The user can "
    "explicitly request a next batch in a new turn.";
// The observation digest of a passive call that did not succeed.
inline constexpr std::string_view kUnconfirmedObservation = "unconfirmed_attempts";

struct BrowserActionBudget {
  // Per attempt key (budget key ":" page generation): state-changing calls let through.
  std::map<std::string, std::uint64_t> attempt_counts;
  // Per budget key of passive calls: the last observation digest and how
  // many consecutive passive calls ended with it.
  std::map<std::string, std::pair<std::string, std::uint64_t>> observation_streaks;
  // Per target digest (provider, browser instance, tab): page generation.
  std::map<std::string, std::uint64_t> target_generations;
  // Per budget key: digest of the last complete observation.
  std::map<std::string, std::string> last_complete_observation;
  std::uint64_t max_attempted = 128;
  std::uint64_t max_mutating = 64;
  std::uint64_t max_repeats = 3;
  std::uint64_t max_unchanged_observations = 8;
  std::uint64_t attempted = 0;  // calls let through, passive ones included
  std::uint64_t acknowledged = 0;  // calls whose outcome confirmed success
  std::uint64_t mutating_attempted = 0;
  std::uint64_t paused_observations = 0;  // let through while paused; never reset within the turn
  std::optional<std::string> pause_code;
};

// A fresh budget for one turn.
BrowserActionBudget new_browser_action_budget();

// The notice a refused call gets: the pause text, the pause code (or
// "browser_action_budget"), effect_state "none", not retryable, and the
// counts the model needs to report unconfirmed attempts.
nlohmann::json browser_pause_notice(const BrowserActionBudget& budget);

// Runs one browser call as the model sent it: its JSON outcome or a failure text.
using BrowserActionRunner = std::function<tl::expected<nlohmann::json, std::string>(const nlohmann::json& arguments)>;

// Runs one call of the browser tool under the budget. A provider that
// disagrees with the turn's browser choice fails with the resolver's text
// before anything is counted; a refused call returns the pause notice without
// running; otherwise `run` gets the arguments as received and its outcome is
// returned unchanged.
tl::expected<nlohmann::json, std::string> run_budgeted_browser_call(const nlohmann::json& arguments,
                                                                    std::optional<browser::BrowserInstanceState> choice,
                                                                    BrowserActionBudget& budget,
                                                                    const BrowserActionRunner& run);

// Whether an observation outcome shows the whole page: not truncated, not
// partial coverage, not a delta against an earlier observation.
bool is_complete_observation(const nlohmann::json& outcome);

}  // namespace tarvo::assistant
