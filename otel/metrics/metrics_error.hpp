#pragma once

// The errors of the metrics client: a kind, the fields its text is made
// of, and for the three kinds that wrap another failure that failure's
// text as the cause (never part of the display text).

#include <cstdint>
#include <optional>
#include <string>

namespace tarvo::otel {

class MetricsError {
 public:
  enum class Kind {
    OperationMetadataTooLarge,
    EmptyMetricName,
    InvalidMetricName,
    EmptyTagComponent,
    InvalidTagComponent,
    ExporterDisabled,
    NegativeCounterIncrement,
    ExporterBuild,
    InvalidConfig,
    ProviderShutdown,
    RuntimeSnapshotUnavailable,
    RuntimeSnapshotCollect,
  };

  // `detail`: the message of InvalidConfig, the source of ExporterBuild,
  // ProviderShutdown and RuntimeSnapshotCollect.
  MetricsError(Kind kind, std::string detail = {}) : kind_(kind), detail_(std::move(detail)) {}

  static MetricsError invalid_metric_name(std::string name);
  static MetricsError empty_tag_component(std::string label);
  static MetricsError invalid_tag_component(std::string label, std::string value);
  static MetricsError negative_counter_increment(std::string name, std::int64_t inc);

  Kind kind() const { return kind_; }
  std::string message() const;
  const std::string& detail() const { return detail_; }
  // The underlying failure of ExporterBuild, ProviderShutdown and
  // RuntimeSnapshotCollect; none for the other kinds.
  std::optional<std::string> cause() const;
  // The kind's name with its fields, for diagnostics.
  std::string debug() const;

 private:
  Kind kind_;
  std::string detail_;
  std::string name_;   // metric name, or the tag label
  std::string value_;  // the tag text
  std::int64_t inc_ = 0;
};

}  // namespace tarvo::otel
