/*
 * Queues log records and exports them in batches from one worker thread. Producers and worker
 * share a State guarded by one mutex and one condition variable. Emitting only queues; the worker
 * wakes on the schedule delay, a full batch, a flush ticket or a stop, drains the queue and then
 * marks the tickets it saw as done. Flush and shutdown wait on the same condition variable for the
 * worker's answer.
 */
#include "otel/logs/logger_provider.hpp"

#include "common/concurrency/thread.hpp"
#include "otel/transport/otlp_timeout.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace tarvo::otel {
namespace {

thread_local bool worker_thread = false;

void add_text(google::protobuf::RepeatedPtrField<opentelemetry::proto::common::v1::KeyValue>& out,
              const std::string& key, const std::string& value) {
  auto* attribute = out.Add();
  attribute->set_key(key);
  attribute->mutable_value()->set_string_value(value);
}

}  // namespace

BatchLogConfig BatchLogConfig::from_env() {
  BatchLogConfig config;
  read_batch_env("OTEL_BLRP_", config);
  return config;
}

// Builds one resource with one scope per distinct target, in the order in which the targets first
// appear. Records with targets a, b, a give scope a with two records and scope b with one.
opentelemetry::proto::collector::logs::v1::ExportLogsServiceRequest logs_export_request(
    const std::vector<LogRecordData>& records, const Attributes& resource) {
  opentelemetry::proto::collector::logs::v1::ExportLogsServiceRequest request;
  auto* resource_logs = request.add_resource_logs();
  for (const auto& [key, value] : resource) add_text(*resource_logs->mutable_resource()->mutable_attributes(), key, value);
  std::map<std::string, opentelemetry::proto::logs::v1::ScopeLogs*> scopes;
  for (const auto& record : records) {
    auto& scope = scopes[record.target];
    // The map inserts null for a new target. Stored pointers stay valid as scopes are added,
    // because a repeated message field holds its elements by pointer.
    if (scope == nullptr) {
      scope = resource_logs->add_scope_logs();
      scope->mutable_scope()->set_name(record.target);
    }
    auto* out = scope->add_log_records();
    out->set_time_unix_nano(record.time_unix_nano);
    out->set_observed_time_unix_nano(record.observed_time_unix_nano);
    out->set_severity_number(static_cast<opentelemetry::proto::logs::v1::SeverityNumber>(record.severity_number));
    out->set_severity_text(record.severity_text);
    out->mutable_body()->set_string_value(record.body);
  }
  return request;
}

struct LoggerProvider::State {
  State(PolicyCheckedExporter log_exporter, Attributes attributes, BatchLogConfig batch_config)
      : exporter(std::move(log_exporter)), resource(std::move(attributes)), config(batch_config) {}

  PolicyCheckedExporter exporter;
  Attributes resource;
  BatchLogConfig config;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<LogRecordData> queue;
  // Flush tickets: the first counts requests, the second is the highest request whose drain has
  // finished.
  std::uint64_t flush_requested = 0;
  std::uint64_t flush_done = 0;
  bool stopping = false;
  bool stopped = false;
  bool shut_down = false;
  // Outcome of the latest batch; draining an empty queue leaves it unchanged.
  ExportResult last;

  bool has_work() const {
    return stopping || queue.size() >= config.max_export_batch_size || flush_requested > flush_done;
  }

  void run() {
    worker_thread = true;
    std::unique_lock lock(mutex);
    while (true) {
      // A time-out also goes on to the drain, so records short of a full batch leave after the
      // delay.
      changed.wait_for(lock, config.scheduled_delay, [&] { return has_work(); });
      // Read before the drain, so that only flushes asked for by now are answered. If 3 is read
      // here and ticket 4 is taken during an export, flush_done becomes 3 and has_work() stays
      // true for another round.
      const std::uint64_t flush = flush_requested;
      while (!queue.empty()) {
        std::vector<LogRecordData> batch;
        while (!queue.empty() && batch.size() < config.max_export_batch_size) {
          batch.push_back(std::move(queue.front()));
          queue.pop_front();
        }
        // Unlocked during the export, so that emit() can go on queueing while a send is slow.
        lock.unlock();
        ExportResult result = exporter.export_request(logs_export_request(batch, resource));
        lock.lock();
        last = std::move(result);
      }
      flush_done = std::max(flush_done, flush);
      changed.notify_all();
      // The lock is held from the last empty check to here and emit() refuses once stopping is
      // set, so no record is left behind.
      if (stopping) break;
    }
    stopped = true;
    changed.notify_all();
  }
};

tl::expected<std::shared_ptr<LoggerProvider>, std::string> LoggerProvider::start(PolicyCheckedExporter exporter,
                                                                                 Attributes resource,
                                                                                 BatchLogConfig config) {
  auto state = std::make_shared<State>(std::move(exporter), std::move(resource), config);
  // The worker holds the state itself, so that it may outlive a provider
  // whose shutdown stopped waiting for it.
  auto worker = common::spawn_thread("otel-batch-log", 0, [state](std::stop_token) { state->run(); });
  if (!worker) return tl::unexpected("failed to start the batch log processor's thread: " + worker.error());
  std::shared_ptr<LoggerProvider> provider(new LoggerProvider(std::move(state)));
  provider->worker_ = std::move(*worker);
  return provider;
}

LoggerProvider::~LoggerProvider() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->changed.notify_all();
  }
  // After a shutdown that joined the worker there is nothing to detach. Otherwise the worker
  // drains the queue on its own share of the State, and the destructor does not wait for it.
  if (worker_.joinable()) worker_.detach();
}

void LoggerProvider::emit(LogRecordData record) {
  bool wake = false;
  {
    std::lock_guard lock(state_->mutex);
    // The bound covers waiting records only; a batch the worker has already taken comes on top.
    if (state_->stopping || state_->queue.size() >= state_->config.max_queue_size) return;
    state_->queue.push_back(std::move(record));
    wake = state_->queue.size() >= state_->config.max_export_batch_size;
  }
  if (wake) state_->changed.notify_all();
}

ExportResult LoggerProvider::force_flush() {
  std::unique_lock lock(state_->mutex);
  // An ended worker answers no more tickets, so the last outcome is returned without waiting.
  if (state_->stopped) return state_->last;
  const std::uint64_t ticket = ++state_->flush_requested;
  state_->changed.notify_all();
  state_->changed.wait(lock, [&] { return state_->flush_done >= ticket || state_->stopped; });
  return state_->last;
}

ExportResult LoggerProvider::shutdown(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  if (state_->shut_down) {
    return tl::unexpected(ExportFailure{ExportFailure::Kind::AlreadyShutdown, "the logger provider is already shut down"});
  }
  state_->shut_down = true;
  state_->stopping = true;
  ++state_->flush_requested;
  state_->changed.notify_all();
  // On a time-out the worker carries on and stopping stays set; calling again does not resume the
  // wait.
  if (!state_->changed.wait_for(lock, timeout, [&] { return state_->stopped; })) {
    return tl::unexpected(ExportFailure{ExportFailure::Kind::TimedOut, "the logger provider's shutdown timed out"});
  }
  ExportResult last = state_->last;
  lock.unlock();
  // The worker sets stopped as its last step, so this join does not wait for an export.
  if (worker_.joinable()) worker_.join();
  return last;
}

const Attributes& LoggerProvider::resource() const { return state_->resource; }
const BatchLogConfig& LoggerProvider::config() const { return state_->config; }
bool LoggerProvider::on_worker_thread() { return worker_thread; }

}  // namespace tarvo::otel
