/*
 * Turns a batch of finished spans into one OTLP protobuf request and hands it to the wrapped
 * exporter. The request has a single resource and a single scope with every span of the batch
 * beneath them, so one call cannot mix scopes. The data is copied into the message, which leaves
 * the batch as it was.
 */
#include "otel/trace/span_export.hpp"

namespace tarvo::otel {
namespace {

namespace common_v1 = opentelemetry::proto::common::v1;
namespace trace_v1 = opentelemetry::proto::trace::v1;

// Appends without looking for the key, so a key that occurs twice in the input gives two entries;
// span attributes are already unique through SpanData::set_attribute.
void add_text(google::protobuf::RepeatedPtrField<common_v1::KeyValue>& out, const std::string& key,
              const std::string& value) {
  auto* attribute = out.Add();
  attribute->set_key(key);
  attribute->mutable_value()->set_string_value(value);
}

template <std::size_t N>
std::string id_bytes(const std::array<std::uint8_t, N>& id) {
  // Ids go out as raw bytes, not hex. The explicit length matters because an id may contain a zero
  // byte, where a C string would end.
  return std::string(reinterpret_cast<const char*>(id.data()), id.size());
}

}  // namespace

opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest trace_export_request(
    const std::vector<SpanData>& spans, const Attributes& resource, const std::string& scope_name) {
  opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest request;
  auto* resource_spans = request.add_resource_spans();
  for (const auto& [key, value] : resource) add_text(*resource_spans->mutable_resource()->mutable_attributes(), key, value);
  auto* scope_spans = resource_spans->add_scope_spans();
  scope_spans->mutable_scope()->set_name(scope_name);
  for (const SpanData& data : spans) {
    auto* span = scope_spans->add_spans();
    span->set_trace_id(id_bytes(data.context.trace_id));
    span->set_span_id(id_bytes(data.context.span_id));
    if (!data.context.tracestate.empty()) span->set_trace_state(data.context.tracestate);
    // An all-zero parent id stands for a root span, and the field is then left unset instead of
    // carrying eight zero bytes.
    const bool has_parent = std::any_of(data.parent_span_id.begin(), data.parent_span_id.end(), [](auto b) { return b != 0; });
    if (has_parent) span->set_parent_span_id(id_bytes(data.parent_span_id));
    span->set_name(data.name);
    span->set_kind(trace_v1::Span::SPAN_KIND_INTERNAL);
    span->set_start_time_unix_nano(data.start_unix_nano);
    span->set_end_time_unix_nano(data.end_unix_nano);
    for (const auto& [key, value] : data.attributes) add_text(*span->mutable_attributes(), key, value);
    span->set_dropped_attributes_count(data.dropped_attributes);
    for (const auto& event : data.events) {
      auto* out = span->add_events();
      out->set_name(event.name);
      out->set_time_unix_nano(event.time_unix_nano);
    }
    span->set_dropped_events_count(data.dropped_events);
  }
  return request;
}

ExportResult SpanExporter::export_spans(const std::vector<SpanData>& spans,
                                        const http_client::RevocationFlag& abandonment) const {
  return exporter.export_request(trace_export_request(spans, resource, scope_name), abandonment);
}

}  // namespace tarvo::otel
