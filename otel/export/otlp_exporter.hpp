#pragma once

// An OTLP exporter of one signal: it sends one export request message and
// classifies the outcome. The HTTP exporter posts it (protobuf or JSON) and
// judges the status; the gRPC exporter makes one unary call. Both give up
// as soon as the export's permission is revoked or the export is given up
// by its driver. Nothing is retried.

#include "http-client/client/http_types.hpp"
#include "http-client/policy/telemetry_request.hpp"
#include "otel/export/export_result.hpp"
#include "otel/settings.hpp"
#include "otel/transport/grpc_transport.hpp"
#include "otel/transport/http_transport.hpp"

#include <google/protobuf/message.h>
#include <grpcpp/channel.h>
#include <grpcpp/generic/generic_stub.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace tarvo::otel {

inline constexpr std::string_view kOtlpUserAgent = "tarvo-otlp-exporter/1";

class OtlpExporter {
 public:
  virtual ~OtlpExporter() = default;
  virtual ExportResult export_request(const google::protobuf::Message& request,
                                      const http_client::TelemetryStop& stop) = 0;
};

// A header value with every "%" before two hex digits decoded, when the
// result is valid UTF-8; otherwise the value as written.
std::string percent_decoded_header_value(std::string_view value);

class OtlpHttpExporter final : public OtlpExporter {
 public:
  OtlpHttpExporter(Signal signal, std::string endpoint, OtelHttpProtocol protocol, const HeaderSettings& headers,
                   OtlpHttpTransport transport);

  ExportResult export_request(const google::protobuf::Message& request,
                              const http_client::TelemetryStop& stop) override;

  // The request as it would be sent, without sending it.
  http_client::Request build_request(const google::protobuf::Message& request) const;

 private:
  Signal signal_;
  std::string endpoint_;
  OtelHttpProtocol protocol_;
  http_client::HeaderMap headers_;
  OtlpHttpTransport transport_;
};

class OtlpGrpcExporter final : public OtlpExporter {
 public:
  OtlpGrpcExporter(Signal signal, std::shared_ptr<grpc::Channel> channel, GrpcMetadata metadata,
                   std::chrono::milliseconds timeout);

  ExportResult export_request(const google::protobuf::Message& request,
                              const http_client::TelemetryStop& stop) override;

 private:
  Signal signal_;
  std::shared_ptr<grpc::Channel> channel_;
  grpc::GenericStub stub_;
  GrpcMetadata metadata_;
  std::chrono::milliseconds timeout_;
};

// Builds the exporter a selection asks for (None: null).
tl::expected<std::shared_ptr<OtlpGrpcExporter>, http_client::IoError> build_grpc_exporter(Signal signal,
                                                                                         const OtlpGrpc& selection);

}  // namespace tarvo::otel
