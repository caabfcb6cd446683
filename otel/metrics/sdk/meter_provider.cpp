/*
 * Connects meters, instruments and readers into one metrics pipeline. Meters add instruments to a
 * shared state; a reader asks that state to produce a request, which gathers the instruments'
 * points for that reader's index. A manual reader does this when called, while a periodic one also
 * runs a worker thread that collects and exports at an interval. Readers refer to the state
 * weakly, so a reader does not keep the pipeline alive. Shutdown is one-way: a second call on a
 * reader or on the provider returns an error.
 */
#include "otel/metrics/sdk/meter_provider.hpp"

namespace tarvo::otel {

struct MeterProvider::State final : MetricProducer {
  struct Scope {
    std::string name;
    std::vector<std::shared_ptr<Instrument>> instruments;
  };

  Attributes resource;
  std::size_t readers = 0;
  std::uint64_t start_unix_nano = 0;
  // Guards scopes and last_collection. The resource, reader count and start time are set in the
  // provider's constructor before any reader is registered, and are then read without the lock.
  std::mutex mutex;
  std::vector<Scope> scopes;
  std::vector<std::uint64_t> last_collection;  // per reader

  // A false result means no points, but `out` has already received a resource entry, so callers
  // drop the request in that case.
  bool produce(std::size_t reader, Temporality temporality, MetricsRequest& out) override {
    std::vector<std::pair<std::string, std::vector<std::shared_ptr<Instrument>>>> taken;
    std::uint64_t start = start_unix_nano;
    const std::uint64_t now = unix_nanos_now();
    {
      std::lock_guard lock(mutex);
      if (reader >= last_collection.size()) return false;
      // Delta points start where this reader's previous collection ended. With a start at 100 and
      // collections at 160 and 220, delta points cover 100-160 and 160-220, cumulative ones
      // 100-160 and 100-220.
      if (temporality != Temporality::Cumulative) start = last_collection[reader];
      last_collection[reader] = now;
      // Copying the shared pointers lets the slower collection run without the lock, so new
      // instruments can be created meanwhile.
      for (const auto& scope : scopes) taken.emplace_back(scope.name, scope.instruments);
    }
    auto* resource_metrics = out.add_resource_metrics();
    for (const auto& [key, value] : resource) {
      auto* attribute = resource_metrics->mutable_resource()->add_attributes();
      attribute->set_key(key);
      attribute->mutable_value()->set_string_value(value);
    }
    bool any = false;
    for (const auto& [name, instruments] : taken) {
      opentelemetry::proto::metrics::v1::ScopeMetrics scope;
      scope.mutable_scope()->set_name(name);
      for (const auto& instrument : instruments) {
        opentelemetry::proto::metrics::v1::Metric metric;
        if (instrument->collect(reader, temporality, start, now, metric)) *scope.add_metrics() = std::move(metric);
      }
      if (scope.metrics_size() == 0) continue;
      *resource_metrics->add_scope_metrics() = std::move(scope);
      any = true;
    }
    return any;
  }
};

namespace {

const std::string kShutDown = "the metrics pipeline is already shut down";

}  // namespace

void ManualReader::register_pipeline(std::weak_ptr<MetricProducer> producer, std::size_t index) {
  std::lock_guard lock(mutex_);
  producer_ = std::move(producer);
  index_ = index;
  registered_ = true;
}

tl::expected<std::optional<MetricsRequest>, std::string> ManualReader::collect() {
  std::shared_ptr<MetricProducer> producer;
  std::size_t index = 0;
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) return tl::unexpected(kShutDown);
    if (!registered_) return tl::unexpected(std::string("the reader is not registered with a meter provider"));
    // Holding a shared pointer keeps the pipeline alive through produce(), which runs after the
    // lock is released.
    producer = producer_.lock();
    index = index_;
  }
  if (!producer) return tl::unexpected(kShutDown);
  MetricsRequest request;
  // An empty optional means there was nothing to report; errors are kept for a reader that is shut
  // down, unregistered or without its pipeline.
  if (!producer->produce(index, temporality_, request)) return std::nullopt;
  return request;
}

MetricsOutcome ManualReader::shutdown(std::chrono::milliseconds) {
  std::lock_guard lock(mutex_);
  if (shut_down_) return tl::unexpected(kShutDown);
  shut_down_ = true;
  producer_.reset();
  return {};
}

// Shared by the reader and its worker thread, so it outlives whichever of the two finishes first.
struct PeriodicReader::State {
  State(MetricsExporter metrics_exporter, std::chrono::milliseconds every)
      : temporality(metrics_exporter.temporality), exporter(std::move(metrics_exporter)), interval(every) {}

  // Has to stay declared before `exporter`: members are initialised in declaration order, and this
  // one is read from the argument before the argument is moved away.
  Temporality temporality;
  // Released at shutdown, with the connections its client keeps open.
  std::optional<MetricsExporter> exporter;
  std::chrono::milliseconds interval;
  // Guards the two flags, the producer and the index, while export_mutex guards the exporter.
  // Where both are held, export_mutex is taken first; taking it while holding this one could
  // deadlock.
  std::mutex mutex;
  std::condition_variable changed;
  // Ends the worker loop, whereas shut_down refuses further flushes and shutdowns. The destructor
  // sets only this one.
  bool stopping = false;
  bool shut_down = false;
  std::weak_ptr<MetricProducer> producer;
  std::size_t index = 0;
  // One collection and export at a time, the worker's or a flush.
  std::mutex export_mutex;

  tl::expected<std::optional<MetricsRequest>, std::string> collect() {
    std::shared_ptr<MetricProducer> pipeline;
    std::size_t reader = 0;
    {
      std::lock_guard lock(mutex);
      pipeline = producer.lock();
      reader = index;
    }
    // No pipeline counts as nothing to collect, not as an error: the worker starts before the
    // reader is registered and may wake up before that.
    if (!pipeline) return std::optional<MetricsRequest>();
    MetricsRequest request;
    if (!pipeline->produce(reader, temporality, request)) return std::optional<MetricsRequest>();
    return request;
  }

  MetricsOutcome collect_and_export() {
    // Held over both collection and export, so batches leave in the order they were collected.
    std::lock_guard exporting(export_mutex);
    // A flush can pass its shut_down check and then wait here while shutdown releases the
    // exporter.
    if (!exporter) return tl::unexpected(kShutDown);
    auto collected = collect();
    if (!collected) return tl::unexpected(collected.error());
    // A collection with no points sends nothing.
    if (!*collected) return {};
    auto result = exporter->exporter.export_request(**collected);
    if (!result) return tl::unexpected(result.error().text);
    return {};
  }

  void run() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      // Returns true as soon as stopping is set, and false when the interval has passed. The wait
      // begins after the previous export, so a 60 s interval with 2 s exports gives a collection
      // about every 62 s.
      if (changed.wait_for(lock, interval, [&] { return stopping; })) break;
      // collect() locks this same non-recursive mutex, so the worker must let go of it first.
      lock.unlock();
      (void)collect_and_export();  // a failed batch is dropped
      lock.lock();
    }
  }
};

tl::expected<std::shared_ptr<PeriodicReader>, std::string> PeriodicReader::start(MetricsExporter exporter,
                                                                                 std::chrono::milliseconds interval) {
  // At least 1 ms, because a zero or negative interval would make the wait return at once and the
  // worker spin.
  auto state = std::make_shared<State>(std::move(exporter), std::max(interval, std::chrono::milliseconds(1)));
  auto worker = common::spawn_thread("otel-metric-reader", 0, [state](std::stop_token) { state->run(); });
  if (!worker) return tl::unexpected("failed to start the periodic metric reader's thread: " + worker.error());
  std::shared_ptr<PeriodicReader> reader(new PeriodicReader(state));
  reader->worker_ = std::move(*worker);
  return reader;
}

// Stops and joins the worker without a final export; points recorded since the last one are sent
// only if shutdown() or a flush ran before.
PeriodicReader::~PeriodicReader() {
  {
    std::lock_guard lock(state_->mutex);
    // Set under the mutex so that the worker cannot miss the notification between testing the flag
    // and going to sleep.
    state_->stopping = true;
  }
  state_->changed.notify_all();
  if (worker_.joinable()) worker_.join();
}

void PeriodicReader::register_pipeline(std::weak_ptr<MetricProducer> producer, std::size_t index) {
  std::lock_guard lock(state_->mutex);
  state_->producer = std::move(producer);
  state_->index = index;
}

Temporality PeriodicReader::temporality() const { return state_->temporality; }
std::chrono::milliseconds PeriodicReader::interval() const { return state_->interval; }

tl::expected<std::optional<MetricsRequest>, std::string> PeriodicReader::collect() { return state_->collect(); }

MetricsOutcome PeriodicReader::force_flush() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->shut_down) return tl::unexpected(kShutDown);
  }
  return state_->collect_and_export();
}

// The order matters: refuse new calls, stop and join the worker, export what is left, and only
// then release the exporter and the pipeline. Releasing either one earlier would lose the last
// batch. A failure of that last export is returned after the cleanup is done.
MetricsOutcome PeriodicReader::shutdown(std::chrono::milliseconds) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->shut_down) return tl::unexpected(kShutDown);
    state_->shut_down = true;
    state_->stopping = true;
  }
  state_->changed.notify_all();
  // The worker ends after the export it may be running, which the
  // exporter's own time-out bounds.
  if (worker_.joinable()) worker_.join();
  auto last = state_->collect_and_export();
  {
    std::lock_guard exporting(state_->export_mutex);
    state_->exporter.reset();
  }
  std::lock_guard lock(state_->mutex);
  state_->producer.reset();
  return last;
}

MeterProvider::MeterProvider(Attributes resource, std::vector<std::shared_ptr<MetricReader>> readers)
    : state_(std::make_shared<State>()), readers_(std::move(readers)) {
  state_->resource = std::move(resource);
  state_->readers = readers_.size();
  state_->start_unix_nano = unix_nanos_now();
  state_->last_collection.assign(readers_.size(), state_->start_unix_nano);
  // Registration comes last because a periodic reader's worker is already running and may call
  // produce() as soon as it has the state.
  for (std::size_t i = 0; i < readers_.size(); ++i) readers_[i]->register_pipeline(state_, i);
}

MeterProvider::~MeterProvider() = default;

// Asking again for the same name returns a meter on the existing scope. The meter is given an
// index, which stays valid when the vector reallocates, and scopes are not removed.
Meter MeterProvider::meter(std::string scope_name) {
  std::lock_guard lock(state_->mutex);
  for (std::size_t i = 0; i < state_->scopes.size(); ++i) {
    if (state_->scopes[i].name == scope_name) return Meter(state_, i);
  }
  state_->scopes.push_back({std::move(scope_name), {}});
  return Meter(state_, state_->scopes.size() - 1);
}

MetricsOutcome MeterProvider::force_flush() {
  MetricsOutcome first;
  for (const auto& reader : readers_) {
    auto flushed = reader->force_flush();
    // `first` starts out as success and takes only the first error; the remaining readers are
    // still flushed.
    if (!flushed && first) first = std::move(flushed);
  }
  return first;
}

MetricsOutcome MeterProvider::shutdown(std::chrono::milliseconds timeout) {
  {
    std::lock_guard lock(shutdown_mutex_);
    if (shut_down_) return tl::unexpected(std::string("the meter provider is already shut down"));
    // Set before the readers are shut down, and the lock is released first, so a second caller
    // gets its error at once instead of waiting for the exports.
    shut_down_ = true;
  }
  MetricsOutcome first;
  for (const auto& reader : readers_) {
    auto ended = reader->shutdown(timeout);
    if (!ended && first) first = std::move(ended);
  }
  return first;
}

// A call creates a new instrument even when the name is already in use, so callers should keep the
// returned counter. It gets one store for each reader of the provider.
Counter Meter::u64_counter(std::string name, std::string description, std::string unit) const {
  InstrumentDescriptor descriptor{InstrumentDescriptor::Kind::Counter, std::move(name), std::move(description),
                                  std::move(unit), {}};
  auto instrument = std::make_shared<Instrument>(std::move(descriptor), state_->readers);
  std::lock_guard lock(state_->mutex);
  state_->scopes[scope_].instruments.push_back(instrument);
  return Counter(std::move(instrument));
}

// `bounds` must be ascending, as record() finds the bucket by binary search; an empty list gives a
// single bucket for all values.
Histogram Meter::f64_histogram(std::string name, std::string description, std::string unit,
                               std::vector<double> bounds) const {
  InstrumentDescriptor descriptor{InstrumentDescriptor::Kind::Histogram, std::move(name), std::move(description),
                                  std::move(unit), std::move(bounds)};
  auto instrument = std::make_shared<Instrument>(std::move(descriptor), state_->readers);
  std::lock_guard lock(state_->mutex);
  state_->scopes[scope_].instruments.push_back(instrument);
  return Histogram(std::move(instrument));
}

}  // namespace tarvo::otel
