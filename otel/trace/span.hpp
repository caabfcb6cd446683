#pragma once

// Spans: what a finished span carries to the exporters, the limits on its
// attributes, events and links, and the processors that see spans start
// and end.

#include "otel/export/export_result.hpp"
#include "otel/trace/trace_context.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvo::otel {

using Attributes = std::vector<std::pair<std::string, std::string>>;

struct SpanLimits {
  std::size_t attributes = 128;
  std::size_t events = 128;
  std::size_t links = 128;
  // OTEL_SPAN_ATTRIBUTE_COUNT_LIMIT, OTEL_SPAN_EVENT_COUNT_LIMIT, OTEL_SPAN_LINK_COUNT_LIMIT.
  static SpanLimits from_env();
};

struct SpanEvent {
  std::string name;
  std::uint64_t time_unix_nano = 0;
};

struct SpanData {
  SpanContext context;
  std::array<std::uint8_t, 8> parent_span_id{};
  std::string name;
  std::uint64_t start_unix_nano = 0;
  std::uint64_t end_unix_nano = 0;
  Attributes attributes;
  std::uint32_t dropped_attributes = 0;
  std::vector<SpanEvent> events;
  std::uint32_t dropped_events = 0;
  SpanLimits limits;

  // Replaces an attribute of the same name; past the limit it is dropped.
  void set_attribute(std::string name, std::string value);
  void add_event(std::string name);
};

class SpanProcessor {
 public:
  virtual ~SpanProcessor() = default;
  virtual void on_start(SpanData& span, const SpanContext& parent) = 0;
  virtual void on_end(const SpanData& span) = 0;
  virtual ExportResult force_flush() = 0;
  virtual ExportResult shutdown() = 0;
};

// Sets the configured attributes on every span as it starts.
class SpanAttributesProcessor final : public SpanProcessor {
 public:
  explicit SpanAttributesProcessor(std::unordered_map<std::string, std::string> attributes)
      : attributes_(std::move(attributes)) {}

  void on_start(SpanData& span, const SpanContext& parent) override;
  void on_end(const SpanData&) override {}
  ExportResult force_flush() override { return {}; }
  ExportResult shutdown() override { return {}; }
  std::string debug() const;

 private:
  const std::unordered_map<std::string, std::string> attributes_;
};

std::uint64_t unix_nanos_now();

}  // namespace tarvo::otel
