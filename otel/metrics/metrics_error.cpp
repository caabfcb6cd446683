/*
 * Builds the metrics errors that carry named fields, and turns an error into text for display, for
 * its cause and for diagnostics. The factories set the kind first and then fill the private fields
 * that kind uses; the remaining kinds are constructed directly, with at most a detail text.
 * message(), cause() and debug() choose by kind which fields to read, so a field that a kind does
 * not use stays at its default and is never printed.
 */
#include "otel/metrics/metrics_error.hpp"

#include <fmt/format.h>

namespace tarvo::otel {

MetricsError MetricsError::invalid_metric_name(std::string name) {
  MetricsError error(Kind::InvalidMetricName);
  error.name_ = std::move(name);
  return error;
}

// The label shares name_ with the metric names, so a label of "tag key" reads "tag key cannot be
// empty" in message().
MetricsError MetricsError::empty_tag_component(std::string label) {
  MetricsError error(Kind::EmptyTagComponent);
  error.name_ = std::move(label);
  return error;
}

MetricsError MetricsError::invalid_tag_component(std::string label, std::string value) {
  MetricsError error(Kind::InvalidTagComponent);
  error.name_ = std::move(label);
  error.value_ = std::move(value);
  return error;
}

// The increment is kept signed so that the rejected number itself can be shown: -3 for "jobs"
// gives "counter increment must be non-negative for jobs: -3".
MetricsError MetricsError::negative_counter_increment(std::string name, std::int64_t inc) {
  MetricsError error(Kind::NegativeCounterIncrement);
  error.name_ = std::move(name);
  error.inc_ = inc;
  return error;
}

std::string MetricsError::message() const {
  switch (kind_) {
    case Kind::OperationMetadataTooLarge: return "operation metrics exceed the metadata size or tag count limit";
    case Kind::EmptyMetricName: return "metric name cannot be empty";
    case Kind::InvalidMetricName: return fmt::format("metric name contains invalid characters: {}", name_);
    case Kind::EmptyTagComponent: return fmt::format("{} cannot be empty", name_);
    case Kind::InvalidTagComponent: return fmt::format("{} contains invalid characters: {}", name_, value_);
    case Kind::ExporterDisabled: return "metrics exporter is disabled";
    case Kind::NegativeCounterIncrement:
      return fmt::format("counter increment must be non-negative for {}: {}", name_, inc_);
    case Kind::ExporterBuild: return "failed to build OTLP metrics exporter";
    case Kind::InvalidConfig: return fmt::format("invalid OTLP metrics configuration: {}", detail_);
    case Kind::ProviderShutdown: return "failed to flush or shutdown metrics provider";
    case Kind::RuntimeSnapshotUnavailable: return "runtime metrics snapshot reader is not enabled";
    case Kind::RuntimeSnapshotCollect: return "failed to collect runtime metrics snapshot from metrics reader";
  }
  // Reached only if kind_ holds no listed enumerator. With no default case, compilers that warn
  // about unhandled enumerators can point here when a kind is added.
  return {};
}

// InvalidConfig is left out because message() already prints its detail. For the three wrapping
// kinds the result is engaged even when the detail is empty.
std::optional<std::string> MetricsError::cause() const {
  if (kind_ == Kind::ExporterBuild || kind_ == Kind::ProviderShutdown || kind_ == Kind::RuntimeSnapshotCollect) {
    return detail_;
  }
  return std::nullopt;
}

std::string MetricsError::debug() const {
  switch (kind_) {
    case Kind::OperationMetadataTooLarge: return "OperationMetadataTooLarge";
    case Kind::EmptyMetricName: return "EmptyMetricName";
    // Doubled braces print as single ones, and {:?} quotes and escapes the text, so the name a"b
    // comes out as InvalidMetricName { name: "a\"b" }.
    case Kind::InvalidMetricName: return fmt::format("InvalidMetricName {{ name: {:?} }}", name_);
    case Kind::EmptyTagComponent: return fmt::format("EmptyTagComponent {{ label: {:?} }}", name_);
    case Kind::InvalidTagComponent:
      return fmt::format("InvalidTagComponent {{ label: {:?}, value: {:?} }}", name_, value_);
    case Kind::ExporterDisabled: return "ExporterDisabled";
    case Kind::NegativeCounterIncrement:
      return fmt::format("NegativeCounterIncrement {{ name: {:?}, inc: {} }}", name_, inc_);
    case Kind::ExporterBuild: return fmt::format("ExporterBuild {{ source: {:?} }}", detail_);
    case Kind::InvalidConfig: return fmt::format("InvalidConfig {{ message: {:?} }}", detail_);
    case Kind::ProviderShutdown: return fmt::format("ProviderShutdown {{ source: {:?} }}", detail_);
    case Kind::RuntimeSnapshotUnavailable: return "RuntimeSnapshotUnavailable";
    case Kind::RuntimeSnapshotCollect: return fmt::format("RuntimeSnapshotCollect {{ source: {:?} }}", detail_);
  }
  return {};
}

}  // namespace tarvo::otel
