#pragma once

// The tracer provider: spans with ids, the parent-based sampler, limits
// and processors in the order they were added; the provider built from a
// trace selection (its exporter under the network policy, its batch span
// processor on a worker thread or on the building thread's multi-threaded
// runtime); and the process-wide provider with the W3C propagator.

#include "http-client/client/client_builder.hpp"
#include "otel/settings.hpp"
#include "otel/trace/batch_span_processor.hpp"
#include "otel/trace/span.hpp"
#include "otel/transport/http_transport.hpp"

#include <tl/expected.hpp>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarvo::otel {

struct Sampler {
  enum class Root { AlwaysOn, AlwaysOff, TraceIdRatio };
  Root root = Root::AlwaysOn;
  bool parent_based = true;
  double ratio = 1.0;

  // OTEL_TRACES_SAMPLER and OTEL_TRACES_SAMPLER_ARG.
  static Sampler from_env();
  bool should_sample(const SpanContext& parent, const SpanContext& span) const;
};

class TracerProvider;

class Span {
 public:
  Span(Span&& other) noexcept;
  Span& operator=(Span&&) = delete;
  ~Span();

  const SpanContext& context() const { return data_.context; }
  void set_attribute(std::string name, std::string value);
  void add_event(std::string name);
  void end();
  const SpanData& data() const { return data_; }

 private:
  friend class TracerProvider;
  Span(std::shared_ptr<const TracerProvider> provider, SpanData data, bool recording);

  std::shared_ptr<const TracerProvider> provider_;
  SpanData data_;
  bool recording_ = false;
  bool ended_ = false;
};

class TracerProvider : public std::enable_shared_from_this<TracerProvider> {
 public:
  TracerProvider(std::vector<std::shared_ptr<SpanProcessor>> processors, SpanLimits limits, Sampler sampler,
                 std::string tracestate);

  // A child of this thread's current span, else a root span.
  Span start_span(std::string name) const;
  ExportResult force_flush() const;
  ExportResult shutdown() const;
  const std::vector<std::shared_ptr<SpanProcessor>>& processors() const { return processors_; }

 private:
  friend class Span;
  std::vector<std::shared_ptr<SpanProcessor>> processors_;
  SpanLimits limits_;
  Sampler sampler_;
  std::string tracestate_;
};

struct BuiltTracerProvider {
  std::shared_ptr<TracerProvider> provider;
  std::optional<HttpTransportKind> http_transport;  // none for gRPC
  BatchDriver driver = BatchDriver::WorkerThread;
};

// A provider whose first processor sets `span_attributes` (when any).
std::vector<std::shared_ptr<SpanProcessor>> span_processors(const std::unordered_map<std::string, std::string>& span_attributes,
                                                            std::shared_ptr<SpanProcessor> batch);

tl::expected<BuiltTracerProvider, http_client::IoError> build_tracer_provider(
    const Attributes& resource, const OtelExporter& selection,
    std::unordered_map<std::string, std::string> span_attributes, const http_client::HttpClientFactory& factory,
    const std::string& scope_name, const std::string& tracestate = {});

// Outgoing requests carry the current span's context from now on, as W3C
// Trace Context headers.
void install_trace_context_propagation();

}  // namespace tarvo::otel
