#pragma once

// The context of a span as it travels: trace and span ids, flags and trace
// state; the current span's context of this thread; and the W3C Trace
// Context propagator that puts it on outgoing requests ("traceparent",
// "tracestate").

#include "http-client/client/trace_context.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace tarvo::otel {

struct SpanContext {
  std::array<std::uint8_t, 16> trace_id{};
  std::array<std::uint8_t, 8> span_id{};
  std::uint8_t flags = 0;  // bit 0: sampled
  std::string tracestate;

  bool valid() const;
  bool sampled() const { return (flags & 1) != 0; }
};

// The context of this thread's innermost current span, or an empty one.
SpanContext current_span_context();

// Makes `context` this thread's current span context for its lifetime.
class ScopedSpanContext {
 public:
  explicit ScopedSpanContext(SpanContext context);
  ~ScopedSpanContext();
  ScopedSpanContext(const ScopedSpanContext&) = delete;
  ScopedSpanContext& operator=(const ScopedSpanContext&) = delete;
};

// "00-<trace id>-<span id>-<flags>" in lower-case hex.
std::string traceparent(const SpanContext& context);

class W3cTraceContextPropagator final : public http_client::TraceContextPropagator {
 public:
  void inject(http_client::HeaderMap& headers) const override;
};

}  // namespace tarvo::otel
