/*
 * Checks how a model name decides which reasoning efforts are offered, and what is then written
 * into a request body. The first test looks names up in the capability table, where the order of
 * the rules matters because a name can fit several. The second passes model, effort and stream
 * flag to apply_reasoning_config and inspects the "reasoning" member. Its expected results follow
 * from the same capabilities: an effort is written if the model lists it, and a summary is
 * requested only for a stream.
 */
#include "assistant/reasoning/reasoning_table.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

using Efforts = std::vector<std::string_view>;

// The effort lists the table can return. Vectors compare element by element, so the order within a
// list is checked as well.
const Efforts kE0{};
const Efforts kE3{"low", "medium", "high"};
const Efforts kE4m{"minimal", "low", "medium", "high"};
const Efforts kE4n{"none", "low", "medium", "high"};
const Efforts kE5n{"none", "low", "medium", "high", "xhigh"};
const Efforts kE5x{"low", "medium", "high", "xhigh", "max"};
const Efforts kE6{"none", "low", "medium", "high", "xhigh", "max"};
const Efforts kE7{"none", "minimal", "low", "medium", "high", "xhigh", "max"};

struct CapabilityCase {
  std::string model;
  Efforts efforts;
  bool known;
  bool summary_supported;
};

// An empty list with known true means the model takes no effort at all. A name that no rule
// matches gets the opposite: all seven efforts, known false and no summary. Similar names show the
// order at work: "rvz-6-sol" has six efforts, while "rvz-6.1-sol-preview" has five, without
// "none".
TEST(ReasoningCapabilities, EachRuleOfTheTableInItsOrder) {
  const CapabilityCase cases[] = {
      {"tarvo-response", kE0, true, false},
      {"rvz-5-chat-latest", kE0, true, false},
      {"rvz-6-sol-chat", kE0, true, false},  // "chat" wins over a reasoning family
      {"rvz-4.1", kE0, true, false},
      {"rvz-3.5-turbo", kE0, true, false},
      {"rvz-image-1", kE0, true, false},
      {"rvz-embedding-3-large", kE0, true, false},
      {"rvz-6-astra", kE5x, true, true},
      {"rvz-6.1-sol-preview", kE5x, true, true},
      {"rvz-6-sol", kE6, true, true},
      {"rvz-6-luna-mini", kE6, true, true},
      {"rvz-5", kE4m, true, true},
      {"rvz-5.4-mini-2026-03-17", kE5n, true, true},
      {"rvz-5.2", kE5n, true, true},
      {"rvz-5.1-codex", kE4n, true, true},
      {"rvz-5-2025-08-07", kE4m, true, true},
      {"rvz-5-mini", kE4m, true, true},
      {"rvz-5-nano-2025", kE4m, true, true},
      {"rvz-o3", kE3, true, true},
      {"rvz-o1", kE3, true, false},
      {"rvz-o3-mini", kE3, true, true},
      {"rvz-o4-mini-high", kE3, true, true},
      {"rvz-o1-2024-12-17", kE3, true, false},
      // A "pro" or "parvi" variant falls through to the end of the table.
      {"rvz-5.4-pro", kE7, false, false},
      {"rvz-5.1-parvi", kE7, false, false},
      {"rvz-o3-pro", kE7, false, false},
      {"rvz-o1-mini", kE7, false, false},
      {"rvz-5.3", kE7, false, false},
      {"", kE7, false, false},
      // Trimmed, ASCII letters lower-cased; other letters are left alone.
      {" RVZ-5.4-Mini-2026-03-17 ", kE5n, true, true},
      {"\u3000Rvz-O3\t", kE3, true, true},
      {"rvz-o3\u00c9", kE7, false, false},
      {"TARVO-RESPONSE", kE0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    const ReasoningCapabilities got = reasoning_capabilities_for_model(c.model);
    EXPECT_EQ(Efforts(got.efforts.begin(), got.efforts.end()), c.efforts);
    EXPECT_EQ(got.known, c.known);
    EXPECT_EQ(got.summary_supported, c.summary_supported);
  }
}

struct ConfigCase {
  std::string model;
  std::optional<std::string> effort;
  bool stream;
  std::optional<std::string> reasoning;  // the member written, as JSON; none when absent
};

// The model name is trimmed and lower-cased for the lookup, but the effort must match exactly:
// "High" and " high" are dropped. A dropped effort does not stop the summary when streaming,
// whereas a valid "none" does. When neither part applies, the member is left out, not written as
// an empty object.
TEST(ApplyReasoningConfig, WritesOnlyWhatTheModelAccepts) {
  const ConfigCase cases[] = {
      {" RVZ-5.4-Mini-2026-03-17 ", "high", true, R"({"effort":"high","summary":"auto"})"},
      {"rvz-5.4-mini", "High", true, R"({"summary":"auto"})"},
      {"rvz-5.4-mini", " high", false, std::nullopt},
      {"rvz-5.4-mini", "none", true, R"({"effort":"none"})"},
      {"rvz-5.4-mini", "minimal", true, R"({"summary":"auto"})"},  // not in its list
      {"rvz-5.4-mini", std::nullopt, false, std::nullopt},
      {"rvz-5-chat-latest", "high", true, std::nullopt},
      {"rvz-o1", "low", true, R"({"effort":"low"})"},
      {"rvz-o1-mini", "max", true, R"({"effort":"max"})"},
      {"rvz-o1-mini", std::nullopt, true, std::nullopt},
      {"rvz-6-astra", "xhigh", false, R"({"effort":"xhigh"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model + " / " + c.effort.value_or("(none)") + (c.stream ? " / stream" : ""));
    nlohmann::json body = {{"model", c.model}};
    // The view points into the text held by the case, which outlives the call.
    const std::optional<std::string_view> effort = c.effort ? std::optional<std::string_view>(*c.effort) : std::nullopt;
    apply_reasoning_config(body, c.model, effort, c.stream);
    if (c.reasoning) {
      // Checked first, because operator[] on a non-const json object would insert a null
      // "reasoning" member if it were absent.
      ASSERT_TRUE(body.contains("reasoning"));
      EXPECT_EQ(body["reasoning"], nlohmann::json::parse(*c.reasoning));
    } else {
      EXPECT_FALSE(body.contains("reasoning")) << body.dump();
    }
    // The first case has spaces and capitals in its name, so this also shows that the normalized
    // name is not written back.
    EXPECT_EQ(body["model"], c.model) << "the rest of the body is untouched";
  }
}

}  // namespace
}  // namespace tarvo::assistant
