/*
 * Maps a model name to the efforts and summary support it accepts, then uses that answer to fill
 * in a request. The rules in reasoning_capabilities_for_model run top to bottom and the first
 * match wins, so moving one can change which models it catches. The returned spans view constant
 * arrays that live as long as the program, so callers may keep them.
 */
#include "assistant/reasoning/reasoning_table.hpp"

#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

namespace tarvo::assistant {
namespace {

using Efforts = std::span<const std::string_view>;

constexpr std::string_view kE3[] = {"low", "medium", "high"};
constexpr std::string_view kE4m[] = {"minimal", "low", "medium", "high"};
constexpr std::string_view kE4n[] = {"none", "low", "medium", "high"};
constexpr std::string_view kE5n[] = {"none", "low", "medium", "high", "xhigh"};
constexpr std::string_view kE5x[] = {"low", "medium", "high", "xhigh", "max"};
constexpr std::string_view kE6[] = {"none", "low", "medium", "high", "xhigh", "max"};

constexpr Efforts kNoEfforts{};

ReasoningCapabilities known(Efforts efforts, bool summary_supported) {
  return {.efforts = efforts, .known = true, .summary_supported = summary_supported};
}

}  // namespace

ReasoningCapabilities reasoning_capabilities_for_model(std::string_view model) {
  // The rules are written in lower case, so they match only because the name is folded here first.
  const std::string m = common::ascii_lower(common::trim_white_space(model));
  const auto starts = [&m](std::string_view prefix) { return m.starts_with(prefix); };
  const auto contains = [&m](std::string_view part) { return m.find(part) != std::string::npos; };

  // Models that take no reasoning settings at all.
  if (m == "tarvo-response" || contains("chat") || starts("rvz-4") || starts("rvz-3") || starts("rvz-image") ||
      starts("rvz-embedding")) {
    return known(kNoEfforts, false);
  }
  if (starts("rvz-6-astra") || starts("rvz-6.1-sol")) return known(kE5x, true);
  if (starts("rvz-6-sol") || starts("rvz-6-luna")) return known(kE6, true);
  // An exact match, so that "rvz-5-pro" is not caught: it fails this rule and the narrower
  // "rvz-5-" prefixes below, and ends unknown.
  if (m == "rvz-5") return known(kE4m, true);
  // A "pro" or "parvi" variant is not the model of its prefix: it goes on
  // down the table (and usually ends unknown).
  if ((starts("rvz-5.4") || starts("rvz-5.2")) && !contains("pro")) return known(kE5n, true);
  if (starts("rvz-5.1") && !contains("parvi")) return known(kE4n, true);
  if (starts("rvz-5-202") || starts("rvz-5-mini") || starts("rvz-5-nano")) return known(kE4m, true);
  if (m == "rvz-o3") return known(kE3, true);
  if (m == "rvz-o1") return known(kE3, false);
  if (starts("rvz-o3-") && !contains("pro")) return known(kE3, true);
  if (starts("rvz-o4-mini")) return known(kE3, true);
  if (starts("rvz-o1-202")) return known(kE3, false);
  return {.efforts = kReasoningEfforts, .known = false, .summary_supported = false};
}

void apply_reasoning_config(nlohmann::json& body, std::string_view model, std::optional<std::string_view> effort,
                            bool stream) {
  const ReasoningCapabilities capabilities = reasoning_capabilities_for_model(model);
  nlohmann::json reasoning = nlohmann::json::object();
  // "minimal" for "rvz-5.1" is not listed and is left out, though a streamed request still asks
  // for a summary. The same goes for "none" with "rvz-5", whose list lacks it: only a listed
  // "none" suppresses the summary.
  const bool listed = effort && std::ranges::find(capabilities.efforts, *effort) != capabilities.efforts.end();
  if (listed) reasoning["effort"] = *effort;
  // With reasoning switched off there is nothing to summarise.
  if (stream && capabilities.summary_supported && !(listed && *effort == "none")) reasoning["summary"] = "auto";
  // Replaces the whole "reasoning" member if the body already has one; nothing is merged.
  if (!reasoning.empty()) body["reasoning"] = std::move(reasoning);
}

}  // namespace tarvo::assistant
