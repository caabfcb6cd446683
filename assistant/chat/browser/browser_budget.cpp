#include "assistant/chat/browser/browser_budget.hpp"

#include "assistant/chat/browser/browser_budget_keys.hpp"
#include "common/json/json_member.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

constexpr std::uint64_t kPausedObservationAllowance = 2;

std::uint64_t count_of(const std::map<std::string, std::uint64_t>& counts, const std::string& key) {
  const auto found = counts.find(key);
  return found == counts.end() ? 0 : found->second;
}

// What the budget needs to know about one call, taken once from its
// arguments with the provider settled.
struct BudgetedCall {
  bool passive = false;
  bool observes_tab = false;  // observe or screenshot of a named tab
  std::string budget_key;
  std::string target_digest;
  std::string attempt_key;
};

BudgetedCall describe_call(const json& arguments, const BrowserActionBudget& budget) {
  const std::string* action = common::json_string_member(arguments, "action");
  const std::string_view name = action == nullptr ? std::string_view() : std::string_view(*action);
  BudgetedCall call;
  call.passive = is_passive_browser_action(name);
  call.observes_tab = (name == "observe" || name == "screenshot") &&
                      common::json_string_member(arguments, "tab_id") != nullptr;
  call.budget_key = browser_budget_key(arguments);
  call.target_digest = browser_target_digest(arguments);
  // A new tab is a new page whatever the generation of the target it names.
  const std::uint64_t generation = name == "open_tab" ? 0 : count_of(budget.target_generations, call.target_digest);
  call.attempt_key = call.budget_key + ":" + std::to_string(generation);
  return call;
}

// The cap this call would pass, as the code the budget pauses with.
std::optional<std::string_view> exceeded_cap(const BudgetedCall& call, const BrowserActionBudget& budget) {
  if (budget.attempted >= budget.max_attempted) return kBrowserActionBudgetCode;
  if (call.passive) {
    const auto streak = budget.observation_streaks.find(call.budget_key);
    if (streak != budget.observation_streaks.end() && streak->second.second >= budget.max_unchanged_observations) {
      return kBrowserNoProgressCode;
    }
    return std::nullopt;
  }
  if (budget.mutating_attempted >= budget.max_mutating) return kBrowserActionBudgetCode;
  if (count_of(budget.attempt_counts, call.attempt_key) >= budget.max_repeats) return kBrowserRepeatedActionCode;
  return std::nullopt;
}

// Whether a paused budget still lets this call run.
bool paused_budget_admits(const BudgetedCall& call, BrowserActionBudget& budget) {
  if (budget.pause_code == kBrowserNoProgressCode) return false;
  if (budget.paused_observations >= kPausedObservationAllowance || !call.observes_tab) return false;
  ++budget.paused_observations;
  return true;
}

bool acknowledges_success(const tl::expected<json, std::string>& outcome) {
  if (!outcome) return false;
  if (!outcome->is_object()) return true;
  if (const json* ok = common::json_member(*outcome, "ok"); ok != nullptr && *ok == false) return false;
  const json* error = common::json_member(*outcome, "error");
  return error == nullptr || error->is_null() || *error == false || *error == "";
}

void record_observation(const BudgetedCall& call, const tl::expected<json, std::string>& outcome, bool succeeded,
                        BrowserActionBudget& budget) {
  const std::string digest =
      succeeded ? browser_observation_digest(*outcome) : std::string(kUnconfirmedObservation);
  auto [streak, inserted] = budget.observation_streaks.try_emplace(call.budget_key, digest, 1);
  if (!inserted) {
    if (streak->second.first == digest) {
      ++streak->second.second;
    } else {
      streak->second = {digest, 1};
    }
  }
  if (!succeeded || !call.observes_tab || !is_complete_observation(*outcome)) return;
  auto [last, first] = budget.last_complete_observation.try_emplace(call.budget_key, digest);
  if (first || last->second == digest) return;
  // The page changed: actions on this tab start fresh attempt keys.
  last->second = digest;
  ++budget.target_generations[call.target_digest];
}

}  // namespace

BrowserActionBudget new_browser_action_budget() { return BrowserActionBudget{}; }

json browser_pause_notice(const BrowserActionBudget& budget) {
  return json{{"error", kBrowserPauseError},
              {"code", budget.pause_code ? *budget.pause_code : std::string(kBrowserActionBudgetCode)},
              {"effect_state", "none"},
              {"retryable", false},
              {"requires_user_continuation", true},
              {"browser_budget",
               {{"attempted", budget.attempted},
                {"acknowledged", budget.acknowledged},
                {"unconfirmed_attempts", budget.attempted - budget.acknowledged},
                {"mutating_attempted", budget.mutating_attempted}}}};
}

bool is_complete_observation(const json& outcome) {
  if (const json* truncated = common::json_member(outcome, "truncated"); truncated != nullptr && *truncated == true) {
    return false;
  }
  if (const std::string* coverage = common::json_string_member(outcome, "coverage");
      coverage != nullptr && *coverage == "partial") {
    return false;
  }
  const std::string* mode = common::json_string_member(outcome, "mode");
  return mode == nullptr || *mode != "delta";
}

tl::expected<json, std::string> run_budgeted_browser_call(const json& arguments,
                                                          std::optional<browser::BrowserInstanceState> choice,
                                                          BrowserActionBudget& budget, const BrowserActionRunner& run) {
  auto resolved = resolve_browser_provider(arguments, choice);
  if (!resolved) return tl::unexpected(std::move(resolved.error()));
  const BudgetedCall call = describe_call(*resolved, budget);

  if (budget.pause_code) {
    if (!paused_budget_admits(call, budget)) return browser_pause_notice(budget);
  } else if (const auto code = exceeded_cap(call, budget)) {
    budget.pause_code = std::string(*code);
    return browser_pause_notice(budget);
  }

  ++budget.attempted;
  if (!call.passive) {
    ++budget.mutating_attempted;
    ++budget.attempt_counts[call.attempt_key];
  }

  // The runner settles the provider itself, so it gets the call as the model sent it.
  auto outcome = run(arguments);
  const bool succeeded = acknowledges_success(outcome);
  if (succeeded) ++budget.acknowledged;
  if (call.passive) record_observation(call, outcome, succeeded, budget);
  return outcome;
}

}  // namespace tarvo::assistant
