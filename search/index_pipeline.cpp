// The document indexing pipeline: a feeder on the context pool, classifier
// workers, and the writer on the caller's thread, joined by two bounded
// channels so that neither prepared contexts nor answers pile up.

#include "search/index_pipeline.hpp"

#include "account/journal/journal_store.hpp"
#include "account/journal/outcome.hpp"
#include "account/session.hpp"
#include "common/concurrency/channel.hpp"
#include "common/logging/logging.hpp"
#include "common/concurrency/thread.hpp"
#include "common/try.hpp"
#include "platform/process/free_heap.hpp"
#include "search/classification/doc_classifier.hpp"
#include "search/classification/doc_meta.hpp"
#include "search/index_errors.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace tarvo::search {
namespace {

constexpr std::string_view kLogTarget = "tarvo::search::doc_meta";
constexpr std::string_view kContextThreadName = "tarvo-doc-context";
constexpr std::string_view kFeederThreadName = "tarvo-doc-feeder";
constexpr std::string_view kWorkerThreadName = "tarvo-doc-meta";
constexpr std::string_view kRequestThreadName = "tarvo-doc-call";
// The writer hands the heap's free pages back after this many results: a
// context built from a long document passes through tens of megabytes, and
// freed, they would stay with the program until the run ends.
constexpr std::uint64_t kResultsBetweenHeapReturns = 64;

auto log() { return common::logger(kLogTarget); }

// The text of the exception in flight, for a thread that ended by one.
std::string exception_text() {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown exception";
  }
}

// ---- messages

// An item is made whole from the run's list when its context is prepared,
// and kept only until its result is written.
using WorkItemHandle = std::shared_ptr<const DocMetaWorkItem>;

struct PreparedItem {
  WorkItemHandle item;
  tl::expected<DocumentContext, store::StoreError> context;
};

struct ClassifiedItem {
  FileDoc doc;
  account::JournalTicket receipt;
};

struct RefusedItem {
  std::string reason;
  // None when no request was made.
  std::optional<account::JournalTicket> receipt;
};

struct FailedItem {
  store::StoreError error;
};

// Dropping a result before its entry is settled releases the entry: the
// journal keeps it, inactive, for recovery.
struct ItemResult {
  WorkItemHandle item;
  std::variant<ClassifiedItem, RefusedItem, FailedItem> outcome;
};

// The prepared channel's one receiver, shared by every worker.
class SharedReceiver {
 public:
  explicit SharedReceiver(common::Receiver<PreparedItem> receiver) : receiver_(std::move(receiver)) {}

  // One item, or none once the channel is closed and empty. Only one worker
  // waits on the channel at a time; the others wait for the lock.
  std::optional<PreparedItem> receive() {
    std::lock_guard lock(mutex_);
    return receiver_.recv();
  }

  // Called by the last worker to end, so a feeder waiting on a full channel
  // is let go even when the workers ended early.
  void close() { receiver_.close(); }

 private:
  std::mutex mutex_;
  common::Receiver<PreparedItem> receiver_;
};

// The first failure of a thread of the run that ended by an exception.
class ThreadFailure {
 public:
  void record(std::string text) {
    std::lock_guard lock(mutex_);
    if (!text_) text_ = std::move(text);
  }
  std::optional<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(text_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> text_;
};

// Runs a thread's body; an exception ends the thread, stops the run and is
// kept for the caller.
template <class F>
void guarded(ThreadFailure& failure, std::atomic<bool>& stop, F&& body) {
  try {
    body();
  } catch (...) {
    stop.store(true);
    failure.record(exception_text());
  }
}

// ---- the feeder

tl::expected<DocumentContext, store::StoreError> context_of(const DocMetaWorkItem& item, const IndexModelConfig& config,
                                                            const DocumentStoreLock& store) {
  if (auto matches = account::ensure_session_matches(config.session_token); !matches) {
    return tl::unexpected(store::StoreError::other(std::move(matches).error()));
  }
  return prepare_document_context(store, item);
}

void prepare_document_contexts(const DocMetaWorkList& items, ContextPool& pool,
                               const std::atomic<bool>& stop, const IndexModelConfig& config,
                               const DocumentStoreLock& store, common::Sender<PreparedItem>& prepared) {
  pool.for_each_index(items.size(), [&](std::size_t index) {
    if (stop.load()) return;
    auto item = std::make_shared<const DocMetaWorkItem>(items.at(index));
    auto context = context_of(*item, config, store);
    if (stop.load()) return;
    (void)prepared.send(PreparedItem{.item = std::move(item), .context = std::move(context)});
  });
}

// ---- a worker

ItemResult classify_prepared(PreparedItem prepared, const IndexModelConfig& config) {
  const DocMetaWorkItem& item = *prepared.item;
  if (!prepared.context) return {prepared.item, FailedItem{std::move(prepared.context).error()}};
  const DocumentContext& context = *prepared.context;
  if (context.evidence.empty()) return {prepared.item, RefusedItem{std::string(kNoReadableEvidence), std::nullopt}};

  auto reply = classify_document(config, item.relative_path, item.extension, item.nested, context.text);
  if (!reply) return {prepared.item, FailedItem{store::StoreError::other(std::move(reply).error())}};
  if (auto* classified = std::get_if<Classified>(&reply->outcome)) {
    return {prepared.item, ClassifiedItem{std::move(classified->doc), std::move(reply->receipt)}};
  }
  if (auto* unusable = std::get_if<Unusable>(&reply->outcome)) {
    return {prepared.item,
            RefusedItem{std::string(kUnusableAnswerReason) + unusable->reason, std::move(reply->receipt)}};
  }
  auto& refused = std::get<Refused>(reply->outcome);
  return {prepared.item, RefusedItem{std::move(refused.message), std::move(reply->receipt)}};
}

// Whether a result is a billing rejection, which stops all new paid work.
bool is_billing_rejection(const ItemResult& result) {
  const auto* failed = std::get_if<FailedItem>(&result.outcome);
  return failed != nullptr && account::is_billing_rejection(failed->error.message());
}

// The classification of one prepared item on a thread that ends with it, or
// on the calling worker when no thread can be started. A request's TLS
// connection, signing and answer free thousands of small blocks, and glibc
// keeps up to seven blocks of each small size in the cache of the thread
// that freed them, out of reach of any trim, for as long as that thread
// lives: over a run's workers (128 by default) that held about 16 MB of the
// program's memory while the run went on. A thread that ends gives its
// cache back to the heap, and starting one costs far less than the request
// it makes.
ItemResult classify_on_own_thread(PreparedItem prepared, const IndexModelConfig& config) {
  std::optional<ItemResult> result;
  std::exception_ptr thrown;
  auto request = common::spawn_thread(std::string(kRequestThreadName), 0, [&](std::stop_token) {
    try {
      result.emplace(classify_prepared(std::move(prepared), config));
    } catch (...) {
      thrown = std::current_exception();
    }
  });
  if (!request) return classify_prepared(std::move(prepared), config);
  request->join();
  if (thrown) std::rethrow_exception(thrown);
  return std::move(*result);
}

void classify_worker(SharedReceiver& prepared, common::Sender<ItemResult>& results, std::atomic<bool>& stop,
                     const IndexModelConfig& config) {
  while (auto next = prepared.receive()) {
    if (stop.load()) continue;  // dropped: no request, nothing for the writer
    ItemResult result = classify_on_own_thread(std::move(*next), config);
    // Raised here as well as by the writer, so that no worker (this one
    // included) starts a request between the rejection and the moment the
    // writer reaches it.
    if (is_billing_rejection(result)) stop.store(true);
    if (!results.send(std::move(result))) return;
  }
}

// ---- the writer

class Writer {
 public:
  Writer(const DocumentStoreLock& store, std::atomic<bool>& stop, DocMetaCounters& counters,
         std::optional<std::string>& rejection, const DocMetaProgress& progress)
      : store_(store), stop_(stop), counters_(counters), rejection_(rejection), progress_(progress) {}

  void handle(ItemResult result) {
    handle_result(std::move(result));
    if (++handled_ % kResultsBetweenHeapReturns == 0) platform::return_free_heap();
  }

  void record_fatal(store::StoreError error) {
    if (!fatal_) fatal_ = std::move(error);
    stop_.store(true);
  }

  std::optional<store::StoreError> take_fatal() { return std::exchange(fatal_, std::nullopt); }

  void log_failures() const {
    if (failed_ == 0) return;
    log()->warn("{} failed={} first_file_id={} first_error={}", kIndexingPassIncomplete, failed_,
                first_failure_.file_id, first_failure_.text);
  }

 private:
  void handle_result(ItemResult result) {
    if (fatal_) return;
    const DocMetaWorkItem& item = *result.item;
    if (auto* failed = std::get_if<FailedItem>(&result.outcome)) return count_failure(item, failed->error.message());

    auto stored = store_outcome(item, result.outcome);
    if (!stored) return record_fatal(std::move(stored).error());
    if (!*stored) {
      // Changed under its request: the answer is not stored, and its entry
      // is released with `result` so the paid answer stays recoverable.
      ++counters_.errors;
      progress_.report(counters_);
      return;
    }
    if (auto settled = settle(result.outcome); !settled) return record_fatal(std::move(settled).error());
    progress_.report(counters_);
  }

  void count_failure(const DocMetaWorkItem& item, const std::string& text) {
    ++counters_.errors;
    if (account::is_billing_rejection(text)) {
      stop_.store(true);
      rejection_ = text;
    } else if (mentions_billing_outcome(text) || account::is_uncertain_outcome(text)) {
      ++counters_.recovery_required;
    }
    if (failed_ == 0) first_failure_ = FirstFailure{item.file_id, text};
    ++failed_;
    progress_.report(counters_);
  }

  // Writes a classified or refused outcome under the store lock; false when
  // the file is no longer the one that was classified.
  tl::expected<bool, store::StoreError> store_outcome(const DocMetaWorkItem& item,
                                                      const std::variant<ClassifiedItem, RefusedItem, FailedItem>& outcome) {
    auto guard = store_();
    if (!guard) return tl::unexpected(err_lock_poisoned_index(std::move(guard).error()));
    store::Connection& connection = (*guard)->connection;
    if (!TRY(document_source_unchanged(connection, item.file_id, item.path, item.snapshot, item.source_hash))) {
      return false;
    }
    if (const auto* classified = std::get_if<ClassifiedItem>(&outcome)) {
      auto transaction = TRY(store::ImmediateTransaction::begin(connection));
      TRY(store_file_doc_metadata(connection, item.file_id, classified->doc, counters_.model, item.metadata_key));
      TRY(transaction.commit());  // leaving early above rolls back
      ++counters_.classified;
    } else {
      const auto& refused = std::get<RefusedItem>(outcome);
      TRY(record_doc_meta_unavailable(connection, item.file_id, counters_.model, item.metadata_key, refused.reason));
      ++counters_.unavailable;
    }
    return true;
  }

  // Settles the request of a stored outcome, after the store lock is gone.
  static tl::expected<void, store::StoreError> settle(const std::variant<ClassifiedItem, RefusedItem, FailedItem>& outcome) {
    const account::JournalTicket* receipt = nullptr;
    if (const auto* classified = std::get_if<ClassifiedItem>(&outcome)) receipt = &classified->receipt;
    if (const auto* refused = std::get_if<RefusedItem>(&outcome); refused && refused->receipt) {
      receipt = &*refused->receipt;
    }
    if (receipt == nullptr) return {};
    if (auto deleted = account::journal_delete_request(*receipt); !deleted) {
      return tl::unexpected(store::StoreError::other(std::move(deleted).error()));
    }
    return {};
  }

  const DocumentStoreLock& store_;
  std::atomic<bool>& stop_;
  DocMetaCounters& counters_;
  std::optional<std::string>& rejection_;
  const DocMetaProgress& progress_;
  std::optional<store::StoreError> fatal_;
  struct FirstFailure {
    std::int64_t file_id = 0;
    std::string text;
  };
  std::uint64_t failed_ = 0;
  FirstFailure first_failure_;
  std::uint64_t handled_ = 0;
};

}  // namespace

// ---- the context pool

struct ContextPool::State {
  std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable work_done;
  // The running call of for_each_index, if any.
  const std::function<void(std::size_t)>* body = nullptr;
  std::size_t count = 0;
  std::size_t next = 0;
  std::size_t running = 0;
  std::exception_ptr failure;
  bool ending = false;
  // One for_each_index at a time.
  std::mutex run_mutex;
  std::vector<common::NamedThread> threads;

  bool finished() const { return next >= count && running == 0; }

  void work() {
    std::unique_lock lock(mutex);
    for (;;) {
      work_ready.wait(lock, [&] { return ending || (body != nullptr && next < count); });
      if (ending) return;
      const std::size_t index = next++;
      ++running;
      const auto* call = body;
      lock.unlock();
      std::exception_ptr failed;
      try {
        (*call)(index);
      } catch (...) {
        failed = std::current_exception();
      }
      lock.lock();
      if (failed && !failure) failure = failed;
      --running;
      if (finished()) work_done.notify_all();
    }
  }

  void end() {
    {
      std::lock_guard lock(mutex);
      ending = true;
    }
    work_ready.notify_all();
    threads.clear();  // joins
  }
};

ContextPool::ContextPool(std::shared_ptr<State> state) : state_(std::move(state)) {}

ContextPool::~ContextPool() {
  if (state_) state_->end();
}

tl::expected<std::unique_ptr<ContextPool>, std::string> ContextPool::create(std::size_t threads) {
  auto state = std::make_shared<State>();
  const std::size_t wanted = std::max<std::size_t>(threads, 1);
  state->threads.reserve(wanted);
  for (std::size_t n = 0; n < wanted; ++n) {
    auto thread = common::spawn_thread(std::string(kContextThreadName), 0,
                                       [raw = state.get()](std::stop_token) { raw->work(); });
    if (!thread) {
      state->end();
      return tl::unexpected(std::move(thread).error());
    }
    state->threads.push_back(std::move(*thread));
  }
  return std::unique_ptr<ContextPool>(new ContextPool(std::move(state)));
}

std::size_t ContextPool::thread_count() const { return state_->threads.size(); }

void ContextPool::for_each_index(std::size_t count, const std::function<void(std::size_t)>& body) {
  if (count == 0) return;
  std::lock_guard run(state_->run_mutex);
  std::unique_lock lock(state_->mutex);
  state_->body = &body;
  state_->count = count;
  state_->next = 0;
  state_->failure = nullptr;
  state_->work_ready.notify_all();
  state_->work_done.wait(lock, [&] { return state_->finished(); });
  state_->body = nullptr;
  std::exception_ptr failed = std::exchange(state_->failure, nullptr);
  lock.unlock();
  if (failed) std::rethrow_exception(failed);
}

// ---- the run

bool mentions_billing_outcome(std::string_view text) {
  constexpr std::array<std::string_view, 12> kMarkers = {
      "billing_predispatch_rejected",
      "billing_recovery_required",
      "upstream_outcome_uncertain",
      "insufficient_credits",
      "401 Unauthorized",
      "402 Payment Required",
      "409 Conflict",
      "credit_balance_exhausted",
      "insufficient_quota",
      "project_spend_limit_exceeded",
      "organization_spend_limit_exceeded",
      "organization_usage_limit_exceeded",
  };
  return std::any_of(kMarkers.begin(), kMarkers.end(),
                     [text](std::string_view marker) { return text.find(marker) != std::string_view::npos; });
}

tl::expected<void, store::StoreError> run_index_pipeline(const DocMetaWorkList& items,
                                                         std::size_t concurrency, ContextPool& context_pool,
                                                         std::atomic<bool>& stop, const IndexModelConfig& config,
                                                         const DocumentStoreLock& store, DocMetaCounters& counters,
                                                         std::optional<std::string>& rejection,
                                                         const DocMetaProgress& progress) {
  const std::size_t workers = std::max<std::size_t>(concurrency, 1);
  auto [prepared_sender, prepared_receiver] = common::bounded_channel<PreparedItem>(workers);
  auto [result_sender, result_receiver] = common::bounded_channel<ItemResult>(workers);
  SharedReceiver prepared(std::move(prepared_receiver));
  std::optional<common::Sender<ItemResult>> own_results(std::move(result_sender));
  ThreadFailure failure;
  std::atomic<std::size_t> workers_left{workers};

  // No thread starts its work before all of them exist, so a run whose
  // threads cannot all start does nothing at all.
  std::promise<bool> start;
  const std::shared_future<bool> started = start.get_future().share();
  std::vector<common::NamedThread> threads;
  threads.reserve(workers + 1);
  std::optional<std::string> not_started;

  auto feeder = common::spawn_thread(
      std::string(kFeederThreadName), 0,
      [&, started, sender = std::move(prepared_sender)](std::stop_token) mutable {
        common::Sender<PreparedItem> own = std::move(sender);  // the channel closes when the feeder ends
        if (!started.get()) return;
        guarded(failure, stop, [&] { prepare_document_contexts(items, context_pool, stop, config, store, own); });
      });
  if (feeder) {
    threads.push_back(std::move(*feeder));
  } else {
    not_started = std::move(feeder).error();
  }
  for (std::size_t n = 0; n < workers && !not_started; ++n) {
    auto worker = common::spawn_thread(
        std::string(kWorkerThreadName), 0, [&, started, sender = *own_results](std::stop_token) mutable {
          common::Sender<ItemResult> own = std::move(sender);
          if (started.get()) guarded(failure, stop, [&] { classify_worker(prepared, own, stop, config); });
          if (workers_left.fetch_sub(1) == 1) prepared.close();
        });
    if (!worker) {
      not_started = std::move(worker).error();
      break;
    }
    threads.push_back(std::move(*worker));
  }
  own_results.reset();  // the result channel closes with the last worker

  if (not_started) {
    start.set_value(false);
    for (auto& thread : threads) thread.join();
    return tl::unexpected(store::StoreError::other(std::string(kIndexingThreadNotStarted) + *not_started));
  }
  start.set_value(true);

  Writer writer(store, stop, counters, rejection, progress);
  while (auto result = result_receiver.recv()) {
    try {
      writer.handle(std::move(*result));
    } catch (...) {
      writer.record_fatal(store::StoreError::other(std::string(kIndexingThreadFailed) + exception_text()));
    }
  }
  for (auto& thread : threads) thread.join();
  writer.log_failures();

  if (auto failed = failure.take()) {
    return tl::unexpected(store::StoreError::other(std::string(kIndexingThreadFailed) + *failed));
  }
  if (auto fatal = writer.take_fatal()) return tl::unexpected(std::move(*fatal));
  return {};
}

}  // namespace tarvo::search
