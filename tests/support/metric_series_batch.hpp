#pragma once

// A metrics export request as the metrics client sends one: `series` delta
// sums under one scope, each with one point and one attribute, named by
// `name`. The export bench sends it; the protobuf writer's tests compare
// their bytes on it.

#include <opentelemetry/proto/collector/metrics/v1/metrics_service.pb.h>

#include <functional>
#include <string>

namespace tarvo::testing {

inline opentelemetry::proto::collector::metrics::v1::ExportMetricsServiceRequest metric_series_batch(
    int series, const std::function<std::string(int)>& name) {
  opentelemetry::proto::collector::metrics::v1::ExportMetricsServiceRequest request;
  auto* scope = request.add_resource_metrics()->add_scope_metrics();
  scope->mutable_scope()->set_name("tarvo");
  for (int i = 0; i < series; ++i) {
    auto* metric = scope->add_metrics();
    metric->set_name(name(i));
    auto* sum = metric->mutable_sum();
    sum->set_aggregation_temporality(opentelemetry::proto::metrics::v1::AGGREGATION_TEMPORALITY_DELTA);
    sum->set_is_monotonic(true);
    auto* point = sum->add_data_points();
    point->set_start_time_unix_nano(1700000000000000000ull);
    point->set_time_unix_nano(1700000001000000000ull + static_cast<unsigned>(i));
    point->set_as_int(i);
    auto* tag = point->add_attributes();
    tag->set_key("env");
    tag->mutable_value()->set_string_value("bench");
  }
  return request;
}

}  // namespace tarvo::testing
