/*
 * Grants and takes back shared and exclusive work tokens by changing two fields under the gate's
 * lock. A token exists only after a successful enter, and its release runs the matching leave
 * once. The lock is held just for the change, not for the work itself.
 */
#include "desktop/background/work_gate.hpp"

#include <utility>

namespace tarvo::desktop {

WorkGateCounts WorkGate::counts() {
  auto state = state_.lock();
  if (!state) return {};
  return **state;
}

SharedWorkToken& SharedWorkToken::operator=(SharedWorkToken&& other) noexcept {
  if (this != &other) {
    // Gives back the share held so far before taking over the other's.
    release();
    gate_ = std::move(other.gate_);
  }
  return *this;
}

void SharedWorkToken::release() noexcept {
  // Clearing the handle first lets an explicit release be followed by the destructor without
  // lowering the count twice.
  if (auto gate = std::exchange(gate_, nullptr)) work_gate_leave_shared(*gate);
}

ExclusiveWorkToken& ExclusiveWorkToken::operator=(ExclusiveWorkToken&& other) noexcept {
  if (this != &other) {
    release();
    gate_ = std::move(other.gate_);
  }
  return *this;
}

void ExclusiveWorkToken::release() noexcept {
  if (auto gate = std::exchange(gate_, nullptr)) work_gate_leave_exclusive(*gate);
}

tl::expected<SharedWorkToken, std::string> work_gate_enter_shared(const WorkGateHandle& gate) {
  auto state = gate->state().lock();
  if (!state) return tl::unexpected(std::string(kUpdateUnavailable));
  if ((*state)->exclusive) return tl::unexpected(std::string(kUpdateInstalling));
  ++(*state)->shared_count;
  // The token copies the handle, so the gate outlives its holders.
  return SharedWorkToken(gate);
}

tl::expected<ExclusiveWorkToken, std::string> work_gate_enter_exclusive(const WorkGateHandle& gate) {
  auto state = gate->state().lock();
  if (!state) return tl::unexpected(std::string(kUpdateUnavailable));
  if ((*state)->shared_count != 0 || (*state)->exclusive) return tl::unexpected(std::string(kUpdateBusy));
  (*state)->exclusive = true;
  return ExclusiveWorkToken(gate);
}

void work_gate_leave_shared(WorkGate& gate) noexcept {
  auto state = gate.state().lock();
  if (!state) return;
  // The count is unsigned: lowering it from 0 would wrap to a huge value and refuse every
  // exclusive request.
  if ((*state)->shared_count > 0) --(*state)->shared_count;
}

void work_gate_leave_exclusive(WorkGate& gate) noexcept {
  auto state = gate.state().lock();
  if (!state) return;
  (*state)->exclusive = false;
}

}  // namespace tarvo::desktop
