/*
 * Sends one encoded OTLP request per call over gRPC and blocks the caller until the call has
 * finished, failed or been cancelled. The builder settles TLS first, opens the channel with it,
 * and hands channel, metadata and timeout to the exporter. Each export starts an asynchronous call
 * whose callback stores the status in shared state, while the calling thread waits for it and
 * polls the stop signal.
 */
#include "otel/export/otlp_exporter.hpp"

#include "http-client/errors/client_errors.hpp"
#include "otel/export/otlp_protobuf.hpp"
#include "otel/transport/otlp_timeout.hpp"

#include <fmt/format.h>
#include <grpcpp/client_context.h>
#include <grpcpp/support/byte_buffer.h>

#include <condition_variable>
#include <mutex>
#include <optional>

namespace tarvo::otel {
namespace {

// How often a waiting call looks at its permission.
constexpr std::chrono::milliseconds kRevocationPoll{20};

std::string status_text(const grpc::Status& status) {
  return fmt::format("grpc status: code {}, message: {}", static_cast<int>(status.error_code()), debug_bytes(status.error_message()));
}

}  // namespace

// Members are initialised in the order the class declares them, so channel_ has to be declared
// before stub_: it copies the pointer that stub_ then moves away.
OtlpGrpcExporter::OtlpGrpcExporter(Signal signal, std::shared_ptr<grpc::Channel> channel, GrpcMetadata metadata,
                                   std::chrono::milliseconds timeout)
    : signal_(signal), channel_(channel), stub_(std::move(channel)), metadata_(std::move(metadata)), timeout_(timeout) {}

ExportResult OtlpGrpcExporter::export_request(const google::protobuf::Message& request,
                                              const http_client::TelemetryStop& stop) {
  const std::string bytes = encode_otlp_protobuf(request);
  grpc::Slice slice(bytes);
  grpc::ByteBuffer body(&slice, 1);
  grpc::ByteBuffer answer;
  grpc::ClientContext context;
  for (const auto& [name, value] : metadata_) context.AddMetadata(name, value);
  context.set_deadline(std::chrono::system_clock::now() + timeout_);

  // Shared by the callback and the waiter. Once the mutex is released, the waiter can see the
  // status and return while the callback is still in notify_all, so the callback's own reference
  // keeps the condition variable alive.
  struct Outcome {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<grpc::Status> status;
  };
  auto outcome = std::make_shared<Outcome>();
  stub_.UnaryCall(&context, std::string(grpc_export_method(signal_)), grpc::StubOptions(), &body, &answer,
                  [outcome](grpc::Status status) {
                    {
                      std::lock_guard lock(outcome->mutex);
                      outcome->status = std::move(status);
                    }
                    outcome->done.notify_all();
                  });
  bool cancelled = false;
  std::unique_lock lock(outcome->mutex);
  // The call works on context, body and answer in this stack frame, so even after a cancel the
  // loop stays until the final status arrives.
  while (!outcome->status) {
    if (!cancelled && (stop.revoked() || stop.abandoned())) {
      context.TryCancel();
      cancelled = true;
    }
    outcome->done.wait_for(lock, kRevocationPoll);
  }
  // A cancel outranks whatever status came back, and revocation outranks abandonment, even when it
  // came after the cancel.
  if (cancelled && !stop.revoked()) return export_failed(std::string(http_client::kTelemetryRequestAbandoned));
  if (cancelled) {
    return export_failed(std::string(http_client::network_policy_error_message(http_client::NetworkPolicyError::Revoked)));
  }
  if (outcome->status->ok()) return {};
  return export_failed(status_text(*outcome->status));
}

tl::expected<std::shared_ptr<OtlpGrpcExporter>, http_client::IoError> build_grpc_exporter(Signal signal,
                                                                                         const OtlpGrpc& selection) {
  GrpcTlsConfig tls = base_grpc_tls_config();
  if (selection.tls) {
    auto built = build_otlp_grpc_tls_config(selection.endpoint, std::move(tls), *selection.tls);
    if (!built) return tl::unexpected(std::move(built).error());
    tls = std::move(*built);
  }
  auto channel = open_otlp_grpc_channel(selection.endpoint, tls);
  if (!channel) return tl::unexpected(std::move(channel).error());
  return std::make_shared<OtlpGrpcExporter>(signal, std::move(*channel), build_otlp_grpc_metadata(selection.headers),
                                            resolve_otlp_timeout(timeout_variable(signal)));
}

}  // namespace tarvo::otel
