#pragma once

// The process's trace-context propagator: what every outgoing request
// carries of the span it was made in. The telemetry installs one when it
// starts a tracer provider; until then nothing is added.

#include "http-client/client/http_types.hpp"

#include <memory>

namespace tarvo::http_client {

class TraceContextPropagator {
 public:
  virtual ~TraceContextPropagator() = default;
  // Adds the current span's context to `headers`.
  virtual void inject(HeaderMap& headers) const = 0;
};

// Replaces the installed propagator; none puts the one that adds nothing back.
void install_trace_context_propagator(std::shared_ptr<const TraceContextPropagator> propagator);

// The trace-context headers of the current span: none until a propagator
// is installed.
HeaderMap inject_trace_context();

}  // namespace tarvo::http_client
