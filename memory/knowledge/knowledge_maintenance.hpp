#pragma once

// Two store tasks of the memory learner, run while it holds the shared
// connection: bringing the facts' search terms up to the current term rules
// (real work once per store), and the daily decay of memory episodes.

#include "memory/knowledge/episodes.hpp"
#include "memory/memory_error.hpp"
#include "store/connection.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvo::memory {

inline constexpr std::string_view kSearchIndexVersionSetting = "memory.learning.search_index_version";
inline constexpr std::string_view kSearchIndexVersion = "2";
inline constexpr std::string_view kMaintenanceLastRunSetting = "memory.maintenance.last_run";
inline constexpr float kEpisodeDecayLambda = 0.05F;
// Maintenance runs again once this many seconds have passed.
inline constexpr std::int64_t kMaintenanceInterval = 86'400;

// Unless the store is already at search-terms version "2": recomputes every
// fact's search terms and rebuilds the facts' full-text index in one
// immediate transaction, then records "2". All or nothing; a failure leaves
// the version unwritten so the next start tries again.
tl::expected<void, MemoryError> upgrade_memory_search_terms(store::Connection& connection);

// With learning on, decays the episodes when a day or more has passed since
// the last maintenance (or the clock went back), and records `now` as the
// last run. The decay's result when it ran.
tl::expected<std::optional<EpisodeDecay>, MemoryError> run_memory_maintenance(store::Connection& connection,
                                                                            std::int64_t now);
tl::expected<std::optional<EpisodeDecay>, MemoryError> run_memory_maintenance(store::Connection& connection);

}  // namespace tarvo::memory
