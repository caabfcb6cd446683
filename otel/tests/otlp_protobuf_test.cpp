// The one-pass protobuf writer of export requests against the library's
// serializer: every field of every message of the three signals, set to
// defaults, ordinary values and extremes, with each member of every oneof,
// gives the same bytes; so do messages the writer leaves to the library.

#include "otel/export/otlp_protobuf.hpp"
#include "tests/support/metric_series_batch.hpp"

#include <gtest/gtest.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/reflection.h>
#include <opentelemetry/proto/collector/logs/v1/logs_service.pb.h>
#include <opentelemetry/proto/collector/metrics/v1/metrics_service.pb.h>
#include <opentelemetry/proto/collector/trace/v1/trace_service.pb.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace tarvo::otel {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

enum class Values { Defaults, Ordinary, Extremes };

// Sets every field below `message`, `depth` messages deep: repeated fields
// get two entries, and each oneof the member after the one it took last
// time, counted by `turn`, so that a few fills reach every member.
struct Filler {
  Values values;
  int turn;

  void fill(Message& message, int depth) {
    const auto* descriptor = message.GetDescriptor();
    for (int o = 0; o < descriptor->oneof_decl_count(); ++o) {
      const auto* oneof = descriptor->oneof_decl(o);
      if (oneof->is_synthetic()) continue;
      set(message, oneof->field(turn++ % oneof->field_count()), depth);
    }
    for (int f = 0; f < descriptor->field_count(); ++f) {
      const auto* field = descriptor->field(f);
      const auto* oneof = field->containing_oneof();
      if ((oneof != nullptr && !oneof->is_synthetic()) || field->options().deprecated()) continue;
      if (field->is_repeated()) {
        for (int i = 0; i < 2; ++i) add(message, field, depth, i);
      } else {
        set(message, field, depth);
      }
    }
  }

  std::int64_t number(int entry) const {
    switch (values) {
      case Values::Defaults: return 0;
      case Values::Ordinary: return 300 + entry;
      case Values::Extremes: return entry == 0 ? -1 : std::numeric_limits<std::int64_t>::min();
    }
    return 0;
  }
  double real(int entry) const {
    switch (values) {
      case Values::Defaults: return 0.0;
      case Values::Ordinary: return 2.5 + entry;
      case Values::Extremes: return entry == 0 ? -0.0 : std::numeric_limits<double>::infinity();
    }
    return 0.0;
  }
  std::string text(int entry) const {
    if (values == Values::Defaults) return {};
    if (values == Values::Ordinary) return "value " + std::to_string(entry);
    return std::string(200, static_cast<char>('a' + entry));
  }

  void set(Message& message, const FieldDescriptor* field, int depth) {
    const auto* r = message.GetReflection();
    switch (field->cpp_type()) {
      case FieldDescriptor::CPPTYPE_MESSAGE:
        if (depth > 0) fill(*r->MutableMessage(&message, field), depth - 1);
        break;
      case FieldDescriptor::CPPTYPE_STRING: r->SetString(&message, field, text(0)); break;
      case FieldDescriptor::CPPTYPE_BOOL: r->SetBool(&message, field, values != Values::Defaults); break;
      case FieldDescriptor::CPPTYPE_ENUM: r->SetEnumValue(&message, field, static_cast<int>(number(0))); break;
      case FieldDescriptor::CPPTYPE_INT32: r->SetInt32(&message, field, static_cast<std::int32_t>(number(1))); break;
      case FieldDescriptor::CPPTYPE_INT64: r->SetInt64(&message, field, number(1)); break;
      case FieldDescriptor::CPPTYPE_UINT32: r->SetUInt32(&message, field, static_cast<std::uint32_t>(number(1))); break;
      case FieldDescriptor::CPPTYPE_UINT64: r->SetUInt64(&message, field, static_cast<std::uint64_t>(number(1))); break;
      case FieldDescriptor::CPPTYPE_DOUBLE: r->SetDouble(&message, field, real(0)); break;
      case FieldDescriptor::CPPTYPE_FLOAT: r->SetFloat(&message, field, static_cast<float>(real(0))); break;
    }
  }

  void add(Message& message, const FieldDescriptor* field, int depth, int entry) {
    const auto* r = message.GetReflection();
    switch (field->cpp_type()) {
      case FieldDescriptor::CPPTYPE_MESSAGE:
        if (depth > 0) fill(*r->AddMessage(&message, field), depth - 1);
        break;
      case FieldDescriptor::CPPTYPE_STRING: r->AddString(&message, field, text(entry)); break;
      case FieldDescriptor::CPPTYPE_BOOL: r->AddBool(&message, field, entry == 1); break;
      case FieldDescriptor::CPPTYPE_ENUM: r->AddEnumValue(&message, field, static_cast<int>(number(entry))); break;
      case FieldDescriptor::CPPTYPE_INT32: r->AddInt32(&message, field, static_cast<std::int32_t>(number(entry))); break;
      case FieldDescriptor::CPPTYPE_INT64: r->AddInt64(&message, field, number(entry)); break;
      case FieldDescriptor::CPPTYPE_UINT32: r->AddUInt32(&message, field, static_cast<std::uint32_t>(number(entry))); break;
      case FieldDescriptor::CPPTYPE_UINT64: r->AddUInt64(&message, field, static_cast<std::uint64_t>(number(entry))); break;
      case FieldDescriptor::CPPTYPE_DOUBLE: r->AddDouble(&message, field, real(entry)); break;
      case FieldDescriptor::CPPTYPE_FLOAT: r->AddFloat(&message, field, static_cast<float>(real(entry))); break;
    }
  }
};

std::vector<std::unique_ptr<Message>> requests() {
  std::vector<std::unique_ptr<Message>> out;
  out.push_back(std::make_unique<opentelemetry::proto::collector::metrics::v1::ExportMetricsServiceRequest>());
  out.push_back(std::make_unique<opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest>());
  out.push_back(std::make_unique<opentelemetry::proto::collector::logs::v1::ExportLogsServiceRequest>());
  return out;
}

TEST(OtlpProtobuf, EveryFieldOfTheThreeSignalsIsWrittenAsTheLibraryWritesIt) {
  EXPECT_EQ(encode_otlp_protobuf(opentelemetry::proto::collector::metrics::v1::ExportMetricsServiceRequest()), "");
  for (auto values : {Values::Defaults, Values::Ordinary, Values::Extremes}) {
    // Seven turns reach each member of the largest oneof (AnyValue's).
    for (int first_turn = 0; first_turn < 7; ++first_turn) {
      for (auto& request : requests()) {
        Filler{values, first_turn}.fill(*request, 9);
        const std::string expected = request->SerializeAsString();
        ASSERT_EQ(encode_otlp_protobuf(*request), expected)
            << request->GetTypeName() << " values " << static_cast<int>(values) << " turn " << first_turn;
      }
    }
  }
}

// A batch many times the size of the writer's first buffer, so that it
// grows while nested lengths are still open, with names long enough for
// two-byte lengths: the bytes are still the library's, export after export
// on the same thread's buffer.
TEST(OtlpProtobuf, ABatchLargerThanTheFirstBufferIsWrittenAsTheLibraryWritesIt) {
  for (int series : {3000, 10, 6000}) {
    const auto request = testing::metric_series_batch(
        series, [](int i) { return std::string(i % 7 == 0 ? 200 : 20, 'n') + std::to_string(i); });
    const std::string expected = request.SerializeAsString();
    ASSERT_GT(expected.size(), series > 10 ? 64u << 10 : 0u);
    ASSERT_EQ(encode_otlp_protobuf(request), expected) << series << " series";
  }
}

// Texts of every length up to past the two-byte lengths, each byte distinct
// from its neighbours, so that a byte copied twice or left out shows.
TEST(OtlpProtobuf, TextsOfEveryLengthAreCopiedWhole) {
  opentelemetry::proto::collector::metrics::v1::ExportMetricsServiceRequest request;
  auto* scope = request.add_resource_metrics()->add_scope_metrics();
  for (std::size_t length = 0; length <= 130; ++length) {
    std::string text(length, '\0');
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('A' + (i * 7 + length) % 58);
    auto* metric = scope->add_metrics();
    metric->set_name(text);
    auto* tag = metric->mutable_gauge()->add_data_points()->add_attributes();
    tag->set_key(text);
    tag->mutable_value()->set_string_value(text);
    opentelemetry::proto::collector::metrics::v1::ExportMetricsServiceRequest one;
    *one.add_resource_metrics()->add_scope_metrics()->add_metrics() = *metric;
    ASSERT_EQ(encode_otlp_protobuf(one), one.SerializeAsString()) << "length " << length;
  }
  EXPECT_EQ(encode_otlp_protobuf(request), request.SerializeAsString());
}

TEST(OtlpProtobuf, UnknownAndDeprecatedFieldsAreLeftToTheLibrary) {
  for (auto& request : requests()) {
    Filler{Values::Ordinary, 0}.fill(*request, 5);
    // Field 99 of the request, unknown to its type.
    auto bytes = request->SerializeAsString();
    auto parsed = std::unique_ptr<Message>(request->New());
    ASSERT_TRUE(parsed->ParseFromString(bytes + std::string("\x98\x06\x01", 3)));
    EXPECT_EQ(encode_otlp_protobuf(*parsed), parsed->SerializeAsString()) << request->GetTypeName();
    EXPECT_NE(encode_otlp_protobuf(*parsed), bytes);
  }
  opentelemetry::proto::collector::metrics::v1::ExportMetricsServiceRequest old_sender;
  auto* resource = old_sender.add_resource_metrics();
  resource->set_schema_url("https://example.com/schema");
  resource->GetReflection()->AddMessage(resource, resource->GetDescriptor()->FindFieldByName("instrumentation_library_metrics"));
  EXPECT_EQ(encode_otlp_protobuf(old_sender), old_sender.SerializeAsString());
  EXPECT_NE(old_sender.SerializeAsString().find("\xc2\x3e", 0, 2), std::string::npos);
}

}  // namespace
}  // namespace tarvo::otel
