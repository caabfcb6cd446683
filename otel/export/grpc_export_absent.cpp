// The gRPC exporter's place in programs that only ever export over HTTP:
// tarvo-shell-runtime and tarvo-shell-setup select their metrics service in
// code and never gRPC, and start once per shell command, where loading gRPC
// and its libraries took more time than the command. Linked as an object
// before tarvo_otel, this definition keeps the archive's gRPC exporter, and
// with it gRPC, out of the program.

#include "otel/export/otlp_exporter.hpp"

namespace tarvo::otel {

tl::expected<std::shared_ptr<OtlpGrpcExporter>, http_client::IoError> build_grpc_exporter(Signal,
                                                                                         const OtlpGrpc& selection) {
  return tl::unexpected(http_client::IoError::custom(
      http_client::IoErrorKind::Other, "OTLP gRPC export is not part of this program: " + selection.endpoint));
}

}  // namespace tarvo::otel
