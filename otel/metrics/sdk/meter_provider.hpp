#pragma once

// The meter provider: a resource, meters by scope name, and the readers
// that collect from it. A periodic reader collects and exports on a worker
// thread of its own at each interval; a manual reader collects only when
// asked. Flush and shutdown wait at most as long as the export they run,
// which the exporter's HTTP or gRPC time-out bounds.

#include "common/concurrency/thread.hpp"
#include "otel/export/metrics_exporter.hpp"
#include "otel/metrics/sdk/instruments.hpp"
#include "otel/trace/span.hpp"

#include <opentelemetry/proto/collector/metrics/v1/metrics_service.pb.h>
#include <tl/expected.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::otel {

using MetricsRequest = opentelemetry::proto::collector::metrics::v1::ExportMetricsServiceRequest;
using MetricsOutcome = tl::expected<void, std::string>;

// What a reader collects from: the provider's instruments.
class MetricProducer {
 public:
  virtual ~MetricProducer() = default;
  // Every instrument with points for this reader; false when none has any.
  virtual bool produce(std::size_t reader, Temporality temporality, MetricsRequest& out) = 0;
};

class MetricReader {
 public:
  virtual ~MetricReader() = default;
  virtual void register_pipeline(std::weak_ptr<MetricProducer> producer, std::size_t index) = 0;
  virtual Temporality temporality() const = 0;
  // What the provider holds for this reader now; none when nothing.
  virtual tl::expected<std::optional<MetricsRequest>, std::string> collect() = 0;
  virtual MetricsOutcome force_flush() = 0;
  virtual MetricsOutcome shutdown(std::chrono::milliseconds timeout) = 0;
};

class ManualReader final : public MetricReader {
 public:
  explicit ManualReader(Temporality temporality) : temporality_(temporality) {}
  void register_pipeline(std::weak_ptr<MetricProducer> producer, std::size_t index) override;
  Temporality temporality() const override { return temporality_; }
  tl::expected<std::optional<MetricsRequest>, std::string> collect() override;
  MetricsOutcome force_flush() override { return {}; }
  MetricsOutcome shutdown(std::chrono::milliseconds timeout) override;

 private:
  Temporality temporality_;
  std::mutex mutex_;
  std::weak_ptr<MetricProducer> producer_;
  std::size_t index_ = 0;
  bool registered_ = false;
  bool shut_down_ = false;
};

// A second handle on a manual reader that the metrics client keeps for
// snapshots: registration, collection and shutdown go to the reader; a
// flush has nothing to push and succeeds at once.
class SharedManualReader final : public MetricReader {
 public:
  static constexpr std::chrono::milliseconds kDefaultShutdownTimeout{5000};

  explicit SharedManualReader(std::shared_ptr<ManualReader> reader) : reader_(std::move(reader)) {}
  void register_pipeline(std::weak_ptr<MetricProducer> producer, std::size_t index) override {
    reader_->register_pipeline(std::move(producer), index);
  }
  Temporality temporality() const override { return reader_->temporality(); }
  tl::expected<std::optional<MetricsRequest>, std::string> collect() override { return reader_->collect(); }
  MetricsOutcome force_flush() override { return {}; }
  MetricsOutcome shutdown(std::chrono::milliseconds timeout) override { return reader_->shutdown(timeout); }
  MetricsOutcome shutdown() { return reader_->shutdown(kDefaultShutdownTimeout); }

 private:
  std::shared_ptr<ManualReader> reader_;
};

class PeriodicReader final : public MetricReader {
 public:
  // Starts the worker thread; the first export comes one interval later.
  static tl::expected<std::shared_ptr<PeriodicReader>, std::string> start(MetricsExporter exporter,
                                                                          std::chrono::milliseconds interval);
  // Stops the worker without a last export.
  ~PeriodicReader() override;

  void register_pipeline(std::weak_ptr<MetricProducer> producer, std::size_t index) override;
  Temporality temporality() const override;
  tl::expected<std::optional<MetricsRequest>, std::string> collect() override;
  // Collects and exports now, on the calling thread.
  MetricsOutcome force_flush() override;
  // Stops the worker, then collects and exports what is left.
  MetricsOutcome shutdown(std::chrono::milliseconds timeout) override;
  std::chrono::milliseconds interval() const;

  struct State;

 private:
  explicit PeriodicReader(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
  common::NamedThread worker_;
};

class Meter;

class MeterProvider {
 public:
  MeterProvider(Attributes resource, std::vector<std::shared_ptr<MetricReader>> readers);
  ~MeterProvider();
  MeterProvider(const MeterProvider&) = delete;
  MeterProvider& operator=(const MeterProvider&) = delete;

  Meter meter(std::string scope_name);
  // Every reader's flush; the first failure.
  MetricsOutcome force_flush();
  // Every reader's shutdown; the first failure. A second call fails.
  MetricsOutcome shutdown(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::vector<std::shared_ptr<MetricReader>> readers_;
  std::mutex shutdown_mutex_;
  bool shut_down_ = false;
};

class Meter {
 public:
  Counter u64_counter(std::string name, std::string description = {}, std::string unit = {}) const;
  Histogram f64_histogram(std::string name, std::string description, std::string unit,
                          std::vector<double> bounds) const;

 private:
  friend class MeterProvider;
  Meter(std::shared_ptr<MeterProvider::State> state, std::size_t scope) : state_(std::move(state)), scope_(scope) {}
  std::shared_ptr<MeterProvider::State> state_;
  std::size_t scope_ = 0;
};

}  // namespace tarvo::otel
