#pragma once

// What an application's committed observation leaves in the session for
// the requests after it: the walk itself, the element numbers, the sizes
// that map image coordinates onto the screen, and the bookkeeping of
// invalidation.

#include "cua/service/observation/element_text.hpp"
#include "cua/service/observation/observation_budget.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace tarvo::cua::service {

// An element a verification was made for, held while the state lives.
struct VerificationTarget {
  WindowIdentity identity;
  std::string runtime_id;
  std::string automation_id;
  std::shared_ptr<LiveElement> element;
  std::string key;
};

inline constexpr std::size_t kMaxVerificationTargets = 128;

struct ObservationMemory {
  std::optional<SemanticObservation> native;
  ElementIdRegistry element_ids;
  std::optional<std::uint32_t> observed_pid;
  float screenshot_width = 0;
  float screenshot_height = 0;
  float capture_width = 0;
  float capture_height = 0;
  float origin_x = 0;
  float origin_y = 0;
  bool invalidated = false;
  std::optional<ObservationInstant> invalidated_at;
  std::uint64_t observation_revision = 0;
  std::uint64_t geometry_revision = 0;
  // x, y, width, height rounded, with the process they were taken for.
  std::optional<std::array<std::int64_t, 4>> geometry;
  std::uint32_t geometry_pid = 0;
  std::vector<VerificationTarget> verification_targets;
};

}  // namespace tarvo::cua::service
