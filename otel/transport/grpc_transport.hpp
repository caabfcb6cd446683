#pragma once

// What an OTLP/gRPC exporter connects with: its TLS configuration (the
// system's roots plus an extra CA, the server name from the endpoint, an
// optional client identity), its call metadata, and the channel made of
// them. gRPC's own log lines go to the "grpc" logger.

#include "http-client/errors/io_error.hpp"
#include "otel/settings.hpp"

#include <grpcpp/channel.h>
#include <tl/expected.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::otel {

struct GrpcTlsConfig {
  bool native_roots = true;
  std::vector<std::string> extra_ca_pems;
  std::optional<std::string> server_name;
  std::optional<std::pair<std::string, std::string>> identity;  // certificate PEM, key PEM
  bool assume_http2 = true;
  bool key_log = false;
};

GrpcTlsConfig base_grpc_tls_config();

tl::expected<GrpcTlsConfig, http_client::IoError> build_otlp_grpc_tls_config(std::string_view endpoint,
                                                                             GrpcTlsConfig base,
                                                                             const OtelTlsConfig& tls);

// Lower-case names; entries whose name is no HTTP token or whose value
// holds a control byte are left out; values are kept as written.
using GrpcMetadata = std::map<std::string, std::string>;
GrpcMetadata build_otlp_grpc_metadata(const HeaderSettings& headers);

struct GrpcEndpoint {
  std::string scheme;     // empty when the endpoint names none
  std::string authority;  // host and port
  std::string host;
};
tl::expected<GrpcEndpoint, http_client::IoError> parse_grpc_endpoint(std::string_view endpoint);

// TLS unless the endpoint says "http".
tl::expected<std::shared_ptr<grpc::Channel>, http_client::IoError> open_otlp_grpc_channel(std::string_view endpoint,
                                                                                         const GrpcTlsConfig& tls);

}  // namespace tarvo::otel
