#pragma once

// Keeps background work and destructive operations apart.
//
// Work that reads or writes the store (scans, chat turns, the memory learner,
// the index jobs) holds a shared token; an update install and the workspace
// rename and delete take the exclusive side. Neither side ever waits: a
// request that cannot be granted fails at once with a code the front end
// understands, and the caller tries again later.

#include "common/concurrency/poison_mutex.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarvo::desktop {

inline constexpr std::string_view kUpdateInstalling = "update_installing";
inline constexpr std::string_view kUpdateBusy = "update_busy";
inline constexpr std::string_view kUpdateUnavailable = "update_unavailable";

struct WorkGateCounts {
  std::uint64_t shared_count = 0;
  bool exclusive = false;

  bool operator==(const WorkGateCounts&) const = default;
};

class WorkGate {
 public:
  // The two fields behind the gate's lock. A holder that fails inside leaves
  // the lock poisoned: from then on every enter request is refused with
  // "update_unavailable" and the leave operations change nothing.
  common::PoisonMutex<WorkGateCounts>& state() { return state_; }

  // A copy of the fields; the neutral value when the lock is poisoned.
  WorkGateCounts counts();

 private:
  common::PoisonMutex<WorkGateCounts> state_;
};

using WorkGateHandle = std::shared_ptr<WorkGate>;

// Scope-bound: leaving the scope (or release()) gives the share back once.
class SharedWorkToken {
 public:
  explicit SharedWorkToken(WorkGateHandle gate) : gate_(std::move(gate)) {}
  SharedWorkToken(SharedWorkToken&&) noexcept = default;
  SharedWorkToken& operator=(SharedWorkToken&& other) noexcept;
  SharedWorkToken(const SharedWorkToken&) = delete;
  SharedWorkToken& operator=(const SharedWorkToken&) = delete;
  ~SharedWorkToken() { release(); }

  void release() noexcept;

 private:
  WorkGateHandle gate_;
};

class ExclusiveWorkToken {
 public:
  explicit ExclusiveWorkToken(WorkGateHandle gate) : gate_(std::move(gate)) {}
  ExclusiveWorkToken(ExclusiveWorkToken&&) noexcept = default;
  ExclusiveWorkToken& operator=(ExclusiveWorkToken&& other) noexcept;
  ExclusiveWorkToken(const ExclusiveWorkToken&) = delete;
  ExclusiveWorkToken& operator=(const ExclusiveWorkToken&) = delete;
  ~ExclusiveWorkToken() { release(); }

  void release() noexcept;

 private:
  WorkGateHandle gate_;
};

// Refused with "update_installing" while the exclusive side is held, with
// "update_unavailable" when the gate's lock is poisoned.
tl::expected<SharedWorkToken, std::string> work_gate_enter_shared(const WorkGateHandle& gate);

// Refused with "update_busy" while any shared token or the exclusive side is
// held, with "update_unavailable" when the gate's lock is poisoned.
tl::expected<ExclusiveWorkToken, std::string> work_gate_enter_exclusive(const WorkGateHandle& gate);

// The release steps the tokens run. The shared count never goes below 0.
void work_gate_leave_shared(WorkGate& gate) noexcept;
void work_gate_leave_exclusive(WorkGate& gate) noexcept;

}  // namespace tarvo::desktop
