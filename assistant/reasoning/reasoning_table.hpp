#pragma once

// What each model accepts of the Responses "reasoning" settings: the effort
// names it takes and whether a reasoning summary may be asked for. One table
// serves both the request builder and the settings screen, so the screen
// never offers an effort that the request would then silently drop.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <span>
#include <string_view>

namespace tarvo::assistant {

// Every effort name, in the order the lists below keep them.
inline constexpr std::string_view kReasoningEfforts[] = {"none", "minimal", "low", "medium", "high", "xhigh", "max"};

struct ReasoningCapabilities {
  // Names from kReasoningEfforts, in that order; empty for a model that
  // takes no reasoning settings.
  std::span<const std::string_view> efforts;
  // False only for a name that no rule of the table recognises.
  bool known = false;
  bool summary_supported = false;
};

// The name is trimmed of Unicode white space and its ASCII letters are
// lower-cased before the rules are tried in order. Never fails: an unknown
// name gets every effort, no summary, `known` false.
ReasoningCapabilities reasoning_capabilities_for_model(std::string_view model);

// Writes "reasoning" into a Responses request body when there is something
// to say: the effort when the model lists it exactly (case-sensitive, not
// trimmed; any other text is dropped without a word), and "summary": "auto"
// for a streamed request to a model that supports summaries, unless the
// effort written is "none". Otherwise the body is left as it was.
void apply_reasoning_config(nlohmann::json& body, std::string_view model, std::optional<std::string_view> effort,
                            bool stream);

}  // namespace tarvo::assistant
