/*
 * Encodes the metrics, trace and log export requests to protobuf wire bytes in one backward pass,
 * and leaves other messages to the library. A child's bytes are written before its length and tag,
 * so the length is simply what was just written and no size pass is needed. The put overloads walk
 * the message tree and hand the write position along, while the writer holds the buffer. Unknown
 * fields or the older instrumentation library fields set a flag that stops the walk; the partial
 * bytes are then dropped and the library serializes the whole request.
 */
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

// Wire types, the low three bits of a tag. They tell a reader how wide the value is, or that a
// length comes before it.
constexpr int kVarint = 0;
constexpr int kFixed64 = 1;
constexpr int kDelimited = 2;
constexpr int kFixed32 = 5;

// Bytes prepended to what is written so far, in a buffer of the exporting
// thread that is kept warm between exports; the buffer grows at its front.
//
// The write position is not kept here: every writing function takes it and
// gives back the new one, so that it stays in a register through the
// inlined field writers. Kept in the writer, it would be stored and loaded
// again around every byte, since a byte stored through it may alias the
// writer's own fields.
class BackwardWriter {
 public:
  // The buffer may arrive already grown and with bytes of an earlier export in it. It is not
  // cleared, since only what is written from the end downwards is taken out.
  explicit BackwardWriter(std::string& buffer) : buffer_(buffer) {
    if (buffer_.size() < kFirstCapacity) buffer_.resize(kFirstCapacity);
    begin_ = buffer_.data();
    end_ = begin_ + buffer_.size();
  }

  // Where writing starts: the end of the buffer.
  char* start() const { return end_; }
  // How much is written before `at`. A buffer that grows keeps what is
  // written at its end, so this count holds across growth.
  std::size_t written(const char* at) const { return static_cast<std::size_t>(end_ - at); }
  // A copy, because the next export with this buffer writes over the same bytes.
  std::string take(const char* at) const { return std::string(at, written(at)); }

  // The start of `size` more bytes before `at`.
  [[gnu::always_inline]] char* claim(char* at, std::size_t size) {
    // The position lies between begin_ and end_, so the difference is the free room at the front.
    // After a growth the old position points into freed memory, so callers must go on from the
    // returned one.
    if (static_cast<std::size_t>(at - begin_) < size) [[unlikely]] at = grow(at, size);
    return at - size;
  }

  [[gnu::always_inline]] char* bytes(char* at, const void* data, std::size_t size) {
    at = claim(at, size);
    std::memcpy(at, data, size);
    return at;
  }
  [[gnu::always_inline]] char* varint(char* at, std::uint64_t value) {
    if (value < 0x80) [[likely]] {
      at = claim(at, 1);
      *at = static_cast<char>(value);
      return at;
    }
    // Each byte carries seven bits, so the size is the bit width divided by seven, rounded up: 300
    // is 9 bits wide and (9 + 6) / 7 = 2. It is needed in advance because room is claimed
    // backwards while the varint itself is laid out forwards, low bits first.
    at = claim(at, static_cast<std::size_t>(std::bit_width(value) + 6) / 7);
    char* out = at;
    // 300 gives 0xAC (its low seven bits, 0x2C, with the continuation bit set) and then 0x02.
    while (value >= 0x80) {
      *out++ = static_cast<char>(value | 0x80);
      value >>= 7;
    }
    *out = static_cast<char>(value);
    return at;
  }
  [[gnu::always_inline]] char* fixed64(char* at, std::uint64_t value) {
    at = claim(at, 8);
    store_little_endian(at, value);
    return at;
  }
  char* fixed32(char* at, std::uint32_t value) {
    at = claim(at, 4);
    store_little_endian(at, value);
    return at;
  }
  // The field number sits above the three wire type bits: field 2, delimited, is 2 << 3 | 2 =
  // 0x12. From field 16 on the result is 128 or more and takes a second byte.
  [[gnu::always_inline]] char* tag(char* at, int field, int wire_type) {
    return varint(at, (static_cast<std::uint64_t>(field) << 3) | static_cast<unsigned>(wire_type));
  }

  // A tag and the varint after it (a value, or the length of what follows
  // it), in one step when both take a byte, as they mostly do.
  [[gnu::always_inline]] char* tagged_varint(char* at, int field, int wire_type, std::uint64_t value) {
    // Field 15 is the last whose tag fits one byte: even with wire type 5 it is 125, below 0x80.
    // Field 1 with the varint 5 comes out as 0x08 0x05.
    if (field < 16 && value < 0x80) [[likely]] {
      at = claim(at, 2);
      at[0] = static_cast<char>((field << 3) | wire_type);
      at[1] = static_cast<char>(value);
      return at;
    }
    // Read from the inside out: the value is written first because it ends up behind the tag.
    return tag(varint(at, value), field, wire_type);
  }
  [[gnu::always_inline]] char* tagged_fixed64(char* at, int field, int wire_type, std::uint64_t value) {
    if (field < 16) [[likely]] {
      at = claim(at, 9);
      at[0] = static_cast<char>((field << 3) | wire_type);
      store_little_endian(at + 1, value);
      return at;
    }
    return tag(fixed64(at, value), field, wire_type);
  }
  [[gnu::always_inline]] char* tagged_bytes(char* at, int field, int wire_type, const std::string& value) {
    // One claim covers tag, length and text, so room is checked once. An empty value still gets
    // its tag and a zero length. The limit of 0x80 is where the length would need a second byte.
    if (field < 16 && value.size() < 0x80) [[likely]] {
      at = claim(at, value.size() + 2);
      at[0] = static_cast<char>((field << 3) | wire_type);
      at[1] = static_cast<char>(value.size());
      copy_short(at + 2, value.data(), value.size());
      return at;
    }
    return tag(varint(bytes(at, value.data(), value.size()), value.size()), field, wire_type);
  }

  // Set when a message holds what only the library writes.
  bool refused = false;

 private:
  static constexpr std::size_t kFirstCapacity = 64 << 10;

  template <class Unsigned>
  [[gnu::always_inline]] static void store_little_endian(char* out, Unsigned value) {
    if constexpr (std::endian::native == std::endian::big) {
      // Byte i takes bits 8i to 8i + 7, so 0x0102 comes out as 02 01 followed by zeros.
      for (std::size_t i = 0; i < sizeof value; ++i) out[i] = static_cast<char>(value >> (8 * i));
    } else {
      std::memcpy(out, &value, sizeof value);
    }
  }

  // Up to 32 bytes without a call into the C library: two copies of a
  // fixed size that overlap in the middle. Most texts of an export (names,
  // attribute keys and values) are this short.
  [[gnu::always_inline]] static void copy_short(char* out, const char* in, std::size_t size) {
    if (size > 32) {
      std::memcpy(out, in, size);
    } else if (size >= 16) {
      std::memcpy(out, in, 16);
      // For 20 bytes the first copy takes bytes 0 to 15 and this one 4 to 19; the shared bytes are
      // written twice with the same values.
      std::memcpy(out + size - 16, in + size - 16, 16);
    } else if (size >= 8) {
      std::memcpy(out, in, 8);
      std::memcpy(out + size - 8, in + size - 8, 8);
    } else if (size >= 4) {
      std::memcpy(out, in, 4);
      std::memcpy(out + size - 4, in + size - 4, 4);
    } else if (size > 0) {
      // One to three bytes: size 3 copies indexes 0, 1 and 2, size 2 copies 0, 1 and 1, and size 1
      // copies index 0 three times.
      out[0] = in[0];
      out[size / 2] = in[size / 2];
      out[size - 1] = in[size - 1];
    }
  }

  // Doubles the capacity until the new bytes fit beside the written ones, which move to the end of
  // the new buffer so that the free room opens at the front. With 65000 of 65536 bytes written and
  // 1000 needed, the capacity becomes 131072 and 66072 bytes are free.
  [[gnu::noinline]] char* grow(char* at, std::size_t needed) {
    const std::size_t size = written(at);
    std::size_t capacity = buffer_.size() * 2;
    while (capacity - size < needed) capacity *= 2;
    std::string grown(capacity, '\0');
    // Reads the old buffer through `at`, so it has to come before the swap. The old storage is
    // freed with `grown` on return, which is why begin_ and end_ are set again.
    std::memcpy(grown.data() + capacity - size, at, size);
    buffer_.swap(grown);
    begin_ = buffer_.data();
    end_ = begin_ + capacity;
    return end_ - size;
  }

  // Borrowed: it must outlive the writer, and resizing it from outside would leave begin_ and end_
  // dangling.
  std::string& buffer_;
  char* begin_ = nullptr;
  char* end_ = nullptr;
};

// A buffer larger than this is given back after the export that needed it.
constexpr std::size_t kKeptBuffer = 4 << 20;

using Writer = BackwardWriter;

// Fields are written last to first, so that they read in field order. A
// proto3 scalar at its default is left out, as the library does; a member
// of a oneof is written whenever it is the one set. Each function writes
// before `at` and gives back where its bytes begin; the field writers are
// inlined into the message writers, which an export runs a few thousand
// times.

[[gnu::always_inline]] inline char* text(Writer& w, char* at, int field, const std::string& value) {
  return value.empty() ? at : w.tagged_bytes(at, field, kDelimited, value);
}
// For a oneof member that is set: an empty string is still a value there and keeps its tag.
[[gnu::always_inline]] inline char* text_always(Writer& w, char* at, int field, const std::string& value) {
  return w.tagged_bytes(at, field, kDelimited, value);
}
[[gnu::always_inline]] inline char* unsigned_varint(Writer& w, char* at, int field, std::uint64_t value) {
  return value == 0 ? at : w.tagged_varint(at, field, kVarint, value);
}
// int32 and enums: a negative value takes its 64-bit two's complement.
[[gnu::always_inline]] inline char* signed_varint(Writer& w, char* at, int field, std::int64_t value) {
  // The sign was already extended when the value became 64 bits wide, so -1 is all ones and takes
  // ten varint bytes.
  return value == 0 ? at : w.tagged_varint(at, field, kVarint, static_cast<std::uint64_t>(value));
}
[[gnu::always_inline]] inline char* zigzag32(Writer& w, char* at, int field, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  // Zigzag keeps small magnitudes short: 0, -1, 1, -2 become 0, 1, 2, 3. For -1, bits << 1 is
  // 0xFFFFFFFE and value >> 31 is all ones, and their exclusive or is 1. The left shift is done on
  // the unsigned copy so that it cannot overflow.
  return value == 0 ? at : w.tagged_varint(at, field, kVarint, (bits << 1) ^ static_cast<std::uint32_t>(value >> 31));
}
[[gnu::always_inline]] inline char* fixed64(Writer& w, char* at, int field, std::uint64_t value) {
  return value == 0 ? at : w.tagged_fixed64(at, field, kFixed64, value);
}
// For fields whose presence carries meaning, so that a zero that was set reaches the reader.
[[gnu::always_inline]] inline char* fixed64_always(Writer& w, char* at, int field, std::uint64_t value) {
  return w.tagged_fixed64(at, field, kFixed64, value);
}
[[gnu::always_inline]] inline char* fixed32(Writer& w, char* at, int field, std::uint32_t value) {
  return value == 0 ? at : w.tag(w.fixed32(at, value), field, kFixed32);
}
// Left out only when all its bits are zero (so -0.0 is written).
[[gnu::always_inline]] inline char* real(Writer& w, char* at, int field, double value) {
  return fixed64(w, at, field, std::bit_cast<std::uint64_t>(value));
}
[[gnu::always_inline]] inline char* real_always(Writer& w, char* at, int field, double value) {
  return fixed64_always(w, at, field, std::bit_cast<std::uint64_t>(value));
}

template <class Repeated>
char* packed_fixed64(Writer& w, char* at, int field, const Repeated& values) {
  if (values.empty()) return at;
  // The bit_cast takes doubles as well as 64-bit integers, so bounds and bucket counts share this
  // function. The test also steps i down, so the body sees size - 1 down to 0.
  for (int i = values.size(); i-- > 0;) at = w.fixed64(at, std::bit_cast<std::uint64_t>(values.Get(i)));
  // Eight bytes for each value: three values give a length of 24.
  return w.tagged_varint(at, field, kDelimited, static_cast<std::uint64_t>(values.size()) * 8);
}
template <class Repeated>
char* packed_varint(Writer& w, char* at, int field, const Repeated& values) {
  if (values.empty()) return at;
  // Kept as a count and not as a pointer, because a growth inside the loop moves the buffer.
  const std::size_t end = w.written(at);
  for (int i = values.size(); i-- > 0;) at = w.varint(at, values.Get(i));
  // The values 1 and 300 take one and two bytes, so their length is 3.
  return w.tagged_varint(at, field, kDelimited, w.written(at) - end);
}

// Whether a message carries fields kept from a parse that its type does not
// know: the library's own flag, without the cost of a reflection call.
struct UnknownFields : google::protobuf::MessageLite {
  // Deriving from MessageLite opens its protected _internal_metadata_, and the member pointer
  // formed here belongs to MessageLite itself, so it applies to any message without a cast. No
  // object of this struct is made. The member is internal to the library, so a protobuf upgrade
  // can break this line.
  static bool present(const google::protobuf::MessageLite& message) {
    return (message.*(&UnknownFields::_internal_metadata_)).have_unknown_fields();
  }
};

// Called first in each put. The flag is never reset during a walk, so after one refusal the
// remaining put calls return without writing fields. The callers above may still add tags and
// lengths; try_encode drops those bytes with the rest.
bool writable(Writer& w, const google::protobuf::MessageLite& message) {
  if (UnknownFields::present(message)) w.refused = true;
  return !w.refused;
}

// Declared ahead of the bodies because the overloads call one another through nested, and AnyValue
// can contain itself by way of ArrayValue and KeyValueList.
char* put(Writer& w, char* at, const common_v1::AnyValue& m);
char* put(Writer& w, char* at, const common_v1::ArrayValue& m);
char* put(Writer& w, char* at, const common_v1::KeyValueList& m);
char* put(Writer& w, char* at, const common_v1::KeyValue& m);
char* put(Writer& w, char* at, const common_v1::InstrumentationScope& m);
char* put(Writer& w, char* at, const resource_v1::Resource& m);
char* put(Writer& w, char* at, const metrics_v1::Exemplar& m);
char* put(Writer& w, char* at, const metrics_v1::NumberDataPoint& m);
char* put(Writer& w, char* at, const metrics_v1::HistogramDataPoint& m);
char* put(Writer& w, char* at, const metrics_v1::ExponentialHistogramDataPoint::Buckets& m);
char* put(Writer& w, char* at, const metrics_v1::ExponentialHistogramDataPoint& m);
char* put(Writer& w, char* at, const metrics_v1::SummaryDataPoint::ValueAtQuantile& m);
char* put(Writer& w, char* at, const metrics_v1::SummaryDataPoint& m);
char* put(Writer& w, char* at, const metrics_v1::Gauge& m);
char* put(Writer& w, char* at, const metrics_v1::Sum& m);
char* put(Writer& w, char* at, const metrics_v1::Histogram& m);
char* put(Writer& w, char* at, const metrics_v1::ExponentialHistogram& m);
char* put(Writer& w, char* at, const metrics_v1::Summary& m);
char* put(Writer& w, char* at, const metrics_v1::Metric& m);
char* put(Writer& w, char* at, const metrics_v1::ScopeMetrics& m);
char* put(Writer& w, char* at, const metrics_v1::ResourceMetrics& m);
char* put(Writer& w, char* at, const collector::metrics::v1::ExportMetricsServiceRequest& m);
char* put(Writer& w, char* at, const trace_v1::Status& m);
char* put(Writer& w, char* at, const trace_v1::Span::Event& m);
char* put(Writer& w, char* at, const trace_v1::Span::Link& m);
char* put(Writer& w, char* at, const trace_v1::Span& m);
char* put(Writer& w, char* at, const trace_v1::ScopeSpans& m);
char* put(Writer& w, char* at, const trace_v1::ResourceSpans& m);
char* put(Writer& w, char* at, const collector::trace::v1::ExportTraceServiceRequest& m);
char* put(Writer& w, char* at, const logs_v1::LogRecord& m);
char* put(Writer& w, char* at, const logs_v1::ScopeLogs& m);
char* put(Writer& w, char* at, const logs_v1::ResourceLogs& m);
char* put(Writer& w, char* at, const collector::logs::v1::ExportLogsServiceRequest& m);

template <class Message>
[[gnu::always_inline]] inline char* nested(Writer& w, char* at, int field, const Message& message) {
  // A count again, since writing the child may grow the buffer and move it.
  const std::size_t end = w.written(at);
  at = put(w, at, message);
  // The child is complete by now, so its length is the difference of the two counts. A child that
  // wrote nothing still gets a tag and a zero length, which tells a reader that it was present.
  return w.tagged_varint(at, field, kDelimited, w.written(at) - end);
}
template <class Repeated>
[[gnu::always_inline]] inline char* nested_each(Writer& w, char* at, int field, const Repeated& messages) {
  // Last element first, so that they read in their original order. Empty elements are written too,
  // since leaving one out would change the number a reader sees.
  for (int i = messages.size(); i-- > 0;) at = nested(w, at, field, messages.Get(i));
  return at;
}

char* put(Writer& w, char* at, const common_v1::AnyValue& m) {
  if (!writable(w, m)) return at;
  // The member that is set is written even at its default, because false, 0 and "" each differ
  // from having no value.
  switch (m.value_case()) {
    case common_v1::AnyValue::kStringValue: at = text_always(w, at, 1, m.string_value()); break;
    case common_v1::AnyValue::kBoolValue:
      at = w.tagged_varint(at, 2, kVarint, m.bool_value() ? 1 : 0);
      break;
    case common_v1::AnyValue::kIntValue:
      // A plain varint and not zigzag, so a negative integer takes ten bytes.
      at = w.tagged_varint(at, 3, kVarint, static_cast<std::uint64_t>(m.int_value()));
      break;
    case common_v1::AnyValue::kDoubleValue: at = real_always(w, at, 4, m.double_value()); break;
    case common_v1::AnyValue::kArrayValue: at = nested(w, at, 5, m.array_value()); break;
    case common_v1::AnyValue::kKvlistValue: at = nested(w, at, 6, m.kvlist_value()); break;
    case common_v1::AnyValue::kBytesValue: at = text_always(w, at, 7, m.bytes_value()); break;
    // Nothing is written here, but the caller still adds a tag with length zero, so an unset value
    // inside an array keeps its place.
    case common_v1::AnyValue::VALUE_NOT_SET: break;
  }
  return at;
}
char* put(Writer& w, char* at, const common_v1::ArrayValue& m) {
  if (writable(w, m)) at = nested_each(w, at, 1, m.values());
  return at;
}
char* put(Writer& w, char* at, const common_v1::KeyValueList& m) {
  if (writable(w, m)) at = nested_each(w, at, 1, m.values());
  return at;
}
char* put(Writer& w, char* at, const common_v1::KeyValue& m) {
  if (!writable(w, m)) return at;
  // With key "k" and string value "ab", the value is written first as 0A 02 61 62, then its length
  // and tag as 12 04, then the key as 0A 01 6B. Read forwards this is 0A 01 6B 12 04 0A 02 61 62.
  if (m.has_value()) at = nested(w, at, 2, m.value());
  at = text(w, at, 1, m.key());
  return at;
}
char* put(Writer& w, char* at, const common_v1::InstrumentationScope& m) {
  if (!writable(w, m)) return at;
  at = text(w, at, 2, m.version());
  at = text(w, at, 1, m.name());
  return at;
}
char* put(Writer& w, char* at, const resource_v1::Resource& m) {
  if (!writable(w, m)) return at;
  at = unsigned_varint(w, at, 2, m.dropped_attributes_count());
  at = nested_each(w, at, 1, m.attributes());
  return at;
}

char* put(Writer& w, char* at, const metrics_v1::Exemplar& m) {
  if (!writable(w, m)) return at;
  at = nested_each(w, at, 7, m.filtered_attributes());
  // The two members of the value oneof are fields 6 and 3, with the ids between them, so each is
  // tested at its own place in the order and not in one switch.
  if (m.value_case() == metrics_v1::Exemplar::kAsInt) at = fixed64_always(w, at, 6, static_cast<std::uint64_t>(m.as_int()));
  at = text(w, at, 5, m.trace_id());
  at = text(w, at, 4, m.span_id());
  if (m.value_case() == metrics_v1::Exemplar::kAsDouble) at = real_always(w, at, 3, m.as_double());
  at = fixed64(w, at, 2, m.time_unix_nano());
  return at;
}
char* put(Writer& w, char* at, const metrics_v1::NumberDataPoint& m) {
  if (!writable(w, m)) return at;
  at = unsigned_varint(w, at, 8, m.flags());
  at = nested_each(w, at, 7, m.attributes());
  // Split as in Exemplar: as_int is field 6 and as_double field 4, around the exemplars. The cast
  // keeps the bits of a negative number, and with no value set neither line writes.
  if (m.value_case() == metrics_v1::NumberDataPoint::kAsInt) at = fixed64_always(w, at, 6, static_cast<std::uint64_t>(m.as_int()));
  at = nested_each(w, at, 5, m.exemplars());
  if (m.value_case() == metrics_v1::NumberDataPoint::kAsDouble) at = real_always(w, at, 4, m.as_double());
  at = fixed64(w, at, 3, m.time_unix_nano());
  at = fixed64(w, at, 2, m.start_time_unix_nano());
  return at;
}
char* put(Writer& w, char* at, const metrics_v1::HistogramDataPoint& m) {
  if (!writable(w, m)) return at;
  // max, min and sum have presence of their own: a set 0.0 is written and an unset one is left
  // out, so a reader can tell the two apart.
  if (m.has_max()) at = real_always(w, at, 12, m.max());
  if (m.has_min()) at = real_always(w, at, 11, m.min());
  at = unsigned_varint(w, at, 10, m.flags());
  at = nested_each(w, at, 9, m.attributes());
  at = nested_each(w, at, 8, m.exemplars());
  at = packed_fixed64(w, at, 7, m.explicit_bounds());
  at = packed_fixed64(w, at, 6, m.bucket_counts());
  if (m.has_sum()) at = real_always(w, at, 5, m.sum());
  at = fixed64(w, at, 4, m.count());
  at = fixed64(w, at, 3, m.time_unix_nano());
  at = fixed64(w, at, 2, m.start_time_unix_nano());
  return at;
}
char* put(Writer& w, char* at, const metrics_v1::ExponentialHistogramDataPoint::Buckets& m) {
  if (!writable(w, m)) return at;
  // These counts are varints, while those of HistogramDataPoint are fixed64. Swapping the two
  // packing functions would give bytes that a reader decodes wrongly or rejects.
  at = packed_varint(w, at, 2, m.bucket_counts());
  // The offset can be negative, and zigzag keeps it short: -3 becomes 5 and takes one byte. A
  // plain varint would be read back as another number.
  at = zigzag32(w, at, 1, m.offset());
  return at;
}
char* put(Writer& w, char* at, const metrics_v1::ExponentialHistogramDataPoint& m) {
  if (!writable(w, m)) return at;
  if (m.has_max()) at = real_always(w, at, 13, m.max());
  if (m.has_min()) at = real_always(w, at, 12, m.min());
  at = nested_each(w, at, 11, m.exemplars());
  at = unsigned_varint(w, at, 10, m.flags());
  // Asks whether the bucket message is set, not whether it holds counts, so a set but empty one is
  // written with length zero.
  if (m.has_negative()) at = nested(w, at, 9, m.negative());
  if (m.has_positive()) at = nested(w, at, 8, m.positive());
  at = fixed64(w, at, 7, m.zero_count());
  at = zigzag32(w, at, 6, m.scale());
  if (m.has_sum()) at = real_always(w, at, 5, m.sum());
  at = fixed64(w, at, 4, m.count());
  at = fixed64(w, at, 3, m.time_unix_nano());
  at = fixed64(w, at, 2, m.start_time_unix_nano());
  at = nested_each(w, at, 1, m.attributes());
  return at;
}
char* put(Writer& w, char* at, const metrics_v1::SummaryDataPoint::ValueAtQuantile& m) {
  if (!writable(w, m)) return at;
  at = real(w, at, 2, m.value());
  at = real(w, at, 1, m.quantile());
  return at;
}
char* put(Writer& w, char* at, const metrics_v1::SummaryDataPoint& m) {
  if (!writable(w, m)) return at;
  at = unsigned_varint(w, at, 8, m.flags());
  at = nested_each(w, at, 7, m.attributes());
  at = nested_each(w, at, 6, m.quantile_values());
  // Unlike the sum of the histogram points, this one is written by value alone, so a sum of zero
  // leaves no bytes.
  at = real(w, at, 5, m.sum());
  at = fixed64(w, at, 4, m.count());
  at = fixed64(w, at, 3, m.time_unix_nano());
  at = fixed64(w, at, 2, m.start_time_unix_nano());
  return at;
}
char* put(Writer& w, char* at, const metrics_v1::Gauge& m) {
  if (writable(w, m)) at = nested_each(w, at, 1, m.data_points());
  return at;
}
char* put(Writer& w, char* at, const metrics_v1::Sum& m) {
  if (!writable(w, m)) return at;
  // A false flag becomes 0 and is left out; a reader takes the missing field as false.
  at = unsigned_varint(w, at, 3, m.is_monotonic() ? 1 : 0);
  at = signed_varint(w, at, 2, m.aggregation_temporality());
  at = nested_each(w, at, 1, m.data_points());
  return at;
}
char* put(Writer& w, char* at, const metrics_v1::Histogram& m) {
  if (!writable(w, m)) return at;
  at = signed_varint(w, at, 2, m.aggregation_temporality());
  at = nested_each(w, at, 1, m.data_points());
  return at;
}
char* put(Writer& w, char* at, const metrics_v1::ExponentialHistogram& m) {
  if (!writable(w, m)) return at;
  at = signed_varint(w, at, 2, m.aggregation_temporality());
  at = nested_each(w, at, 1, m.data_points());
  return at;
}
char* put(Writer& w, char* at, const metrics_v1::Summary& m) {
  if (writable(w, m)) at = nested_each(w, at, 1, m.data_points());
  return at;
}
char* put(Writer& w, char* at, const metrics_v1::Metric& m) {
  if (!writable(w, m)) return at;
  // At most one case is set, so the order of the cases does not matter. What matters is that the
  // data, at fields 5 to 11, is written before the texts at 3, 2 and 1.
  switch (m.data_case()) {
    case metrics_v1::Metric::kSummary: at = nested(w, at, 11, m.summary()); break;
    case metrics_v1::Metric::kExponentialHistogram: at = nested(w, at, 10, m.exponential_histogram()); break;
    case metrics_v1::Metric::kHistogram: at = nested(w, at, 9, m.histogram()); break;
    case metrics_v1::Metric::kSum: at = nested(w, at, 7, m.sum()); break;
    case metrics_v1::Metric::kGauge: at = nested(w, at, 5, m.gauge()); break;
    case metrics_v1::Metric::DATA_NOT_SET: break;
  }
  at = text(w, at, 3, m.unit());
  at = text(w, at, 2, m.description());
  at = text(w, at, 1, m.name());
  return at;
}
char* put(Writer& w, char* at, const metrics_v1::ScopeMetrics& m) {
  if (!writable(w, m)) return at;
  at = text(w, at, 3, m.schema_url());
  at = nested_each(w, at, 2, m.metrics());
  // Tested for presence, since nested would otherwise write a zero-length scope for a message that
  // has none.
  if (m.has_scope()) at = nested(w, at, 1, m.scope());
  return at;
}
char* put(Writer& w, char* at, const metrics_v1::ResourceMetrics& m) {
  if (!writable(w, m)) return at;
  // The field of senders from before instrumentation scopes; its accessor is
  // marked deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const bool old_sender = m.instrumentation_library_metrics_size() != 0;
#pragma GCC diagnostic pop
  if (old_sender) {
    // No put overload covers the old field, and going on would lose its content without notice.
    // The refusal sends the whole request to the library, which writes that field as well.
    w.refused = true;
    return at;
  }
  at = text(w, at, 3, m.schema_url());
  at = nested_each(w, at, 2, m.scope_metrics());
  if (m.has_resource()) at = nested(w, at, 1, m.resource());
  return at;
}
char* put(Writer& w, char* at, const collector::metrics::v1::ExportMetricsServiceRequest& m) {
  if (writable(w, m)) at = nested_each(w, at, 1, m.resource_metrics());
  return at;
}

char* put(Writer& w, char* at, const trace_v1::Status& m) {
  if (!writable(w, m)) return at;
  at = signed_varint(w, at, 3, m.code());
  at = text(w, at, 2, m.message());
  return at;
}
char* put(Writer& w, char* at, const trace_v1::Span::Event& m) {
  if (!writable(w, m)) return at;
  at = unsigned_varint(w, at, 4, m.dropped_attributes_count());
  at = nested_each(w, at, 3, m.attributes());
  at = text(w, at, 2, m.name());
  at = fixed64(w, at, 1, m.time_unix_nano());
  return at;
}
char* put(Writer& w, char* at, const trace_v1::Span::Link& m) {
  if (!writable(w, m)) return at;
  at = unsigned_varint(w, at, 5, m.dropped_attributes_count());
  at = nested_each(w, at, 4, m.attributes());
  at = text(w, at, 3, m.trace_state());
  at = text(w, at, 2, m.span_id());
  at = text(w, at, 1, m.trace_id());
  return at;
}
char* put(Writer& w, char* at, const trace_v1::Span& m) {
  if (!writable(w, m)) return at;
  // The numbers must keep falling from here to field 1. A reader would accept another order, but
  // the bytes would no longer read in field order.
  if (m.has_status()) at = nested(w, at, 15, m.status());
  at = unsigned_varint(w, at, 14, m.dropped_links_count());
  at = nested_each(w, at, 13, m.links());
  at = unsigned_varint(w, at, 12, m.dropped_events_count());
  at = nested_each(w, at, 11, m.events());
  at = unsigned_varint(w, at, 10, m.dropped_attributes_count());
  at = nested_each(w, at, 9, m.attributes());
  at = fixed64(w, at, 8, m.end_time_unix_nano());
  at = fixed64(w, at, 7, m.start_time_unix_nano());
  at = signed_varint(w, at, 6, m.kind());
  at = text(w, at, 5, m.name());
  // A root span has an empty parent id, so this field leaves no bytes for it.
  at = text(w, at, 4, m.parent_span_id());
  at = text(w, at, 3, m.trace_state());
  at = text(w, at, 2, m.span_id());
  at = text(w, at, 1, m.trace_id());
  return at;
}
char* put(Writer& w, char* at, const trace_v1::ScopeSpans& m) {
  if (!writable(w, m)) return at;
  at = text(w, at, 3, m.schema_url());
  at = nested_each(w, at, 2, m.spans());
  if (m.has_scope()) at = nested(w, at, 1, m.scope());
  return at;
}
char* put(Writer& w, char* at, const trace_v1::ResourceSpans& m) {
  if (!writable(w, m)) return at;
  // The field of senders from before instrumentation scopes; its accessor is
  // marked deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const bool old_sender = m.instrumentation_library_spans_size() != 0;
#pragma GCC diagnostic pop
  if (old_sender) {
    // Refused as in ResourceMetrics, and before any field of this message is written.
    w.refused = true;
    return at;
  }
  at = text(w, at, 3, m.schema_url());
  at = nested_each(w, at, 2, m.scope_spans());
  if (m.has_resource()) at = nested(w, at, 1, m.resource());
  return at;
}
char* put(Writer& w, char* at, const collector::trace::v1::ExportTraceServiceRequest& m) {
  if (writable(w, m)) at = nested_each(w, at, 1, m.resource_spans());
  return at;
}

char* put(Writer& w, char* at, const logs_v1::LogRecord& m) {
  if (!writable(w, m)) return at;
  at = fixed64(w, at, 11, m.observed_time_unix_nano());
  at = text(w, at, 10, m.span_id());
  at = text(w, at, 9, m.trace_id());
  // Fixed at four bytes here, though the flags of the metric data points are varints; the two
  // writers are not interchangeable.
  at = fixed32(w, at, 8, m.flags());
  at = unsigned_varint(w, at, 7, m.dropped_attributes_count());
  at = nested_each(w, at, 6, m.attributes());
  // The body is an AnyValue and can hold lists and maps of any depth, so the recursion goes as
  // deep as the data does. The numbers then step from 5 to 3, as no field 4 is written.
  if (m.has_body()) at = nested(w, at, 5, m.body());
  at = text(w, at, 3, m.severity_text());
  at = signed_varint(w, at, 2, m.severity_number());
  at = fixed64(w, at, 1, m.time_unix_nano());
  return at;
}
char* put(Writer& w, char* at, const logs_v1::ScopeLogs& m) {
  if (!writable(w, m)) return at;
  at = text(w, at, 3, m.schema_url());
  at = nested_each(w, at, 2, m.log_records());
  if (m.has_scope()) at = nested(w, at, 1, m.scope());
  return at;
}
char* put(Writer& w, char* at, const logs_v1::ResourceLogs& m) {
  if (!writable(w, m)) return at;
  // The field of senders from before instrumentation scopes; its accessor is
  // marked deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const bool old_sender = m.instrumentation_library_logs_size() != 0;
#pragma GCC diagnostic pop
  if (old_sender) {
    // The same refusal as for metrics and spans: one old entry anywhere sends the whole request to
    // the library.
    w.refused = true;
    return at;
  }
  at = text(w, at, 3, m.schema_url());
  at = nested_each(w, at, 2, m.scope_logs());
  if (m.has_resource()) at = nested(w, at, 1, m.resource());
  return at;
}
char* put(Writer& w, char* at, const collector::logs::v1::ExportLogsServiceRequest& m) {
  if (writable(w, m)) at = nested_each(w, at, 1, m.resource_logs());
  return at;
}

template <class Request>
bool try_encode(const google::protobuf::Message& message, std::string& out) {
  // Null when the message is of another type, and then `out` stays untouched and the caller can
  // try the next type.
  const auto* request = dynamic_cast<const Request*>(&message);
  if (request == nullptr) return false;
  // Each instantiation has its own, so a thread that exports all three kinds of request keeps
  // three buffers. No lock is needed, as no other thread uses them.
  thread_local std::string buffer;
  Writer writer(buffer);
  const char* at = put(writer, writer.start(), *request);
  const bool written = !writer.refused;
  // Has to come before the release below, since `at` points into the buffer. A refused message
  // leaves `out` as it was.
  if (written) out = writer.take(at);
  // Swapping with an empty string gives the memory back, where clear would keep it. Doubling from
  // 64 KiB reaches exactly 4 MiB, which is kept; the next step, 8 MiB, is released. The writer's
  // pointers dangle afterwards, so it must not be used again.
  if (buffer.size() > kKeptBuffer) std::string().swap(buffer);
  return written;
}

}  // namespace

std::string encode_otlp_protobuf(const google::protobuf::Message& request) {
  std::string out;
  // The three types are distinct, so at most one cast succeeds and its walk fills `out`. A refused
  // request fails its own attempt, then the casts that remain, and ends at the library call like a
  // message of any other type.
  if (try_encode<collector::metrics::v1::ExportMetricsServiceRequest>(request, out) ||
      try_encode<collector::trace::v1::ExportTraceServiceRequest>(request, out) ||
      try_encode<collector::logs::v1::ExportLogsServiceRequest>(request, out)) {
    return out;
  }
  return request.SerializeAsString();
}

}  // namespace tarvo::otel
