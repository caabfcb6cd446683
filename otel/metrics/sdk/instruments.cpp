/*
 * Aggregates counter and histogram measurements by attribute set and turns them into OTLP metrics.
 * A measurement is written to every reader's store, each under its own mutex, so one reader's
 * collection does not disturb the totals another one sees. Collection takes the points out of a
 * single store, by swap or by copy, and builds the protobuf message after releasing the lock.
 * Attribute lists must arrive sorted with unique keys, because they serve as map keys.
 */
#include "otel/metrics/sdk/instruments.hpp"

#include <algorithm>
#include <functional>
#include <string_view>

namespace tarvo::otel {
namespace {

namespace metrics_v1 = opentelemetry::proto::metrics::v1;

void add_attributes(google::protobuf::RepeatedPtrField<opentelemetry::proto::common::v1::KeyValue>& out,
                    const MetricAttributeList& attributes) {
  for (const auto& [key, value] : attributes) {
    auto* attribute = out.Add();
    attribute->set_key(key);
    attribute->mutable_value()->set_string_value(value);
  }
}

}  // namespace

// The hash depends on order, as does vector equality: the same tags in another order would become
// a separate point.
std::size_t AttributeListHash::operator()(const MetricAttributeList& attributes) const noexcept {
  std::size_t hash = 0xcbf29ce484222325ull;
  const std::hash<std::string_view> text_hash;
  for (const auto& [key, value] : attributes) {
    hash = (hash ^ text_hash(key)) * 0x100000001b3ull;
    hash = (hash ^ text_hash(value)) * 0x100000001b3ull;
  }
  return hash;
}

metrics_v1::AggregationTemporality otlp_temporality(Temporality temporality) {
  return temporality == Temporality::Cumulative ? metrics_v1::AGGREGATION_TEMPORALITY_CUMULATIVE
                                                : metrics_v1::AGGREGATION_TEMPORALITY_DELTA;
}

Instrument::Instrument(InstrumentDescriptor descriptor, std::size_t readers) : descriptor_(std::move(descriptor)) {
  // A Store holds a mutex and cannot be moved, hence the pointers. The vector does not change
  // after construction, so it is read without a lock.
  for (std::size_t i = 0; i < readers; ++i) stores_.push_back(std::make_unique<Store>());
}

void Instrument::add(std::uint64_t increment, const MetricAttributeList& attributes) {
  for (const auto& store : stores_) {
    std::lock_guard lock(store->mutex);
    auto at = store->sums.find(attributes);
    // The attribute list is copied only when a set is first seen in this store; later increments
    // find the existing entry.
    if (at == store->sums.end()) at = store->sums.emplace(attributes, 0).first;
    // A counter that would pass the largest u64 stays there.
    at->second = increment > UINT64_MAX - at->second ? UINT64_MAX : at->second + increment;
  }
}

void Instrument::record(double value, const MetricAttributeList& attributes) {
  // The bounds must be ascending for the binary search. With bounds {5, 10}, a value of 5 falls in
  // bucket 0, 7 in bucket 1 and 11 in bucket 2.
  const auto& bounds = descriptor_.bounds;
  // Bucket i holds bounds[i-1] < value <= bounds[i]; the last one the rest.
  const auto bucket = static_cast<std::size_t>(std::lower_bound(bounds.begin(), bounds.end(), value) - bounds.begin());
  for (const auto& store : stores_) {
    std::lock_guard lock(store->mutex);
    auto at = store->histograms.find(attributes);
    if (at == store->histograms.end()) {
      HistogramPoint point;
      point.counts.assign(bounds.size() + 1, 0);
      // Seeded with the first value, since starting from zero would leave a minimum of 0 for
      // values that are all positive.
      point.min = value;
      point.max = value;
      at = store->histograms.emplace(attributes, std::move(point)).first;
    }
    HistogramPoint& point = at->second;
    ++point.counts[bucket];
    ++point.count;
    point.sum += value;
    point.min = std::min(point.min, value);
    point.max = std::max(point.max, value);
  }
}

// The name, description and unit are filled in before the points are checked, so a false result
// can leave `out` partly set, and the caller has to discard it.
bool Instrument::collect(std::size_t reader, Temporality temporality, std::uint64_t start_unix_nano,
                         std::uint64_t now_unix_nano, metrics_v1::Metric& out) {
  if (reader >= stores_.size()) return false;
  Store& store = *stores_[reader];
  // This must agree with otlp_temporality(): a store that is emptied has to be reported as delta,
  // and one that keeps adding up as cumulative.
  const bool delta = temporality != Temporality::Cumulative;
  decltype(store.sums) sums;
  decltype(store.histograms) histograms;
  {
    std::lock_guard lock(store.mutex);
    if (delta) {
      // Swapping with an empty map takes constant time, so recording threads wait only briefly;
      // the cumulative branch has to copy under the lock.
      sums.swap(store.sums);
      histograms.swap(store.histograms);
    } else {
      sums = store.sums;
      histograms = store.histograms;
    }
  }
  out.set_name(descriptor_.name);
  out.set_description(descriptor_.description);
  out.set_unit(descriptor_.unit);
  if (descriptor_.kind == InstrumentDescriptor::Kind::Counter) {
    if (sums.empty()) return false;
    auto* sum = out.mutable_sum();
    sum->set_aggregation_temporality(otlp_temporality(temporality));
    sum->set_is_monotonic(true);
    for (const auto& [attributes, value] : sums) {
      auto* point = sum->add_data_points();
      point->set_start_time_unix_nano(start_unix_nano);
      point->set_time_unix_nano(now_unix_nano);
      // The OTLP integer field is signed, so totals above INT64_MAX are reported as INT64_MAX
      // instead of turning negative.
      point->set_as_int(static_cast<std::int64_t>(std::min<std::uint64_t>(value, INT64_MAX)));
      add_attributes(*point->mutable_attributes(), attributes);
    }
    return true;
  }
  if (histograms.empty()) return false;
  auto* histogram = out.mutable_histogram();
  histogram->set_aggregation_temporality(otlp_temporality(temporality));
  for (const auto& [attributes, value] : histograms) {
    auto* point = histogram->add_data_points();
    point->set_start_time_unix_nano(start_unix_nano);
    point->set_time_unix_nano(now_unix_nano);
    point->set_count(value.count);
    point->set_sum(value.sum);
    point->set_min(value.min);
    point->set_max(value.max);
    // OTLP expects one more bucket count than bounds, which matches the bounds.size() + 1 counters
    // made in record().
    for (const auto count : value.counts) point->add_bucket_counts(count);
    for (const auto bound : descriptor_.bounds) point->add_explicit_bounds(bound);
    add_attributes(*point->mutable_attributes(), attributes);
  }
  return true;
}

}  // namespace tarvo::otel
