/*
 * Fills in and bounds the data of a span while it is recorded. The limits travel inside each
 * SpanData, so the attribute and event setters need no outside state to check them, and they count
 * what they refuse. Attributes set by the processor at span start go through the same setter and
 * use up the same limit.
 */
#include "otel/trace/span.hpp"

#include "otel/transport/otlp_timeout.hpp"

#include <fmt/format.h>

namespace tarvo::otel {

SpanLimits SpanLimits::from_env() {
  SpanLimits limits;
  limits.attributes = otlp_size_env("OTEL_SPAN_ATTRIBUTE_COUNT_LIMIT", limits.attributes);
  limits.events = otlp_size_env("OTEL_SPAN_EVENT_COUNT_LIMIT", limits.events);
  limits.links = otlp_size_env("OTEL_SPAN_LINK_COUNT_LIMIT", limits.links);
  return limits;
}

void SpanData::set_attribute(std::string name, std::string value) {
  for (auto& attribute : attributes) {
    if (attribute.first == name) {
      attribute.second = std::move(value);
      return;
    }
  }
  // Checked after the search, so a full span can still change a value it has: with a limit of 2
  // and a and b set, c is dropped but b can be replaced.
  if (attributes.size() >= limits.attributes) {
    ++dropped_attributes;
    return;
  }
  attributes.emplace_back(std::move(name), std::move(value));
}

void SpanData::add_event(std::string name) {
  if (events.size() >= limits.events) {
    ++dropped_events;
    return;
  }
  events.push_back(SpanEvent{std::move(name), unix_nanos_now()});
}

void SpanAttributesProcessor::on_start(SpanData& span, const SpanContext&) {
  for (const auto& [name, value] : attributes_) span.set_attribute(name, value);
}

std::string SpanAttributesProcessor::debug() const {
  std::string fields;
  for (const auto& [name, value] : attributes_) {
    if (!fields.empty()) fields += ", ";
    fields += fmt::format("{}: {}", debug_bytes(name), debug_bytes(value));
  }
  return fmt::format("SpanAttributesProcessor {{ attributes: {{{}}} }}", fields);
}

std::uint64_t unix_nanos_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace tarvo::otel
