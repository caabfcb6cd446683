#pragma once

// The metrics exporter a selection asks for, under the network policy of
// the settings' client factory, and the errors of building it.

#include "http-client/client/client_builder.hpp"
#include "otel/export/policy_checked_exporter.hpp"
#include "otel/metrics/metrics_error.hpp"
#include "otel/settings.hpp"

#include <tl/expected.hpp>

#include <memory>
#include <string>

namespace tarvo::otel {

enum class Temporality { Cumulative, Delta, LowMemory };

struct MetricsExporter {
  PolicyCheckedExporter exporter;
  Temporality temporality;
};

tl::expected<MetricsExporter, MetricsError> build_metrics_exporter(const OtelExporter& selection,
                                                                   Temporality temporality,
                                                                   const http_client::HttpClientFactory& factory);

}  // namespace tarvo::otel
