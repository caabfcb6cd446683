#pragma once

// Finished spans as one OTLP trace export request, sent through the policy
// wrapper: the resource and the tracer's scope name around them.

#include "otel/export/policy_checked_exporter.hpp"
#include "otel/trace/span.hpp"

#include <opentelemetry/proto/collector/trace/v1/trace_service.pb.h>

#include <string>
#include <vector>

namespace tarvo::otel {

opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest trace_export_request(
    const std::vector<SpanData>& spans, const Attributes& resource, const std::string& scope_name);

struct SpanExporter {
  PolicyCheckedExporter exporter;
  Attributes resource;
  std::string scope_name;

  ExportResult export_spans(const std::vector<SpanData>& spans, const http_client::RevocationFlag& abandonment = nullptr) const;
};

}  // namespace tarvo::otel
