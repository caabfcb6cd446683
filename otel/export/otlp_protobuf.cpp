#include "otel/export/otlp_protobuf.hpp"

#include <opentelemetry/proto/collector/logs/v1/logs_service.pb.h>
#include <opentelemetry/proto/collector/metrics/v1/metrics_service.pb.h>
#include <opentelemetry/proto/collector/trace/v1/trace_service.pb.h>

#include <bit>
#include <cstdint>
#include <cstring>

namespace tarvo::otel {
namespace {

namespace common_v1 = opentelemetry::proto::common::v1;
namespace resource_v1 = opentelemetry::proto::resource::v1;
namespace metrics_v1 = opentelemetry::proto::metrics::v1;
namespace trace_v1 = opentelemetry::proto::trace::v1;
namespace logs_v1 = opentelemetry::proto::logs::v1;
namespace collector = opentelemetry::proto::collector;

constexpr int kVarint = 0;
constexpr int kFixed64 = 1;
constexpr int kDelimited = 2;
constexpr int kFixed32 = 5;

// Bytes prepended to what is written so far, in a buffer of the exporting
// thread that is kept warm between exports; the buffer grows at its front.
class BackwardWriter {
 public:
  explicit BackwardWriter(std::string& buffer) : buffer_(buffer) {
    if (buffer_.size() < kFirstCapacity) buffer_.resize(kFirstCapacity);
    begin_ = buffer_.data();
    end_ = begin_ + buffer_.size();
    position_ = end_;
  }

  std::size_t written() const { return static_cast<std::size_t>(end_ - position_); }

  [[gnu::always_inline]] void bytes(const void* data, std::size_t size) {
    std::memcpy(claim(size), data, size);
  }
  [[gnu::always_inline]] void byte(std::uint8_t value) { *claim(1) = static_cast<char>(value); }
  [[gnu::always_inline]] void varint(std::uint64_t value) {
    if (value < 0x80) [[likely]] {
      byte(static_cast<std::uint8_t>(value));
      return;
    }
    char* out = claim(static_cast<std::size_t>(std::bit_width(value) + 6) / 7);
    while (value >= 0x80) {
      *out++ = static_cast<char>(value | 0x80);
      value >>= 7;
    }
    *out = static_cast<char>(value);
  }
  [[gnu::always_inline]] void fixed64(std::uint64_t value) {
    char* out = claim(8);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(value >> (8 * i));
  }
  void fixed32(std::uint32_t value) {
    char* out = claim(4);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(value >> (8 * i));
  }
  [[gnu::always_inline]] void tag(int field, int wire_type) { varint((static_cast<std::uint64_t>(field) << 3) | static_cast<unsigned>(wire_type)); }

  // A tag and the varint after it (a value, or the length of what follows
  // it), in one step when both take a byte, as they mostly do.
  [[gnu::always_inline]] void tagged_varint(int field, int wire_type, std::uint64_t value) {
    if (field < 16 && value < 0x80) [[likely]] {
      char* out = claim(2);
      out[0] = static_cast<char>((field << 3) | wire_type);
      out[1] = static_cast<char>(value);
      return;
    }
    varint(value);
    tag(field, wire_type);
  }
  [[gnu::always_inline]] void tagged_fixed64(int field, int wire_type, std::uint64_t value) {
    if (field < 16) [[likely]] {
      char* out = claim(9);
      out[0] = static_cast<char>((field << 3) | wire_type);
      for (int i = 0; i < 8; ++i) out[1 + i] = static_cast<char>(value >> (8 * i));
      return;
    }
    fixed64(value);
    tag(field, wire_type);
  }
  [[gnu::always_inline]] void tagged_bytes(int field, int wire_type, const std::string& value) {
    if (field < 16 && value.size() < 0x80) [[likely]] {
      char* out = claim(value.size() + 2);
      out[0] = static_cast<char>((field << 3) | wire_type);
      out[1] = static_cast<char>(value.size());
      std::memcpy(out + 2, value.data(), value.size());
      return;
    }
    bytes(value.data(), value.size());
    varint(value.size());
    tag(field, wire_type);
  }

  std::string take() const { return std::string(position_, end_); }

  // Set when a message holds what only the library writes.
  bool refused = false;

 private:
  static constexpr std::size_t kFirstCapacity = 64 << 10;

  // The next `size` bytes before what is written so far.
  [[gnu::always_inline]] char* claim(std::size_t size) {
    if (static_cast<std::size_t>(position_ - begin_) < size) [[unlikely]] grow(size);
    position_ -= size;
    return position_;
  }

  [[gnu::noinline]] void grow(std::size_t needed) {
    const std::size_t size = written();
    std::size_t capacity = buffer_.size() * 2;
    while (capacity - size < needed) capacity *= 2;
    std::string grown(capacity, '\0');
    std::memcpy(grown.data() + capacity - size, position_, size);
    buffer_.swap(grown);
    begin_ = buffer_.data();
    end_ = begin_ + capacity;
    position_ = end_ - size;
  }

  std::string& buffer_;
  char* begin_ = nullptr;
  char* end_ = nullptr;
  char* position_ = nullptr;
};

// A buffer larger than this is given back after the export that needed it.
constexpr std::size_t kKeptBuffer = 4 << 20;

using Writer = BackwardWriter;

// Fields are written last to first, so that they read in field order. A
// proto3 scalar at its default is left out, as the library does; a member
// of a oneof is written whenever it is the one set.

void text(Writer& w, int field, const std::string& value) {
  if (!value.empty()) w.tagged_bytes(field, kDelimited, value);
}
void text_always(Writer& w, int field, const std::string& value) { w.tagged_bytes(field, kDelimited, value); }
void unsigned_varint(Writer& w, int field, std::uint64_t value) {
  if (value != 0) w.tagged_varint(field, kVarint, value);
}
// int32 and enums: a negative value takes its 64-bit two's complement.
void signed_varint(Writer& w, int field, std::int64_t value) {
  if (value != 0) w.tagged_varint(field, kVarint, static_cast<std::uint64_t>(value));
}
void zigzag32(Writer& w, int field, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  if (value != 0) w.tagged_varint(field, kVarint, (bits << 1) ^ static_cast<std::uint32_t>(value >> 31));
}
void fixed64(Writer& w, int field, std::uint64_t value) {
  if (value != 0) w.tagged_fixed64(field, kFixed64, value);
}
void fixed64_always(Writer& w, int field, std::uint64_t value) { w.tagged_fixed64(field, kFixed64, value); }
void fixed32(Writer& w, int field, std::uint32_t value) {
  if (value == 0) return;
  w.fixed32(value);
  w.tag(field, kFixed32);
}
// Left out only when all its bits are zero (so -0.0 is written).
void real(Writer& w, int field, double value) { fixed64(w, field, std::bit_cast<std::uint64_t>(value)); }
void real_always(Writer& w, int field, double value) { fixed64_always(w, field, std::bit_cast<std::uint64_t>(value)); }

template <class Repeated>
void packed_fixed64(Writer& w, int field, const Repeated& values) {
  if (values.empty()) return;
  for (int i = values.size(); i-- > 0;) w.fixed64(std::bit_cast<std::uint64_t>(values.Get(i)));
  w.tagged_varint(field, kDelimited, static_cast<std::uint64_t>(values.size()) * 8);
}
template <class Repeated>
void packed_varint(Writer& w, int field, const Repeated& values) {
  if (values.empty()) return;
  const std::size_t end = w.written();
  for (int i = values.size(); i-- > 0;) w.varint(values.Get(i));
  w.tagged_varint(field, kDelimited, w.written() - end);
}

// Whether a message carries fields kept from a parse that its type does not
// know: the library's own flag, without the cost of a reflection call.
struct UnknownFields : google::protobuf::MessageLite {
  static bool present(const google::protobuf::MessageLite& message) {
    return (message.*(&UnknownFields::_internal_metadata_)).have_unknown_fields();
  }
};

bool writable(Writer& w, const google::protobuf::MessageLite& message) {
  if (UnknownFields::present(message)) w.refused = true;
  return !w.refused;
}

void put(Writer& w, const common_v1::AnyValue& m);
void put(Writer& w, const common_v1::ArrayValue& m);
void put(Writer& w, const common_v1::KeyValueList& m);
void put(Writer& w, const common_v1::KeyValue& m);
void put(Writer& w, const common_v1::InstrumentationScope& m);
void put(Writer& w, const resource_v1::Resource& m);
void put(Writer& w, const metrics_v1::Exemplar& m);
void put(Writer& w, const metrics_v1::NumberDataPoint& m);
void put(Writer& w, const metrics_v1::HistogramDataPoint& m);
void put(Writer& w, const metrics_v1::ExponentialHistogramDataPoint::Buckets& m);
void put(Writer& w, const metrics_v1::ExponentialHistogramDataPoint& m);
void put(Writer& w, const metrics_v1::SummaryDataPoint::ValueAtQuantile& m);
void put(Writer& w, const metrics_v1::SummaryDataPoint& m);
void put(Writer& w, const metrics_v1::Gauge& m);
void put(Writer& w, const metrics_v1::Sum& m);
void put(Writer& w, const metrics_v1::Histogram& m);
void put(Writer& w, const metrics_v1::ExponentialHistogram& m);
void put(Writer& w, const metrics_v1::Summary& m);
void put(Writer& w, const metrics_v1::Metric& m);
void put(Writer& w, const metrics_v1::ScopeMetrics& m);
void put(Writer& w, const metrics_v1::ResourceMetrics& m);
void put(Writer& w, const collector::metrics::v1::ExportMetricsServiceRequest& m);
void put(Writer& w, const trace_v1::Status& m);
void put(Writer& w, const trace_v1::Span::Event& m);
void put(Writer& w, const trace_v1::Span::Link& m);
void put(Writer& w, const trace_v1::Span& m);
void put(Writer& w, const trace_v1::ScopeSpans& m);
void put(Writer& w, const trace_v1::ResourceSpans& m);
void put(Writer& w, const collector::trace::v1::ExportTraceServiceRequest& m);
void put(Writer& w, const logs_v1::LogRecord& m);
void put(Writer& w, const logs_v1::ScopeLogs& m);
void put(Writer& w, const logs_v1::ResourceLogs& m);
void put(Writer& w, const collector::logs::v1::ExportLogsServiceRequest& m);

template <class Message>
void nested(Writer& w, int field, const Message& message) {
  const std::size_t end = w.written();
  put(w, message);
  w.tagged_varint(field, kDelimited, w.written() - end);
}
template <class Repeated>
void nested_each(Writer& w, int field, const Repeated& messages) {
  for (int i = messages.size(); i-- > 0;) nested(w, field, messages.Get(i));
}

void put(Writer& w, const common_v1::AnyValue& m) {
  if (!writable(w, m)) return;
  switch (m.value_case()) {
    case common_v1::AnyValue::kStringValue: text_always(w, 1, m.string_value()); break;
    case common_v1::AnyValue::kBoolValue:
      w.tagged_varint(2, kVarint, m.bool_value() ? 1 : 0);
      break;
    case common_v1::AnyValue::kIntValue:
      w.tagged_varint(3, kVarint, static_cast<std::uint64_t>(m.int_value()));
      break;
    case common_v1::AnyValue::kDoubleValue: real_always(w, 4, m.double_value()); break;
    case common_v1::AnyValue::kArrayValue: nested(w, 5, m.array_value()); break;
    case common_v1::AnyValue::kKvlistValue: nested(w, 6, m.kvlist_value()); break;
    case common_v1::AnyValue::kBytesValue: text_always(w, 7, m.bytes_value()); break;
    case common_v1::AnyValue::VALUE_NOT_SET: break;
  }
}
void put(Writer& w, const common_v1::ArrayValue& m) {
  if (writable(w, m)) nested_each(w, 1, m.values());
}
void put(Writer& w, const common_v1::KeyValueList& m) {
  if (writable(w, m)) nested_each(w, 1, m.values());
}
void put(Writer& w, const common_v1::KeyValue& m) {
  if (!writable(w, m)) return;
  if (m.has_value()) nested(w, 2, m.value());
  text(w, 1, m.key());
}
void put(Writer& w, const common_v1::InstrumentationScope& m) {
  if (!writable(w, m)) return;
  text(w, 2, m.version());
  text(w, 1, m.name());
}
void put(Writer& w, const resource_v1::Resource& m) {
  if (!writable(w, m)) return;
  unsigned_varint(w, 2, m.dropped_attributes_count());
  nested_each(w, 1, m.attributes());
}

void put(Writer& w, const metrics_v1::Exemplar& m) {
  if (!writable(w, m)) return;
  nested_each(w, 7, m.filtered_attributes());
  if (m.value_case() == metrics_v1::Exemplar::kAsInt) fixed64_always(w, 6, static_cast<std::uint64_t>(m.as_int()));
  text(w, 5, m.trace_id());
  text(w, 4, m.span_id());
  if (m.value_case() == metrics_v1::Exemplar::kAsDouble) real_always(w, 3, m.as_double());
  fixed64(w, 2, m.time_unix_nano());
}
void put(Writer& w, const metrics_v1::NumberDataPoint& m) {
  if (!writable(w, m)) return;
  unsigned_varint(w, 8, m.flags());
  nested_each(w, 7, m.attributes());
  if (m.value_case() == metrics_v1::NumberDataPoint::kAsInt) fixed64_always(w, 6, static_cast<std::uint64_t>(m.as_int()));
  nested_each(w, 5, m.exemplars());
  if (m.value_case() == metrics_v1::NumberDataPoint::kAsDouble) real_always(w, 4, m.as_double());
  fixed64(w, 3, m.time_unix_nano());
  fixed64(w, 2, m.start_time_unix_nano());
}
void put(Writer& w, const metrics_v1::HistogramDataPoint& m) {
  if (!writable(w, m)) return;
  if (m.has_max()) real_always(w, 12, m.max());
  if (m.has_min()) real_always(w, 11, m.min());
  unsigned_varint(w, 10, m.flags());
  nested_each(w, 9, m.attributes());
  nested_each(w, 8, m.exemplars());
  packed_fixed64(w, 7, m.explicit_bounds());
  packed_fixed64(w, 6, m.bucket_counts());
  if (m.has_sum()) real_always(w, 5, m.sum());
  fixed64(w, 4, m.count());
  fixed64(w, 3, m.time_unix_nano());
  fixed64(w, 2, m.start_time_unix_nano());
}
void put(Writer& w, const metrics_v1::ExponentialHistogramDataPoint::Buckets& m) {
  if (!writable(w, m)) return;
  packed_varint(w, 2, m.bucket_counts());
  zigzag32(w, 1, m.offset());
}
void put(Writer& w, const metrics_v1::ExponentialHistogramDataPoint& m) {
  if (!writable(w, m)) return;
  if (m.has_max()) real_always(w, 13, m.max());
  if (m.has_min()) real_always(w, 12, m.min());
  nested_each(w, 11, m.exemplars());
  unsigned_varint(w, 10, m.flags());
  if (m.has_negative()) nested(w, 9, m.negative());
  if (m.has_positive()) nested(w, 8, m.positive());
  fixed64(w, 7, m.zero_count());
  zigzag32(w, 6, m.scale());
  if (m.has_sum()) real_always(w, 5, m.sum());
  fixed64(w, 4, m.count());
  fixed64(w, 3, m.time_unix_nano());
  fixed64(w, 2, m.start_time_unix_nano());
  nested_each(w, 1, m.attributes());
}
void put(Writer& w, const metrics_v1::SummaryDataPoint::ValueAtQuantile& m) {
  if (!writable(w, m)) return;
  real(w, 2, m.value());
  real(w, 1, m.quantile());
}
void put(Writer& w, const metrics_v1::SummaryDataPoint& m) {
  if (!writable(w, m)) return;
  unsigned_varint(w, 8, m.flags());
  nested_each(w, 7, m.attributes());
  nested_each(w, 6, m.quantile_values());
  real(w, 5, m.sum());
  fixed64(w, 4, m.count());
  fixed64(w, 3, m.time_unix_nano());
  fixed64(w, 2, m.start_time_unix_nano());
}
void put(Writer& w, const metrics_v1::Gauge& m) {
  if (writable(w, m)) nested_each(w, 1, m.data_points());
}
void put(Writer& w, const metrics_v1::Sum& m) {
  if (!writable(w, m)) return;
  unsigned_varint(w, 3, m.is_monotonic() ? 1 : 0);
  signed_varint(w, 2, m.aggregation_temporality());
  nested_each(w, 1, m.data_points());
}
void put(Writer& w, const metrics_v1::Histogram& m) {
  if (!writable(w, m)) return;
  signed_varint(w, 2, m.aggregation_temporality());
  nested_each(w, 1, m.data_points());
}
void put(Writer& w, const metrics_v1::ExponentialHistogram& m) {
  if (!writable(w, m)) return;
  signed_varint(w, 2, m.aggregation_temporality());
  nested_each(w, 1, m.data_points());
}
void put(Writer& w, const metrics_v1::Summary& m) {
  if (writable(w, m)) nested_each(w, 1, m.data_points());
}
void put(Writer& w, const metrics_v1::Metric& m) {
  if (!writable(w, m)) return;
  switch (m.data_case()) {
    case metrics_v1::Metric::kSummary: nested(w, 11, m.summary()); break;
    case metrics_v1::Metric::kExponentialHistogram: nested(w, 10, m.exponential_histogram()); break;
    case metrics_v1::Metric::kHistogram: nested(w, 9, m.histogram()); break;
    case metrics_v1::Metric::kSum: nested(w, 7, m.sum()); break;
    case metrics_v1::Metric::kGauge: nested(w, 5, m.gauge()); break;
    case metrics_v1::Metric::DATA_NOT_SET: break;
  }
  text(w, 3, m.unit());
  text(w, 2, m.description());
  text(w, 1, m.name());
}
void put(Writer& w, const metrics_v1::ScopeMetrics& m) {
  if (!writable(w, m)) return;
  text(w, 3, m.schema_url());
  nested_each(w, 2, m.metrics());
  if (m.has_scope()) nested(w, 1, m.scope());
}
void put(Writer& w, const metrics_v1::ResourceMetrics& m) {
  if (!writable(w, m)) return;
  // The field of senders from before instrumentation scopes; its accessor is
  // marked deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const bool old_sender = m.instrumentation_library_metrics_size() != 0;
#pragma GCC diagnostic pop
  if (old_sender) {
    w.refused = true;
    return;
  }
  text(w, 3, m.schema_url());
  nested_each(w, 2, m.scope_metrics());
  if (m.has_resource()) nested(w, 1, m.resource());
}
void put(Writer& w, const collector::metrics::v1::ExportMetricsServiceRequest& m) {
  if (writable(w, m)) nested_each(w, 1, m.resource_metrics());
}

void put(Writer& w, const trace_v1::Status& m) {
  if (!writable(w, m)) return;
  signed_varint(w, 3, m.code());
  text(w, 2, m.message());
}
void put(Writer& w, const trace_v1::Span::Event& m) {
  if (!writable(w, m)) return;
  unsigned_varint(w, 4, m.dropped_attributes_count());
  nested_each(w, 3, m.attributes());
  text(w, 2, m.name());
  fixed64(w, 1, m.time_unix_nano());
}
void put(Writer& w, const trace_v1::Span::Link& m) {
  if (!writable(w, m)) return;
  unsigned_varint(w, 5, m.dropped_attributes_count());
  nested_each(w, 4, m.attributes());
  text(w, 3, m.trace_state());
  text(w, 2, m.span_id());
  text(w, 1, m.trace_id());
}
void put(Writer& w, const trace_v1::Span& m) {
  if (!writable(w, m)) return;
  if (m.has_status()) nested(w, 15, m.status());
  unsigned_varint(w, 14, m.dropped_links_count());
  nested_each(w, 13, m.links());
  unsigned_varint(w, 12, m.dropped_events_count());
  nested_each(w, 11, m.events());
  unsigned_varint(w, 10, m.dropped_attributes_count());
  nested_each(w, 9, m.attributes());
  fixed64(w, 8, m.end_time_unix_nano());
  fixed64(w, 7, m.start_time_unix_nano());
  signed_varint(w, 6, m.kind());
  text(w, 5, m.name());
  text(w, 4, m.parent_span_id());
  text(w, 3, m.trace_state());
  text(w, 2, m.span_id());
  text(w, 1, m.trace_id());
}
void put(Writer& w, const trace_v1::ScopeSpans& m) {
  if (!writable(w, m)) return;
  text(w, 3, m.schema_url());
  nested_each(w, 2, m.spans());
  if (m.has_scope()) nested(w, 1, m.scope());
}
void put(Writer& w, const trace_v1::ResourceSpans& m) {
  if (!writable(w, m)) return;
  // The field of senders from before instrumentation scopes; its accessor is
  // marked deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const bool old_sender = m.instrumentation_library_spans_size() != 0;
#pragma GCC diagnostic pop
  if (old_sender) {
    w.refused = true;
    return;
  }
  text(w, 3, m.schema_url());
  nested_each(w, 2, m.scope_spans());
  if (m.has_resource()) nested(w, 1, m.resource());
}
void put(Writer& w, const collector::trace::v1::ExportTraceServiceRequest& m) {
  if (writable(w, m)) nested_each(w, 1, m.resource_spans());
}

void put(Writer& w, const logs_v1::LogRecord& m) {
  if (!writable(w, m)) return;
  fixed64(w, 11, m.observed_time_unix_nano());
  text(w, 10, m.span_id());
  text(w, 9, m.trace_id());
  fixed32(w, 8, m.flags());
  unsigned_varint(w, 7, m.dropped_attributes_count());
  nested_each(w, 6, m.attributes());
  if (m.has_body()) nested(w, 5, m.body());
  text(w, 3, m.severity_text());
  signed_varint(w, 2, m.severity_number());
  fixed64(w, 1, m.time_unix_nano());
}
void put(Writer& w, const logs_v1::ScopeLogs& m) {
  if (!writable(w, m)) return;
  text(w, 3, m.schema_url());
  nested_each(w, 2, m.log_records());
  if (m.has_scope()) nested(w, 1, m.scope());
}
void put(Writer& w, const logs_v1::ResourceLogs& m) {
  if (!writable(w, m)) return;
  // The field of senders from before instrumentation scopes; its accessor is
  // marked deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const bool old_sender = m.instrumentation_library_logs_size() != 0;
#pragma GCC diagnostic pop
  if (old_sender) {
    w.refused = true;
    return;
  }
  text(w, 3, m.schema_url());
  nested_each(w, 2, m.scope_logs());
  if (m.has_resource()) nested(w, 1, m.resource());
}
void put(Writer& w, const collector::logs::v1::ExportLogsServiceRequest& m) {
  if (writable(w, m)) nested_each(w, 1, m.resource_logs());
}

template <class Request>
bool try_encode(const google::protobuf::Message& message, std::string& out) {
  const auto* request = dynamic_cast<const Request*>(&message);
  if (request == nullptr) return false;
  thread_local std::string buffer;
  Writer writer(buffer);
  put(writer, *request);
  const bool written = !writer.refused;
  if (written) out = writer.take();
  if (buffer.size() > kKeptBuffer) std::string().swap(buffer);
  return written;
}

}  // namespace

std::string encode_otlp_protobuf(const google::protobuf::Message& request) {
  std::string out;
  if (try_encode<collector::metrics::v1::ExportMetricsServiceRequest>(request, out) ||
      try_encode<collector::trace::v1::ExportTraceServiceRequest>(request, out) ||
      try_encode<collector::logs::v1::ExportLogsServiceRequest>(request, out)) {
    return out;
  }
  return request.SerializeAsString();
}

}  // namespace tarvo::otel
