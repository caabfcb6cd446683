/*
 * Matches answers to waiting threads through two levels of locking: the table's mutex guards the
 * id map, each slot's mutex its answer. The two are never held together, since a slot is filled or
 * closed only after the table's lock is released.
 */
#include "browser/host/pending_table.hpp"

namespace tarvo::browser::host {

std::optional<BrowserResponse> ReplySlot::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate also covers an answer delivered before the wait began.
  changed_.wait_for(lock, limit, [&] { return answer_.has_value() || closed_; });
  return std::move(answer_);
}

void ReplySlot::deliver(BrowserResponse answer) {
  {
    std::lock_guard lock(mutex_);
    // The first answer wins; later ones are dropped.
    if (closed_ || answer_) return;
    answer_ = std::move(answer);
  }
  changed_.notify_all();
}

void ReplySlot::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

std::shared_ptr<ReplySlot> PendingTable::register_pending(const std::string& id) {
  auto slot = std::make_shared<ReplySlot>();
  std::shared_ptr<ReplySlot> replaced;
  {
    std::lock_guard lock(mutex_);
    auto& entry = waiting_[id];
    replaced = std::exchange(entry, slot);
  }
  if (replaced) replaced->close();
  return slot;
}

void PendingTable::remove_pending(const std::string& id, const std::shared_ptr<ReplySlot>& slot) {
  std::lock_guard lock(mutex_);
  const auto found = waiting_.find(id);
  if (found != waiting_.end() && found->second == slot) waiting_.erase(found);
}

void PendingTable::deliver(BrowserResponse answer) {
  std::shared_ptr<ReplySlot> slot;
  {
    std::lock_guard lock(mutex_);
    const auto found = waiting_.find(answer.id);
    if (found == waiting_.end()) return;
    slot = std::move(found->second);
    // Erased on delivery, so a second answer with this id finds no waiter.
    waiting_.erase(found);
  }
  slot->deliver(std::move(answer));
}

}  // namespace tarvo::browser::host
