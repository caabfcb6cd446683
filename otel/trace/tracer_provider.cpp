/*
 * Starts, samples and ends spans, and assembles the provider behind them from an exporter
 * selection. A span takes its parent from the thread's current context and is sampled once, at its
 * start; if sampled, it passes through the processors then and again at its end, while an
 * unsampled one has ids but reaches no processor. Each span shares ownership of its provider,
 * which keeps the processors alive until the end is reported. Building goes from transport to
 * exporter, batch processor and provider, and stops at the first failure.
 */
#include "otel/trace/tracer_provider.hpp"

#include "common/logging/logging.hpp"
#include "otel/export/otlp_exporter.hpp"
#include "otel/transport/otlp_timeout.hpp"

#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tarvo::otel {
namespace {

auto log() { return common::logger("tarvo::otel::provider"); }

template <std::size_t N>
std::array<std::uint8_t, N> random_id() {
  std::array<std::uint8_t, N> id{};
  // SpanContext::valid() rejects an all-zero id, so such a draw is repeated.
  do {
    RAND_bytes(id.data(), static_cast<int>(id.size()));
  } while (std::all_of(id.begin(), id.end(), [](auto b) { return b == 0; }));
  return id;
}

}  // namespace

Sampler Sampler::from_env() {
  Sampler sampler;
  const char* name = std::getenv("OTEL_TRACES_SAMPLER");
  const std::string_view chosen = name != nullptr ? name : "parentbased_always_on";
  sampler.parent_based = chosen.starts_with("parentbased_");
  // The prefix is 12 characters long: "parentbased_traceidratio" leaves "traceidratio" as the
  // root. A root name not matched below keeps the default, AlwaysOn.
  const std::string_view root = sampler.parent_based ? chosen.substr(12) : chosen;
  if (root == "always_off") sampler.root = Root::AlwaysOff;
  if (root == "traceidratio") {
    sampler.root = Root::TraceIdRatio;
    const char* argument = std::getenv("OTEL_TRACES_SAMPLER_ARG");
    char* end = nullptr;
    const double ratio = argument != nullptr ? std::strtod(argument, &end) : 1.0;
    // A missing, non-numeric or out-of-range argument falls back to 1.0. NaN does too, as both
    // range comparisons are false for it.
    sampler.ratio = (argument != nullptr && end != argument && ratio >= 0 && ratio <= 1) ? ratio : 1.0;
  }
  return sampler;
}

bool Sampler::should_sample(const SpanContext& parent, const SpanContext& span) const {
  // A valid parent decides alone, so a trace is not cut in the middle; the root rule applies only
  // to spans without one, or when parent_based is off.
  if (parent_based && parent.valid()) return parent.sampled();
  switch (root) {
    case Root::AlwaysOn: return true;
    case Root::AlwaysOff: return false;
    case Root::TraceIdRatio: {
      // The last eight bytes of the trace id, read big-endian and shifted to 63 bits, are compared
      // with that share of the range: at ratio 0.25, ids in the lowest quarter are sampled. The
      // verdict depends only on the trace id and the ratio, so spans of one trace agree; ratio 0
      // samples none.
      std::uint64_t low = 0;
      for (std::size_t i = 8; i < 16; ++i) low = (low << 8) | span.trace_id[i];
      return static_cast<double>(low >> 1) < ratio * static_cast<double>(UINT64_MAX >> 1);
    }
  }
  return true;
}

Span::Span(std::shared_ptr<const TracerProvider> provider, SpanData data, bool recording)
    : provider_(std::move(provider)), data_(std::move(data)), recording_(recording) {}

Span::Span(Span&& other) noexcept
    : provider_(std::move(other.provider_)),
      data_(std::move(other.data_)),
      recording_(other.recording_),
      ended_(other.ended_) {
  // The moved-from span counts as ended, so its destructor does not report the same span again.
  other.ended_ = true;
}

Span::~Span() { end(); }

void Span::set_attribute(std::string name, std::string value) {
  if (recording_ && !ended_) data_.set_attribute(std::move(name), std::move(value));
}

void Span::add_event(std::string name) {
  if (recording_ && !ended_) data_.add_event(std::move(name));
}

// Runs at most once in effect: after an explicit call, the destructor's call returns at the first
// check. Setting the flag first also makes later attributes and events no-ops.
void Span::end() {
  if (ended_) return;
  ended_ = true;
  if (!recording_ || !provider_) return;
  data_.end_unix_nano = unix_nanos_now();
  for (const auto& processor : provider_->processors_) processor->on_end(data_);
}

TracerProvider::TracerProvider(std::vector<std::shared_ptr<SpanProcessor>> processors, SpanLimits limits,
                               Sampler sampler, std::string tracestate)
    : processors_(std::move(processors)), limits_(limits), sampler_(sampler), tracestate_(std::move(tracestate)) {}

Span TracerProvider::start_span(std::string name) const {
  const SpanContext parent = current_span_context();
  SpanData data;
  data.limits = limits_;
  data.name = std::move(name);
  data.context.span_id = random_id<8>();
  if (parent.valid()) {
    data.context.trace_id = parent.trace_id;
    data.context.tracestate = parent.tracestate;
    data.parent_span_id = parent.span_id;
  } else {
    data.context.trace_id = random_id<16>();
    data.context.tracestate = tracestate_;
  }
  // The trace id has to be settled by now, since the ratio rule reads it. The result goes into the
  // flags, so children of an unsampled span are left out as well under a parent-based sampler.
  const bool sampled = sampler_.should_sample(parent, data.context);
  data.context.flags = sampled ? 1 : 0;
  data.start_unix_nano = unix_nanos_now();
  if (sampled) {
    for (const auto& processor : processors_) processor->on_start(data, parent);
  }
  // Needs a provider owned by a shared_ptr; on any other, shared_from_this() throws
  // std::bad_weak_ptr. The new span is not made current here: its children find it only while a
  // ScopedSpanContext holds its context.
  return Span(shared_from_this(), std::move(data), sampled);
}

// A failure does not stop the loop, so every processor is flushed; when several fail, the last
// failure is returned. shutdown() works the same way.
ExportResult TracerProvider::force_flush() const {
  ExportResult result;
  for (const auto& processor : processors_) {
    if (auto flushed = processor->force_flush(); !flushed) result = std::move(flushed);
  }
  return result;
}

ExportResult TracerProvider::shutdown() const {
  ExportResult result;
  for (const auto& processor : processors_) {
    if (auto ended = processor->shutdown(); !ended) result = std::move(ended);
  }
  return result;
}

std::vector<std::shared_ptr<SpanProcessor>> span_processors(
    const std::unordered_map<std::string, std::string>& span_attributes, std::shared_ptr<SpanProcessor> batch) {
  std::vector<std::shared_ptr<SpanProcessor>> processors;
  if (!span_attributes.empty()) processors.push_back(std::make_shared<SpanAttributesProcessor>(span_attributes));
  processors.push_back(std::move(batch));
  return processors;
}

tl::expected<BuiltTracerProvider, http_client::IoError> build_tracer_provider(
    const Attributes& resource, const OtelExporter& selection,
    std::unordered_map<std::string, std::string> span_attributes, const http_client::HttpClientFactory& factory,
    const std::string& scope_name, const std::string& tracestate) {
  const OtelExporter resolved = resolve_exporter(selection);
  BuiltTracerProvider built;
  std::shared_ptr<OtlpExporter> exporter;
  std::shared_ptr<common::AsyncRuntime> runtime;
  if (const auto* grpc = std::get_if<OtlpGrpc>(&resolved)) {
    log()->debug("Using OTLP Grpc exporter for traces: {}", grpc->endpoint);
    auto made = build_grpc_exporter(Signal::Traces, *grpc);
    if (!made) return tl::unexpected(std::move(made).error());
    exporter = std::move(*made);
  } else if (const auto* http = std::get_if<OtlpHttp>(&resolved)) {
    log()->debug("Using OTLP Http exporter for traces: {}", http->endpoint);
    auto current = common::AsyncRuntime::current();
    // Starts out as an error, which either branch below overwrites.
    tl::expected<OtlpHttpTransport, http_client::IoError> transport = tl::unexpected(http_client::IoError::custom(
        http_client::IoErrorKind::Other, std::string(kNoAsyncRuntime)));
    // Only a multi-threaded runtime on the building thread gets the task driver. Otherwise
    // `runtime` stays null and the driver keeps its default, the worker thread.
    if (current && current->flavour() == common::RuntimeFlavour::MultiThread) {
      transport = runtime_http_transport(factory, http->tls, kOtlpTracesTimeoutVariable);
      built.driver = BatchDriver::RuntimeTask;
      runtime = std::move(current);
    } else {
      transport = choose_http_transport(factory, http->tls, kOtlpTracesTimeoutVariable);
    }
    if (!transport) return tl::unexpected(std::move(transport).error());
    // Read before the transport is moved into the exporter on the next statement.
    built.http_transport = transport->kind;
    exporter = std::make_shared<OtlpHttpExporter>(Signal::Traces, http->endpoint, http->protocol, http->headers,
                                                  std::move(*transport));
  } else {
    return tl::unexpected(
        http_client::IoError::custom(http_client::IoErrorKind::InvalidInput, "no trace exporter is selected"));
  }
  SpanExporter span_exporter{PolicyCheckedExporter(factory.network_policy, std::move(exporter)), resource, scope_name};
  auto batch = BatchSpanProcessor::start(std::move(span_exporter), BatchConfig::from_env(), built.driver, runtime);
  if (!batch) return tl::unexpected(http_client::IoError::custom(http_client::IoErrorKind::Other, batch.error()));
  built.provider = std::make_shared<TracerProvider>(span_processors(span_attributes, std::move(*batch)),
                                                    SpanLimits::from_env(), Sampler::from_env(), tracestate);
  return built;
}

void install_trace_context_propagation() {
  http_client::install_trace_context_propagator(std::make_shared<W3cTraceContextPropagator>());
}

}  // namespace tarvo::otel
