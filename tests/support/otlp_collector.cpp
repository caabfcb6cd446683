/*
 * Runs an in-process gRPC server that takes OTLP trace, log and metric exports, records each one
 * and answers with a status the test chooses. The three services forward to one State::answer,
 * which can also block calls until the test releases them. gRPC threads and the test's thread meet
 * in State, where one mutex guards the records and switches and one condition variable signals
 * both that a call is held and that it may go on.
 */
#include "tests/support/otlp_collector.hpp"

#include "tests/support/temp_dir.hpp"

#include <opentelemetry/proto/collector/logs/v1/logs_service.grpc.pb.h>
#include <opentelemetry/proto/collector/metrics/v1/metrics_service.grpc.pb.h>
#include <opentelemetry/proto/collector/trace/v1/trace_service.grpc.pb.h>

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

namespace tarvo::testing {

namespace collector = opentelemetry::proto::collector;

// Members are destroyed in reverse order, so the server goes before the services registered with
// it, and the directory with the TLS files goes last.
struct GrpcCollector::State {
  TempDir dir;
  TestTlsFiles tls;
  bool plain = false;
  int port = 0;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  grpc::Status status = grpc::Status::OK;
  bool holding = false;
  bool ending = false;
  std::size_t held = 0;
  std::vector<SeenExport> seen;
  std::vector<std::unique_ptr<grpc::Service>> services;
  std::unique_ptr<grpc::Server> server;

  // Runs on a gRPC thread for each export. The call is recorded before any wait, so exports()
  // already shows a call that is still held.
  grpc::Status answer(grpc::ServerContext* context, const std::string& method,
                      const google::protobuf::Message& request) {
    SeenExport record{method, {}, request.SerializeAsString()};
    for (const auto& [name, value] : context->client_metadata()) {
      record.metadata.emplace(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
    }
    std::unique_lock lock(mutex);
    seen.push_back(std::move(record));
    if (holding) {
      ++held;
      // Wakes wait_until_held, which waits on the same condition variable for held to rise above
      // zero.
      changed.notify_all();
      changed.wait(lock, [&] { return !holding || ending || context->IsCancelled(); });
      --held;
    }
    // Read after the wait, so a status set while the call was held is the one it gets.
    return status;
  }
};

namespace {

// One template serves all three signals, since their Export methods differ only in message types.
// The response is left untouched, and method_ is the name under which the call is recorded.
template <class Service, class Request, class Response>
class ExportService final : public Service {
 public:
  ExportService(GrpcCollector::State& state, std::string method) : state_(state), method_(std::move(method)) {}
  grpc::Status Export(grpc::ServerContext* context, const Request* request, Response*) override {
    return state_.answer(context, method_, *request);
  }

 private:
  GrpcCollector::State& state_;
  std::string method_;
};

// gRPC's SSL options take PEM text and not file names. A file that cannot be opened gives an empty
// string.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

}  // namespace

tl::expected<std::unique_ptr<GrpcCollector>, std::string> GrpcCollector::start(GrpcCollectorOptions options) {
  std::unique_ptr<GrpcCollector> collector(new GrpcCollector());
  collector->state_ = std::make_unique<State>();
  // State lives on the heap, so the references that the services keep to it stay good when the
  // collector's pointer is returned to the caller.
  State& state = *collector->state_;
  // Made for a plaintext collector too, so tls_files() has content in both modes. The name matches
  // the host that endpoint() gives.
  auto tls = make_test_tls(state.dir.path(), {"localhost"});
  if (!tls) return tl::unexpected(tls.error());
  state.tls = std::move(*tls);
  state.plain = !options.tls;

  std::shared_ptr<grpc::ServerCredentials> credentials;
  if (options.tls) {
    // Naming a client CA turns on mutual TLS: a client without a certificate that verifies against
    // it cannot connect.
    grpc::SslServerCredentialsOptions ssl(options.client_ca_file
                                              ? GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY
                                              : GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE);
    ssl.pem_key_cert_pairs.push_back({read_text(state.tls.key_file), read_text(state.tls.cert_file)});
    if (options.client_ca_file) ssl.pem_root_certs = read_text(*options.client_ca_file);
    credentials = grpc::SslServerCredentials(ssl);
  } else {
    credentials = grpc::InsecureServerCredentials();
  }
  state.services.push_back(std::make_unique<ExportService<collector::trace::v1::TraceService::Service,
                                                          collector::trace::v1::ExportTraceServiceRequest,
                                                          collector::trace::v1::ExportTraceServiceResponse>>(
      state, "/opentelemetry.proto.collector.trace.v1.TraceService/Export"));
  state.services.push_back(std::make_unique<ExportService<collector::logs::v1::LogsService::Service,
                                                          collector::logs::v1::ExportLogsServiceRequest,
                                                          collector::logs::v1::ExportLogsServiceResponse>>(
      state, "/opentelemetry.proto.collector.logs.v1.LogsService/Export"));
  state.services.push_back(std::make_unique<ExportService<collector::metrics::v1::MetricsService::Service,
                                                          collector::metrics::v1::ExportMetricsServiceRequest,
                                                          collector::metrics::v1::ExportMetricsServiceResponse>>(
      state, "/opentelemetry.proto.collector.metrics.v1.MetricsService/Export"));
  grpc::ServerBuilder builder;
  // Both loopback addresses of "localhost", so that a client trying ::1 first
  // is not left to back off before it tries 127.0.0.1.
  builder.AddListeningPort("localhost:0", credentials, &state.port);
  // The builder gets raw pointers, so state.services keeps ownership and must outlive the server.
  for (auto& service : state.services) builder.RegisterService(service.get());
  state.server = builder.BuildAndStart();
  // Port 0 asks the system for a free port; BuildAndStart writes the one chosen into state.port,
  // so it can be tested only now.
  if (!state.server || state.port == 0) return tl::unexpected(std::string("the gRPC collector did not start"));
  return collector;
}

GrpcCollector::~GrpcCollector() {
  {
    // The flag is set under the mutex so that a handler cannot test it, miss the notification and
    // then sleep.
    std::lock_guard lock(state_->mutex);
    state_->ending = true;
  }
  state_->changed.notify_all();
  // Held calls have been woken by now and can finish. Calls still running after five seconds are
  // cancelled.
  state_->server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
}

// Needs no lock, as the port does not change after start().
int GrpcCollector::port() const { return state_->port; }

std::string GrpcCollector::endpoint() const {
  return (state_->plain ? "http://localhost:" : "https://localhost:") + std::to_string(state_->port);
}

const TestTlsFiles& GrpcCollector::tls_files() const { return state_->tls; }

void GrpcCollector::set_status(grpc::Status status) {
  std::lock_guard lock(state_->mutex);
  state_->status = std::move(status);
}

// Affects calls that arrive from now on. They stay blocked until release_held() or the destructor.
void GrpcCollector::hold() {
  std::lock_guard lock(state_->mutex);
  state_->holding = true;
}

// Returns true at once if a call is already held, and false if none is by the deadline.
bool GrpcCollector::wait_until_held(std::chrono::milliseconds deadline) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, deadline, [&] { return state_->held > 0; });
}

void GrpcCollector::release_held() {
  {
    std::lock_guard lock(state_->mutex);
    state_->holding = false;
  }
  // Notifies all waiters, since several calls may be held at once.
  state_->changed.notify_all();
}

// Returns a copy made under the lock, so the caller can read it while further exports arrive.
std::vector<SeenExport> GrpcCollector::exports() const {
  std::lock_guard lock(state_->mutex);
  return state_->seen;
}

}  // namespace tarvo::testing
