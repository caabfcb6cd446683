/*
 * Queues finished spans and exports them in batches, from either a thread of its own or a
 * coroutine on a runtime's strand. Both drivers sleep until the delay passes or a wake-up comes,
 * then drain the queue batch by batch and record the last result. Callers and driver share one
 * State, whose mutex guards the queue, the flags and the flush counters. A flush takes a numbered
 * ticket and waits until the driver has reached it; shutdown lets the driver drain once more and
 * waits for it to stop.
 */
#include "otel/trace/batch_span_processor.hpp"

#include "common/concurrency/thread.hpp"
#include "http-client/pool/blocking_wait.hpp"
#include "otel/transport/otlp_timeout.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace tarvo::otel {

using Strand = asio::strand<asio::io_context::executor_type>;

// Held by shared_ptr so that the runtime task can keep it alive by itself. The worker thread has
// only a raw pointer and relies on shutdown joining it.
struct BatchSpanProcessor::State {
  State(SpanExporter span_exporter, BatchConfig batch_config) : exporter(std::move(span_exporter)), config(batch_config) {}

  SpanExporter exporter;
  BatchConfig config;
  BatchDriver driver = BatchDriver::WorkerThread;
  std::shared_ptr<common::AsyncRuntime> runtime;
  // Engaged for the runtime task only; wake must not reach it with the other driver.
  std::optional<Strand> strand;
  // The runtime task's timer, touched on the strand only. It is shared with
  // the wake-ups posted there, which may run after the processor is gone (a
  // shutdown that finds the task ended returns at once).
  std::shared_ptr<asio::steady_timer*> timer = std::make_shared<asio::steady_timer*>(nullptr);

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<SpanData> queue;
  std::size_t dropped = 0;
  // The last ticket handed out; flush_done is the highest one served, so a flush is pending while
  // the two differ.
  std::uint64_t flush_requested = 0;
  std::uint64_t flush_done = 0;
  // Set by shutdown to refuse new spans; stopped is set by the driver after its final drain.
  bool stopping = false;
  bool stopped = false;
  ExportResult last;
  common::NamedThread worker;

  // Called with the mutex held. With a batch size of 512, 511 spans wait for the delay and the
  // 512th ends the wait.
  bool has_work() const {
    return stopping || queue.size() >= config.max_export_batch_size || flush_requested > flush_done;
  }
  // Called with the mutex held. Takes the oldest spans first: 1100 queued with a limit of 512
  // leave as 512, 512 and 76, and then an empty batch.
  std::vector<SpanData> take_batch() {
    std::vector<SpanData> batch;
    while (!queue.empty() && batch.size() < config.max_export_batch_size) {
      batch.push_back(std::move(queue.front()));
      queue.pop_front();
    }
    return batch;
  }
  void wake() {
    if (driver == BatchDriver::WorkerThread) {
      changed.notify_all();
      return;
    }
    // Copies the shared timer pointer instead of capturing this, so the handler does not depend on
    // the State.
    asio::post(*strand, [timer = timer] {
      if (*timer != nullptr) (*timer)->cancel();
    });
  }
};

namespace {

void run_worker(BatchSpanProcessor::State& state) {
  std::unique_lock lock(state.mutex);
  while (true) {
    state.changed.wait_for(lock, state.config.scheduled_delay, [&] { return state.has_work(); });
    // Read before draining: spans queued before this ticket are exported below. A later ticket
    // keeps has_work true, so the next round starts without the delay.
    const std::uint64_t flush = state.flush_requested;
    while (!state.queue.empty()) {
      auto batch = state.take_batch();
      // The lock is released during the export so that on_end is not held up by the network.
      lock.unlock();
      ExportResult result = state.exporter.export_spans(batch);
      lock.lock();
      state.last = std::move(result);
    }
    state.flush_done = std::max(state.flush_done, flush);
    state.changed.notify_all();
    if (state.stopping) break;
  }
  state.stopped = true;
  state.changed.notify_all();
}

// Takes the pointer by value, so the coroutine's frame owns a share of the State for as long as it
// runs.
asio::awaitable<void> run_task(std::shared_ptr<BatchSpanProcessor::State> state) {
  asio::steady_timer timer(*state->strand);
  *state->timer = &timer;
  while (true) {
    bool stopping = false;
    {
      std::lock_guard lock(state->mutex);
      stopping = state->stopping;
    }
    // Once stopping is set no wait is started, since the wake-up for it may already have passed.
    if (!stopping) {
      timer.expires_after(state->config.scheduled_delay);
      asio::error_code ignored;
      // A wake-up cancels the timer; redirect_error turns that into an ignored code instead of an
      // exception that would end the task.
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    std::uint64_t flush = 0;
    while (true) {
      std::vector<SpanData> batch;
      {
        std::lock_guard lock(state->mutex);
        // Ticket and batch are read under one lock, so an empty batch proves that the spans before
        // this ticket have been exported.
        flush = state->flush_requested;
        stopping = state->stopping;
        batch = state->take_batch();
      }
      if (batch.empty()) break;
      // At the time-out the export is given up: its request stops sending,
      // and the batch ends as timed out once nothing of it is in flight.
      auto abandonment = std::make_shared<std::atomic<bool>>(false);
      std::function<ExportResult()> work = [state, batch = std::move(batch), abandonment] {
        return state->exporter.export_spans(batch, abandonment);
      };
      asio::steady_timer limit(*state->strand, state->config.export_timeout);
      // Cancelling the limit delivers an error, so the flag is set only if the time-out really ran
      // out.
      limit.async_wait([abandonment](const asio::error_code& error) {
        if (!error) abandonment->store(true);
      });
      auto outcome = co_await http_client::async_blocking<ExportResult>(std::move(work), asio::use_awaitable);
      limit.cancel();
      ExportResult result = tl::unexpected(ExportFailure{ExportFailure::Kind::TimedOut, "export timed out"});
      // An export that finishes after the limit fired is still reported as timed out.
      if (!abandonment->load()) result = outcome ? std::move(*outcome) : export_failed(outcome.error());
      std::lock_guard lock(state->mutex);
      state->last = std::move(result);
    }
    {
      std::lock_guard lock(state->mutex);
      state->flush_done = std::max(state->flush_done, flush);
    }
    state->changed.notify_all();
    if (stopping) break;
  }
  *state->timer = nullptr;
  {
    std::lock_guard lock(state->mutex);
    state->stopped = true;
  }
  state->changed.notify_all();
}

}  // namespace

BatchConfig BatchConfig::from_env() {
  BatchConfig config;
  read_batch_env("OTEL_BSP_", config);
  // At least one export is allowed, so a setting of 0 becomes 1.
  config.max_concurrent_exports = std::max<std::size_t>(
      1, otlp_size_env("OTEL_BSP_MAX_CONCURRENT_EXPORTS", config.max_concurrent_exports));
  return config;
}

tl::expected<std::shared_ptr<BatchSpanProcessor>, std::string> BatchSpanProcessor::start(SpanExporter exporter, BatchConfig config,
                                                              BatchDriver driver,
                                                              std::shared_ptr<common::AsyncRuntime> runtime) {
  auto state = std::make_shared<State>(std::move(exporter), config);
  state->driver = driver;
  if (driver == BatchDriver::RuntimeTask) {
    // Runtime and strand must be in place before the task is spawned, because it builds its timer
    // on the strand.
    state->runtime = std::move(runtime);
    state->strand.emplace(asio::make_strand(state->runtime->executor()));
    asio::co_spawn(*state->strand, run_task(state), asio::detached);
  } else {
    auto worker = common::spawn_thread("otel-batch-span", 0, [raw = state.get()](std::stop_token) { run_worker(*raw); });
    if (!worker) return tl::unexpected("failed to start the batch span processor's thread: " + worker.error());
    state->worker = std::move(*worker);
  }
  return std::shared_ptr<BatchSpanProcessor>(new BatchSpanProcessor(std::move(state)));
}

BatchSpanProcessor::~BatchSpanProcessor() { shutdown(); }

void BatchSpanProcessor::on_end(const SpanData& span) {
  bool wake = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    // A full queue drops the new span and counts it; the spans already waiting are kept.
    if (state_->queue.size() >= state_->config.max_queue_size) {
      ++state_->dropped;
      return;
    }
    state_->queue.push_back(span);
    wake = state_->queue.size() >= state_->config.max_export_batch_size;
  }
  if (wake) state_->wake();
}

// Blocks the caller until its ticket is served, so the runtime needs another thread free to run
// the task. After a shutdown it returns the last result at once.
ExportResult BatchSpanProcessor::force_flush() {
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped) return state_->last;
    ticket = ++state_->flush_requested;
  }
  state_->wake();
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->flush_done >= ticket || state_->stopped; });
  return state_->last;
}

ExportResult BatchSpanProcessor::shutdown() {
  {
    std::lock_guard lock(state_->mutex);
    // Repeated calls, including the destructor's, add no further ticket and just wait for stopped.
    if (!state_->stopping) {
      state_->stopping = true;
      ++state_->flush_requested;
    }
  }
  state_->wake();
  {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->stopped; });
  }
  // Not joinable with the runtime task, nor on a second call.
  if (state_->worker.joinable()) state_->worker.join();
  std::lock_guard lock(state_->mutex);
  return state_->last;
}

BatchDriver BatchSpanProcessor::driver() const { return state_->driver; }
const BatchConfig& BatchSpanProcessor::config() const { return state_->config; }
std::size_t BatchSpanProcessor::dropped_spans() const {
  std::lock_guard lock(state_->mutex);
  return state_->dropped;
}

}  // namespace tarvo::otel
