// Chunk preparation: workers claim the chunk's files in order; the scan
// waits for each file in turn and gives up one whose deadline has passed,
// starting a replacement worker so the rest of the chunk goes on at full
// width while the given-up one finishes beside it.

#include "file-watch/scan_preparation.hpp"

#include "common/concurrency/byte_budget.hpp"
#include "common/concurrency/parallel_map.hpp"
#include "common/concurrency/thread.hpp"
#include "common/files/zip.hpp"
#include "extract/document_text.hpp"
#include "extract/extraction_deadline.hpp"
#include "platform/process/free_heap.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace tarvo::file_watch {
namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting scan asks whether it should stop.
constexpr std::chrono::milliseconds kStopPoll{50};

// What an extraction holds grows with its file and with what it
// decompresses, so several huge files take turns while small ones pass
// beside them.
common::ByteBudget& preparation_budget() {
  // Never destroyed: a given-up preparation may still hand its share back
  // while the program exits.
  static common::ByteBudget* budget = new common::ByteBudget(kPreparationBudgetBytes);
  return *budget;
}

// A file whose contents are not read, or whose size cannot be read, weighs
// nothing; the latter's preparation fails on its own.
std::uint64_t preparation_weight(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > kExtractionLimit) return 0;
  return static_cast<std::uint64_t>(size);
}

std::atomic<std::size_t> running_count{0};

// What an extraction decompresses from its archives, charged to the
// preparation budget beside its file's share. Among others a charge that
// does not fit is refused, and the file is prepared again once its share
// is the whole budget; alone, what it holds may take the rest of the budget
// and no more. What the readers build from it (parsed trees) is charged
// while they hold it.
class PreparationInflation final : public common::ZipInflationBound {
 public:
  PreparationInflation(common::ByteBudget::Share& share, bool alone, std::uint64_t weight)
      : share_(share), left_(alone ? kPreparationBudgetBytes - std::min(weight, kPreparationBudgetBytes) : 0),
        alone_(alone) {}

  std::optional<std::string> charge(std::uint64_t bytes) override {
    std::lock_guard lock(mutex_);
    if (bytes <= left_) {
      left_ -= bytes;
      return std::nullopt;
    }
    if (!alone_ && preparation_budget().try_grow(share_, bytes - left_)) {
      left_ = 0;
      return std::nullopt;
    }
    refused_ = true;
    return fmt::format("{} ({} MiB)", kPreparationBoundReached, kPreparationBudgetBytes >> 20);
  }

  // What is given back stays with the share for the extraction's later
  // charges.
  void release(std::uint64_t bytes) override {
    std::lock_guard lock(mutex_);
    left_ += bytes;
  }

  // Whether a charge was refused while other files held part of the budget.
  bool refused_beside_others() const {
    std::lock_guard lock(mutex_);
    return refused_ && !alone_;
  }

 private:
  mutable std::mutex mutex_;
  common::ByteBudget::Share& share_;
  std::uint64_t left_;
  const bool alone_;
  bool refused_ = false;
};

PreparedFile prepare(const PreparationRequest& request, std::int64_t root_id) {
  PreparedFile prepared;
  if (request.overran_fingerprint) {
    std::string fingerprint = overrun_fingerprint(request.path);
    if (!fingerprint.empty() && fingerprint == *request.overran_fingerprint) {
      auto record = prepare_scan_file_by_name(request.path, root_id);
      if (!record) return prepared;
      prepared.outcome = PreparedFile::Outcome::Overran;
      prepared.record = std::move(*record);
      prepared.fingerprint = std::move(fingerprint);
      prepared.repeated = true;
      return prepared;
    }
  }
  auto record = prepare_scan_file(request.path, root_id);
  if (!record) return prepared;
  prepared.outcome = PreparedFile::Outcome::Ready;
  prepared.record = std::move(*record);
  return prepared;
}

// On a worker of its own nothing may escape: a file whose reader throws
// yields no record, as one whose metadata cannot be read.
PreparedFile prepare_caught(const PreparationRequest& request, std::int64_t root_id) {
  try {
    return prepare(request, root_id);
  } catch (...) {
    return {};
  }
}

// What a prepared file holds until the scan writes it.
std::size_t held_weight(const PreparedFile& file) {
  if (!file.record) return 0;
  return file.record->body.size() + file.record->path.native().size() + file.fingerprint.size();
}

PreparedFile overran(const std::filesystem::path& path, std::int64_t root_id) {
  PreparedFile prepared;
  auto record = prepare_scan_file_by_name(path, root_id);
  if (!record) return prepared;
  prepared.outcome = PreparedFile::Outcome::Overran;
  prepared.record = std::move(*record);
  prepared.fingerprint = overrun_fingerprint(path);
  return prepared;
}

}  // namespace

struct ChunkPreparation::State {
  enum class Phase { Waiting, Claimed, Running, Done, GivenUp };
  struct Slot {
    PreparationRequest request;
    Phase phase = Phase::Waiting;
    // Given up at its deadline, not because the chunk was.
    bool overran = false;
    Clock::time_point started;
    PreparedFile result;
  };

  std::mutex mutex;
  std::condition_variable changed;
  // Never resized once made, so a worker's reference to its slot stays good.
  std::vector<Slot> slots;
  std::size_t next = 0;
  // Workers that count toward `target`; a given-up one no longer does.
  std::size_t active = 0;
  std::size_t target = 0;
  std::size_t overran_running = 0;
  bool closed = false;
  std::int64_t root_id = 0;
  std::chrono::milliseconds deadline{0};
  // The prepared bodies not yet taken, and the most they may hold before
  // the workers wait.
  std::size_t held = 0;
  std::size_t held_limit = 0;

  // Starts one more counted worker, the first of a chunk starting the rest
  // before it works; false when none could be started.
  static bool spawn(const std::shared_ptr<State>& state, bool first) {
    auto thread = common::spawn_thread("tarvo-prepare", 0, [state, first](std::stop_token) {
      if (first) start_the_rest(state);
      work(state);
    });
    if (!thread) return false;
    thread->detach();
    return true;
  }

  // The first worker of a chunk starts the others, so the scan that made
  // the chunk pays for starting one thread, not one per core.
  static void start_the_rest(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    while (!state->closed && state->active < state->target && state->next < state->slots.size()) {
      ++state->active;
      lock.unlock();
      const bool started = spawn(state, false);
      lock.lock();
      if (!started) {
        --state->active;
        return;
      }
    }
  }

  static void work(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    while (true) {
      // Every file the chunk holds ready was claimed before the one the
      // scan waits for, so the scan always takes one and the wait ends.
      state->changed.wait(lock, [&] { return state->closed || state->held < state->held_limit; });
      if (state->closed || state->next >= state->slots.size()) break;
      Slot& slot = state->slots[state->next++];
      slot.phase = Phase::Claimed;
      const PreparationRequest request = slot.request;
      ++running_count;
      lock.unlock();
      PreparedFile result;
      const std::uint64_t weight = preparation_weight(request.path);
      for (bool alone = false;; alone = true) {
        auto share = preparation_budget().take(alone ? kPreparationBudgetBytes : weight);
        // Alone, every other reading has ended: what they freed goes back to
        // the system before this one fills a heap of its own, or both would
        // count (three refused PDFs of 300,000 pages peaked at 1.2 GB).
        if (alone) platform::return_free_heap();
        lock.lock();
        const bool wanted = slot.phase == Phase::Claimed;
        Clock::time_point deadline_at;
        if (wanted) {
          slot.phase = Phase::Running;
          slot.started = Clock::now();
          deadline_at = slot.started + state->deadline;
          state->changed.notify_all();
        }
        lock.unlock();
        if (!wanted) break;
        const auto inflation = std::make_shared<PreparationInflation>(share, alone, weight);
        {
          // The readers that can stop do so at the deadline: a given-up
          // reading then ends instead of running on.
          const extract::ExtractionDeadlineScope deadline(deadline_at);
          const common::ZipInflationScope bound(inflation);
          result = prepare_caught(request, state->root_id);
          // What a reader gave up on is partial: the file passed its
          // deadline, however soon the scan would have seen it.
          if (deadline.reached()) {
            result = overran(request.path, state->root_id);
            break;
          }
        }
        if (!inflation->refused_beside_others()) break;
        // Cut short only because other files held the budget: the file
        // waits, off its deadline's clock, to be read again by itself.
        lock.lock();
        const bool still_wanted = slot.phase == Phase::Running;
        if (still_wanted) slot.phase = Phase::Claimed;
        lock.unlock();
        if (!still_wanted) break;
      }
      --running_count;
      lock.lock();
      if (slot.phase == Phase::Running) {
        slot.result = std::move(result);
        slot.phase = Phase::Done;
        state->held += held_weight(slot.result);
        state->changed.notify_all();
        continue;
      }
      // Given up: a replacement may have taken this worker's place.
      if (slot.overran) --state->overran_running;
      if (state->active >= state->target) return;
      ++state->active;
    }
    --state->active;
  }
};

std::string overrun_fingerprint(const std::filesystem::path& path) {
  auto hash = extract::file_content_hash(path);
  if (!hash) return {};
  if (!hash->empty()) return std::move(*hash);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return fmt::format("{}:{}", static_cast<std::int64_t>(info.st_size), modification_seconds(info.st_mtim));
}

std::size_t running_preparations() { return running_count.load(); }

ChunkPreparation::ChunkPreparation(std::vector<PreparationRequest> files, std::int64_t root_id,
                                   std::chrono::milliseconds deadline, std::size_t held_bytes_limit)
    : state_(std::make_shared<State>()) {
  state_->root_id = root_id;
  state_->deadline = deadline;
  state_->held_limit = held_bytes_limit;
  state_->slots.resize(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) state_->slots[i].request = std::move(files[i]);
  state_->target = std::min(files.size(), common::DataParallelPool::instance().worker_count());
  std::lock_guard lock(state_->mutex);
  if (state_->target > 0 && State::spawn(state_, true)) ++state_->active;
}

ChunkPreparation::~ChunkPreparation() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  for (auto& slot : state_->slots) {
    if (slot.phase == State::Phase::Claimed || slot.phase == State::Phase::Running) slot.phase = State::Phase::GivenUp;
  }
  state_->changed.notify_all();
}

std::size_t ChunkPreparation::held_bytes() const {
  std::lock_guard lock(state_->mutex);
  return state_->held;
}

std::optional<PreparedFile> ChunkPreparation::take(std::size_t index, const KeepGoing& keep_going) {
  State& state = *state_;
  std::unique_lock lock(state.mutex);
  State::Slot& slot = state.slots[index];
  while (true) {
    if (slot.phase == State::Phase::Done) {
      state.held -= held_weight(slot.result);
      state.changed.notify_all();
      return std::move(slot.result);
    }
    const auto now = Clock::now();
    if (slot.phase == State::Phase::Running && now >= slot.started + state.deadline) {
      slot.phase = State::Phase::GivenUp;
      slot.overran = true;
      --state.active;
      ++state.overran_running;
      // Given-up workers beyond one per core are not replaced: the chunk
      // then goes on with fewer until they end.
      if (state.next < state.slots.size() && state.overran_running <= state.target && State::spawn(state_, false)) {
        ++state.active;
      }
      lock.unlock();
      return overran(slot.request.path, state.root_id);
    }
    if (slot.phase == State::Phase::Waiting && state.active == 0 && state.overran_running == 0) {
      // No worker could be started, and no given-up one will come back to
      // take the rest: the scan prepares the file itself.
      slot.phase = State::Phase::Done;
      state.next = index + 1;
      lock.unlock();
      return prepare(slot.request, state.root_id);
    }
    lock.unlock();
    if (!keep_going()) return std::nullopt;
    lock.lock();
    auto wait = kStopPoll;
    if (slot.phase == State::Phase::Running) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(slot.started + state.deadline - Clock::now());
      wait = std::clamp(left, std::chrono::milliseconds(1), kStopPoll);
    }
    state.changed.wait_for(lock, wait);
  }
}

}  // namespace tarvo::file_watch
