/*
 * Reader threads claim batch numbers in ascending order, check each batch inside one transaction
 * and settle its slot, while the consumer collects the results slot by slot. One mutex guards the
 * slots, the claim cursor and the taken mark. One condition variable serves both directions: a
 * settled slot wakes the consumer, and a raised mark wakes the readers. A slot leaves Waiting at
 * most once, and only that ends the consumer's wait, so a claimed batch has to be settled on every
 * path.
 */
#include "file-watch/graph_check_ahead.hpp"

#include "store/connection.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace tarvo::file_watch {

namespace {

// How far the readers may run past the writer: enough to keep it fed, few
// enough that little is thrown away when the writer stops using them.
constexpr std::size_t kBatchesAhead = 8;

}  // namespace

GraphCheckAhead::GraphCheckAhead(const DocumentGraph& graph, const std::filesystem::path& database,
                                 std::span<const std::int64_t> ids, std::size_t per_batch,
                                 std::optional<std::int64_t> run_id, std::size_t readers)
    : graph_(graph),
      database_(database),
      ids_(ids.begin(), ids.end()),
      per_batch_(std::max<std::size_t>(1, per_batch)),
      run_id_(run_id),
      slots_((ids_.size() + per_batch_ - 1) / per_batch_) {
  // The slot count is rounded up, so 10 ids in batches of 4 give 3 slots, the last with 2 ids.
  // Empty ids give no slots and so no threads.
  const std::size_t count = std::min(std::max<std::size_t>(1, readers), slots_.size());
  for (std::size_t i = 0; i < count; ++i) {
    try {
      readers_.emplace_back([this] { read(); });
    } catch (const std::system_error&) {
      // The readers already started share one cursor, so fewer of them still get through all the
      // slots.
      break;
    }
  }
  // Without a reader no batch is checked ahead: the writer checks them all.
  if (readers_.empty()) {
    for (Slot& slot : slots_) slot.state = State::Failed;
  }
}

GraphCheckAhead::~GraphCheckAhead() {
  {
    const std::lock_guard lock(mutex_);
    // Set under the mutex, so that a reader between testing its condition and going to sleep
    // cannot miss the wake-up.
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& reader : readers_) reader.join();
}

std::optional<memory::DocumentGraphMarks> GraphCheckAhead::take(std::size_t offset) {
  if (offset % per_batch_ != 0 || offset / per_batch_ >= slots_.size()) return std::nullopt;
  const std::size_t batch = offset / per_batch_;
  std::unique_lock lock(mutex_);
  // Raised before the wait, because it may be what lets a reader claim this batch. Taking batch 0
  // makes the mark 1, so batches up to 8 may be claimed.
  taken_ = std::max(taken_, batch + 1);
  changed_.notify_all();
  changed_.wait(lock, [&] { return slots_[batch].state != State::Waiting; });
  if (slots_[batch].state != State::Checked) return std::nullopt;
  // The marks are moved out while the slot stays Checked, so each batch is to be taken once.
  return std::move(slots_[batch].marks);
}

bool GraphCheckAhead::ready(std::size_t offset) {
  // An offset without a batch counts as ready because taking it returns nothing without waiting.
  if (offset % per_batch_ != 0 || offset / per_batch_ >= slots_.size()) return true;
  const std::lock_guard lock(mutex_);
  return slots_[offset / per_batch_].state != State::Waiting;
}

std::optional<std::size_t> GraphCheckAhead::claim() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stopping_ || next_ >= slots_.size() || next_ < taken_ + kBatchesAhead; });
  if (stopping_ || next_ >= slots_.size()) return std::nullopt;
  return next_++;
}

void GraphCheckAhead::settle(std::size_t batch, std::optional<memory::DocumentGraphMarks> marks) {
  {
    const std::lock_guard lock(mutex_);
    slots_[batch].state = marks ? State::Checked : State::Failed;
    if (marks) slots_[batch].marks = std::move(*marks);
  }
  changed_.notify_all();
}

void GraphCheckAhead::read() {
  auto reader = store::repo_open_connection(database_, true);
  while (const std::optional<std::size_t> batch = claim()) {
    // A reader without a connection goes on claiming and failing batches; if it left a claimed one
    // Waiting, the consumer would block on it.
    if (!reader) {
      settle(*batch, std::nullopt);
      continue;
    }
    const std::size_t first = *batch * per_batch_;
    const std::span<const std::int64_t> ids(ids_.data() + first, std::min(per_batch_, ids_.size() - first));
    // One snapshot for all the batch's reads.
    auto snapshot = store::Transaction::begin(reader->connection, store::TransactionKind::Deferred);
    if (!snapshot) {
      settle(*batch, std::nullopt);
      continue;
    }
    auto checked = graph_.check_ahead(*reader, ids, run_id_);
    (void)snapshot->commit();
    settle(*batch, checked ? std::optional(std::move(*checked)) : std::nullopt);
  }
}

}  // namespace tarvo::file_watch
