#pragma once

// The two instruments of the metrics client, a monotonic u64 counter and an
// f64 histogram with explicit bucket bounds, and their aggregation: one
// store per reader, so that a delta reader can empty its own store at each
// collection while a cumulative reader keeps adding up.

#include "otel/export/metrics_exporter.hpp"
#include "otel/metrics/names.hpp"

#include <opentelemetry/proto/metrics/v1/metrics.pb.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarvo::otel {

struct AttributeListHash {
  std::size_t operator()(const MetricAttributeList& attributes) const noexcept;
};

struct InstrumentDescriptor {
  enum class Kind { Counter, Histogram };
  Kind kind = Kind::Counter;
  std::string name;
  std::string description;
  std::string unit;
  std::vector<double> bounds;  // histograms: ascending
};

class Instrument {
 public:
  // One store per reader, each collected with that reader's temporality.
  Instrument(InstrumentDescriptor descriptor, std::size_t readers);

  const InstrumentDescriptor& descriptor() const { return descriptor_; }
  void add(std::uint64_t increment, const MetricAttributeList& attributes);
  void record(double value, const MetricAttributeList& attributes);
  // This reader's points as one OTLP metric (delta: since its last
  // collection, which empties its store); false when there are none.
  bool collect(std::size_t reader, Temporality temporality, std::uint64_t start_unix_nano, std::uint64_t now_unix_nano,
               opentelemetry::proto::metrics::v1::Metric& out);

 private:
  struct HistogramPoint {
    std::vector<std::uint64_t> counts;
    double sum = 0;
    std::uint64_t count = 0;
    double min = 0;
    double max = 0;
  };
  struct Store {
    std::mutex mutex;
    std::unordered_map<MetricAttributeList, std::uint64_t, AttributeListHash> sums;
    std::unordered_map<MetricAttributeList, HistogramPoint, AttributeListHash> histograms;
  };

  InstrumentDescriptor descriptor_;
  std::vector<std::unique_ptr<Store>> stores_;
};

class Counter {
 public:
  explicit Counter(std::shared_ptr<Instrument> instrument) : instrument_(std::move(instrument)) {}
  void add(std::uint64_t increment, const MetricAttributeList& attributes) const {
    instrument_->add(increment, attributes);
  }

 private:
  std::shared_ptr<Instrument> instrument_;
};

class Histogram {
 public:
  explicit Histogram(std::shared_ptr<Instrument> instrument) : instrument_(std::move(instrument)) {}
  void record(double value, const MetricAttributeList& attributes) const { instrument_->record(value, attributes); }
  const std::vector<double>& bounds() const { return instrument_->descriptor().bounds; }

 private:
  std::shared_ptr<Instrument> instrument_;
};

// Delta for every temporality but Cumulative: the low-memory preference
// asks for delta counters and histograms.
opentelemetry::proto::metrics::v1::AggregationTemporality otlp_temporality(Temporality temporality);

}  // namespace tarvo::otel
