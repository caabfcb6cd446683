/*
 * Builds the logs, traces and metrics parts selected by one settings record, installs them for the
 * whole process and stops them once. build_otel_providers takes the steps that can fail first and
 * the process-wide installs last, so an error return comes before any of those installs. The
 * finished record holds a sender to a detached worker thread; a ShutdownRequest sent there hands
 * over the record, which the worker shuts down, releases and then acknowledges. Direct callers,
 * the worker and the record's destructor all meet in shutdown_otel_providers_once, where an atomic
 * flag lets only the first one through.
 */
#include "otel/provider/providers.hpp"

#include "common/concurrency/thread.hpp"
#include "common/logging/logging.hpp"
#include "otel/export/otlp_exporter.hpp"
#include "otel/logs/log_sink.hpp"
#include "otel/provider/resource.hpp"
#include "otel/trace/tracestate.hpp"
#include "otel/transport/otlp_timeout.hpp"

#include <future>

namespace tarvo::otel {
namespace {

auto log() { return common::logger("parvi_otel::provider"); }

using Tracestate = std::map<std::string, std::map<std::string, std::string>>;

OtelProviderError invalid_input(std::string text) {
  return OtelProviderError{OtelProviderError::Kind::InvalidInput, std::move(text), std::nullopt};
}

// Keeps only the difference between bad input and the rest: every other I/O kind becomes Other,
// with the message carried over.
OtelProviderError from_io(const http_client::IoError& error) {
  const auto kind = error.kind() == http_client::IoErrorKind::InvalidInput ? OtelProviderError::Kind::InvalidInput
                                                                           : OtelProviderError::Kind::Other;
  return OtelProviderError{kind, error.message(), std::nullopt};
}

// A null provider is a success here and means that logs stay off; callers must test the pointer as
// well as the expected.
tl::expected<std::shared_ptr<LoggerProvider>, OtelProviderError> build_logger_provider(const OtelSettings& settings,
                                                                                       Attributes resource) {
  const OtelExporter resolved = resolve_exporter(settings.exporter);
  std::shared_ptr<OtlpExporter> exporter;
  if (const auto* grpc = std::get_if<OtlpGrpc>(&resolved)) {
    log()->debug("Using OTLP Grpc exporter: {}", grpc->endpoint);
    auto made = build_grpc_exporter(Signal::Logs, *grpc);
    if (!made) return tl::unexpected(from_io(made.error()));
    exporter = std::move(*made);
  } else if (const auto* http = std::get_if<OtlpHttp>(&resolved)) {
    log()->debug("Using OTLP Http exporter: {}", http->endpoint);
    auto transport = choose_http_transport(settings.http_client_factory, http->tls, kOtlpLogsTimeoutVariable);
    if (!transport) return tl::unexpected(from_io(transport.error()));
    exporter = std::make_shared<OtlpHttpExporter>(Signal::Logs, http->endpoint, http->protocol, http->headers,
                                                  std::move(*transport));
  } else {
    // A Statsig selection without a metrics service resolves to nothing.
    return std::shared_ptr<LoggerProvider>();
  }
  auto provider = LoggerProvider::start(PolicyCheckedExporter(settings.http_client_factory.network_policy, exporter),
                                        std::move(resource), BatchLogConfig::from_env());
  if (!provider) return tl::unexpected(OtelProviderError{OtelProviderError::Kind::Other, provider.error(), std::nullopt});
  return std::move(*provider);
}

// Serves one request at most and then ends. The ready signal goes out before the wait, because
// start_shutdown_worker blocks on it.
void otel_shutdown_worker(common::Receiver<ShutdownRequest> requests, common::Sender<std::monostate> ready) {
  if (!ready.send(std::monostate{})) return;
  { auto released = std::move(ready); }
  auto request = requests.recv();
  // No request came and none can come any more, as when the record was destroyed and its sender
  // with it.
  if (!request) return;
  shutdown_otel_providers_once(*request->providers);
  // Released before the reply, so whoever waits on `done` knows the record is gone. The destructor
  // run by this finds the shutdown flag already set and only drops the parts.
  request->providers.reset();
  (void)request->done.send(std::monostate{});
}

// Step 10 and 11: the worker started and ready, or why not.
tl::expected<common::Sender<ShutdownRequest>, OtelProviderError> start_shutdown_worker() {
  auto request_channel = common::bounded_channel<ShutdownRequest>(1);
  auto ready_channel = common::bounded_channel<std::monostate>(1);
  auto requests = std::move(request_channel.first);
  auto readiness = std::move(ready_channel.second);
  // The thread's function is copyable, so its channel ends travel shared.
  auto incoming = std::make_shared<common::Receiver<ShutdownRequest>>(std::move(request_channel.second));
  auto ready = std::make_shared<common::Sender<std::monostate>>(std::move(ready_channel.first));
  auto thread = common::spawn_thread(std::string(kShutdownThreadName), 0, [incoming, ready](std::stop_token) {
    otel_shutdown_worker(std::move(*incoming), std::move(*ready));
  });
  // From here only the thread's function holds these channel ends. A copy kept here would hold the
  // ready channel open, and the recv below could wait on a worker that has already ended.
  incoming.reset();
  ready.reset();
  if (!thread) return tl::unexpected(OtelProviderError{OtelProviderError::Kind::Other, thread.error(), std::nullopt});
  thread->detach();
  if (!readiness.recv()) {
    return tl::unexpected(OtelProviderError{OtelProviderError::Kind::BrokenPipe,
                                            "telemetry shutdown worker stopped before initializing", std::nullopt});
  }
  return requests;
}

}  // namespace

bool run_within(std::function<void()> work, std::chrono::milliseconds timeout) {
  // Shared with the thread, which may still set the promise after this function has timed out and
  // returned.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  auto thread = common::spawn_thread("otel-stop-wait", 0, [work = std::move(work), done](std::stop_token) {
    work();
    done->set_value();
  });
  // Without a thread `work` is never run, and the result is the same false as for a time-out.
  if (!thread) return false;
  thread->detach();
  return finished.wait_for(timeout) == std::future_status::ready;
}

// The explicit resets fix the order of release, which would otherwise follow the reverse order of
// the members. Dropping the sender last is also what lets an idle worker leave its recv.
OtelProviders::~OtelProviders() {
  shutdown_otel_providers_once(*this);
  logger_provider.reset();
  tracer_provider.reset();
  tracer.reset();
  metrics.reset();
  shutdown_requests.reset();
}

void shutdown_otel_providers_once(OtelProviders& providers) {
  // The exchange makes check and set one step, so two threads cannot both pass. A later caller
  // returns at once, even while the first is still shutting things down.
  if (providers.shutdown_started.exchange(true)) return;
  // The lambda holds its own shared pointer: past the 5 seconds the detached thread may still be
  // inside shutdown, and the provider has to outlive this record for it.
  if (auto tracer_provider = providers.tracer_provider) {
    (void)run_within([tracer_provider] { (void)tracer_provider->shutdown(); }, kProviderShutdownTimeout);
  }
  if (providers.metrics) (void)metrics_client_shutdown(*providers.metrics);
  if (auto logger_provider = providers.logger_provider) {
    // Clears the process-wide log route only while it still leads to this provider; a route since
    // set to another record's provider stays.
    if (routed_logger_provider() == logger_provider) route_logs_to(nullptr);
    (void)logger_provider->shutdown(kProviderShutdownTimeout);
  }
}

tl::expected<std::string, http_client::IoError> validate_tracestate(const Tracestate& members) {
  return build_tracestate(members);
}

tl::expected<std::unique_ptr<OtelProviders>, OtelProviderError> build_otel_providers(const OtelSettings& settings) {
  // Metrics are judged after resolving, so Statsig without a metrics service counts as off. The
  // log selection is tested as configured, so Statsig there passes this check and may still end in
  // a null logger provider.
  const OtelExporter resolved_metrics = resolve_exporter(settings.metrics_exporter);
  const auto off = [](const OtelExporter& exporter) { return std::holds_alternative<OtelExporterNone>(exporter); };
  if (off(settings.exporter) && off(settings.trace_exporter) && off(resolved_metrics)) {
    disable_global_metrics();
    log()->debug("No OTEL exporter enabled in settings.");
    return std::unique_ptr<OtelProviders>();
  }
  // Span attributes are checked only when traces are on; with traces off an empty key is ignored.
  if (!off(settings.trace_exporter)) {
    for (const auto& [key, value] : settings.span_attributes) {
      if (key.empty()) return tl::unexpected(invalid_input("configured span attribute key must not be empty"));
    }
  }
  // Checked even when traces are off, and before any client or thread is started.
  auto tracestate = validate_tracestate(settings.tracestate);
  if (!tracestate) return tl::unexpected(from_io(tracestate.error()));

  std::optional<MetricsClient> metrics;
  if (!off(resolved_metrics)) {
    MetricsConfig config;
    config.http_client_factory = settings.http_client_factory;
    config.environment = settings.environment;
    config.service_name = settings.service_name;
    config.service_version = settings.service_version;
    config.metrics_exporter = settings.metrics_exporter;
    // Asks with the selection as configured. Once resolved, Statsig has turned into an OtlpHttp,
    // and the lookup would return the empty list.
    for (const auto name : excluded_metric_names(settings.metrics_exporter)) {
      config.excluded_metric_names.emplace_back(name);
    }
    config.runtime_metrics = settings.runtime_metrics;
    auto client = new_metrics_client(std::move(config));
    if (!client) {
      return tl::unexpected(
          OtelProviderError{OtelProviderError::Kind::Other, client.error().message(), client.error()});
    }
    metrics = std::move(*client);
  }

  // Only the logs resource carries host.name.
  Attributes logs_resource = build_resource(settings, true);
  Attributes traces_resource = build_resource(settings, false);

  std::shared_ptr<LoggerProvider> logger_provider;
  if (!off(settings.exporter)) {
    auto built = build_logger_provider(settings, std::move(logs_resource));
    if (!built) return tl::unexpected(std::move(built).error());
    logger_provider = std::move(*built);
  }
  std::shared_ptr<TracerProvider> tracer_provider;
  if (!off(settings.trace_exporter)) {
    auto built = build_tracer_provider(traces_resource, settings.trace_exporter, settings.span_attributes,
                                       settings.http_client_factory, settings.service_name, *tracestate);
    if (!built) return tl::unexpected(from_io(built.error()));
    tracer_provider = std::move(built->provider);
  }

  // From here the record owns the shutdown: any early return destroys it, and its destructor stops
  // the parts it has been given.
  auto providers = std::make_unique<OtelProviders>();
  providers->logger_provider = logger_provider;
  providers->tracer_provider = tracer_provider;
  if (tracer_provider) providers->tracer = Tracer{tracer_provider, settings.service_name};
  providers->metrics = metrics;

  auto requests = start_shutdown_worker();
  if (!requests) return tl::unexpected(std::move(requests).error());  // the record's release shuts it down
  providers->shutdown_requests.emplace(std::move(*requests));

  if (tracer_provider) install_trace_context_propagation();
  if (providers->metrics) {
    // The record keeps the client that the install hands back, so the later shutdown acts on that
    // one.
    providers->metrics = install_global_metrics(std::move(*providers->metrics));
  } else {
    disable_global_metrics();
  }
  if (logger_provider) route_logs_to(logger_provider);
  return providers;
}

}  // namespace tarvo::otel
