#pragma once

// The recalled-memory text of a chat turn: the facts relevant to its
// question and the confident global ones, each with its newest evidence and,
// when the question asks about the past, the earlier statements of its topic,
// written as one compact JSON array that fits the caller's budget.

#include "memory/memory_error.hpp"
#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::memory {

// Below this budget nothing can fit; the text is empty.
inline constexpr std::size_t kMinRecallBudget = 100;

// The array of fact objects (empty text when none fits or learning is off).
// `budget` counts characters of the whole written text.
tl::expected<std::string, MemoryError> load_recalled_facts(store::Connection& connection, std::string_view query,
                                                           std::size_t budget);

// Up to three earlier statements of the topic and of the topics it
// corrected, newest first, as history objects compared with `current`.
tl::expected<std::vector<nlohmann::json>, MemoryError> load_topic_history(store::Connection& connection,
                                                                          std::string_view topic_key,
                                                                          std::string_view current);

// The one YYYY-MM-DD date in the text; none when there is none or several.
std::optional<std::chrono::year_month_day> single_date_in_text(std::string_view text);

// The query asks about what was before ("previous", "推迟", ...).
bool query_asks_about_history(std::string_view query);

}  // namespace tarvo::memory
