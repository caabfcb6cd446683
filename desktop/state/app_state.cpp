/*
 * Releases the reconciler through its handle and passes wake-ups to the memory learner, both over
 * optional senders that may be empty.
 */
#include "desktop/state/app_state.hpp"

#include <utility>

namespace tarvo::desktop {

ReconcilerHandle::ReconcilerHandle(common::Sender<Signal> stop, common::NamedThread thread)
    : stop_(std::move(stop)), thread_(std::move(thread)) {}

// A moved-from optional still counts as filled, so exchange empties it; otherwise the old handle's
// destructor would use its sender too.
ReconcilerHandle::ReconcilerHandle(ReconcilerHandle&& other) noexcept
    : stop_(std::exchange(other.stop_, std::nullopt)), thread_(std::move(other.thread_)) {}

ReconcilerHandle::~ReconcilerHandle() {
  if (stop_) {
    stop_->send(Signal{});
    stop_->close();
  }
  thread_.detach();
}

AppState::AppState(SharedStore store, std::shared_ptr<UiReaderPool> ui_readers)
    : store(std::move(store)), ui_readers(std::move(ui_readers)) {}

void AppState::wake_learner() {
  if (learner_wake) learner_wake->try_send(Signal{});
}

}  // namespace tarvo::desktop
