#pragma once

// The document indexing pipeline: classifies a list of documents with many
// classifier requests in flight while exactly one thread, the caller's,
// writes to the store. A feeder prepares each document's context on a small
// pool of its own, `concurrency` workers each keep one request running, and
// the writer commits every answer in its own immediate transaction after
// checking that the file did not change meanwhile. A request's journal entry
// is settled only after its answer is stored, so an answer that could not be
// stored stays recoverable.
//
//   auto pool = TRY(ContextPool::create(std::min<std::size_t>(concurrency, 4)));
//   TRY(run_index_pipeline(items, concurrency, *pool, stop, config, lock, counters, rejection, progress));
//   if (rejection) ... the run ends with the billing text ...

#include "search/classification/doc_records.hpp"
#include "search/classification/doc_meta_work_list.hpp"
#include "search/context/document_context_cache.hpp"
#include "search/classification/index_model_config.hpp"
#include "store/error.hpp"

#include <tl/expected.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::search {

inline constexpr std::string_view kNoReadableEvidence = "No readable source evidence for classification";
// One warning per run with failed items, with their count and the first
// failure: a pass over many files that fail alike says so once.
inline constexpr std::string_view kIndexingPassIncomplete = "document indexing pass incomplete";
inline constexpr std::string_view kIndexingThreadFailed = "document indexing thread failed: ";
inline constexpr std::string_view kIndexingThreadNotStarted = "document indexing thread could not start: ";

// The counters of one run. The metadata driver owns them; inside the
// pipeline only the writer changes them.
struct DocMetaCounters {
  // The classifier model of the run.
  std::string model{};
  // Files the driver examined.
  std::uint64_t candidates = 0;
  // New answers stored.
  std::uint64_t classified = 0;
  // Files whose metadata was current or copied (the driver's alone).
  std::uint64_t skipped_cached = 0;
  // Files that failed or changed while they were handled.
  std::uint64_t errors = 0;
  // Failures whose text names a billing or uncertain paid outcome; counted
  // in `errors` too.
  std::uint64_t recovery_required = 0;
  // Files known, copied or newly recorded as refused.
  std::uint64_t unavailable = 0;
  // Rows of `file_doc_metadata` at the end (the driver's alone).
  std::uint64_t current_total = 0;

  friend bool operator==(const DocMetaCounters&, const DocMetaCounters&) = default;
};

// Where a run's progress goes. The job hands in the application's reporter
// (the shared progress map and the windows), which itself decides whether
// the counters are worth telling; without one nothing is reported.
struct DocMetaProgress {
  std::function<void(const DocMetaCounters&)> sink{};

  void report(const DocMetaCounters& counters) const {
    if (sink) sink(counters);
  }
};

// The threads that prepare document contexts: a fixed number, all started
// when the pool is made, so a pool that cannot have its threads fails at
// once instead of halfway through a run.
class ContextPool {
 public:
  // Fails with the system's text of why a thread could not start.
  static tl::expected<std::unique_ptr<ContextPool>, std::string> create(std::size_t threads);

  ContextPool(const ContextPool&) = delete;
  ContextPool& operator=(const ContextPool&) = delete;
  // Waits for its threads, which end once no work is running.
  ~ContextPool();

  std::size_t thread_count() const;

  // Calls body(i) for every i in [0, count) on the pool's threads, in no
  // fixed order, and returns when every call has returned. The first
  // exception a call throws is rethrown here after the others finished.
  void for_each_index(std::size_t count, const std::function<void(std::size_t)>& body);

 private:
  struct State;
  explicit ContextPool(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

// Whether a failure text names a billing or uncertain paid outcome, in the
// exact spelling the backend and the journal use.
bool mentions_billing_outcome(std::string_view text);

// Runs the pipeline over `items` and returns once every thread it started
// has ended. `stop` is set on a billing rejection (by the worker that met
// it, and by the writer, which puts its text into `rejection`, a later one
// replacing an earlier one) and on a fatal error; feeder and workers take no
// new work once it is set. Fails
// with the fatal error: a poisoned store lock, a store failure in the
// unchanged test or a write, a journal entry that could not be settled, or a
// thread that could not start or ended by an exception. What was committed
// before stays.
tl::expected<void, store::StoreError> run_index_pipeline(const DocMetaWorkList& items,
                                                         std::size_t concurrency, ContextPool& context_pool,
                                                         std::atomic<bool>& stop, const IndexModelConfig& config,
                                                         const DocumentStoreLock& store, DocMetaCounters& counters,
                                                         std::optional<std::string>& rejection,
                                                         const DocMetaProgress& progress);

}  // namespace tarvo::search
