#pragma once

// Asking the memory model which lasting personal facts one user message
// states. The request is one paid background request: it is admitted by the
// journal of paid requests under the purpose "memory_learning" (so an
// interrupted one is never sent again on its own), sent to the managed
// backend's `/responses` with the strict schema "PersonalMemory", and its
// journal row is deleted once the answer has been read.

#include "memory/learning/memory_candidate.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::assistant {

// Something the store already knows, as the model is told it. Saved
// preferences come as topic key "pref:<key>" with the value as statement.
struct KnownFact {
  std::string topic_key;
  std::string statement;
  std::string scope;
  std::string kind;

  bool operator==(const KnownFact&) const = default;
};

inline constexpr std::string_view kDefaultMemoryModel = "rvz-5.4-mini-2026-03-17";
inline constexpr std::size_t kMemoryPreferenceBudget = 6'500;
inline constexpr std::size_t kMemoryFactBudget = 13'500;
inline constexpr std::size_t kMemorySourceLimit = 8'000;  // characters of the eligible source
inline constexpr std::size_t kMemoryResponseLimit = 65'536;
inline constexpr std::chrono::seconds kMemoryAttemptTimeout{900};
inline constexpr int kMemoryAttempts = 4;
inline constexpr std::size_t kMaxMemoryCandidates = 8;

inline constexpr std::string_view kMemoryClientInitFailed = "client initialization failed";
inline constexpr std::string_view kMemoryRequestInterrupted = "memory request interrupted";
inline constexpr std::string_view kMemoryResponseInterrupted = "memory response interrupted";
inline constexpr std::string_view kMemoryResponseTooLarge = "memory response exceeds budget";
inline constexpr std::string_view kMemoryInvalidResponseJson = "invalid response JSON";
inline constexpr std::string_view kMemoryResponseIncomplete = "memory response incomplete";
inline constexpr std::string_view kMemoryInvalidExtraction = "invalid memory extraction";

// The two budgets of the walk over known facts, spent as items are offered.
struct ObservationBudgets {
  std::size_t preferences = kMemoryPreferenceBudget;
  std::size_t facts = kMemoryFactBudget;
};

// The next known fact from `next` on that fits its budget, with its statement
// cut (100 characters for a "pref:" item, 400 for any other) and its cost
// (key bytes + cut statement bytes + 80) taken from that budget. An item that
// does not fit is passed over; none once the list is done.
std::optional<KnownFact> next_budgeted_observation(std::span<const KnownFact> facts, std::size_t& next,
                                                   ObservationBudgets& budgets);

// The memory model's candidates for `message` (at most 8, in the model's
// order), or the failure text. A text holding "billing_predispatch_rejected"
// means nothing was charged.
tl::expected<std::vector<memory::MemoryCandidate>, std::string> memory_extract(std::string_view message,
                                                                              std::span<const KnownFact> known);

// Whether a failure of memory_extract came from an answer that was received
// but cannot be used: asking again under the same request key would bring
// the same answer back.
bool is_unusable_memory_answer(std::string_view failure);

}  // namespace tarvo::assistant
