#pragma once

// The telemetry's own blocking HTTP client: one libcurl easy handle used on
// the exporting thread, with the time-out of every request, an extra CA
// trusted beside the system's roots, and an optional client identity. It
// reads at most the telemetry bound of an answer and gives a request up as
// soon as its permission is revoked or its export is given up.

#include "http-client/client/http_types.hpp"
#include "http-client/errors/io_error.hpp"
#include "http-client/policy/telemetry_request.hpp"
#include "http-client/tls/tls_material.hpp"
#include "otel/transport/tls_files.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <memory>
#include <optional>

namespace tarvo::otel {

class BlockingHttpClient {
 public:
  static tl::expected<BlockingHttpClient, http_client::IoError> build(std::chrono::milliseconds timeout,
                                                                      const std::optional<TlsFile>& ca_certificate,
                                                                      const std::optional<TlsIdentityFiles>& identity);

  http_client::TelemetryResult send(const http_client::Request& request,
                                    const http_client::TelemetryStop& stop) const;
  std::chrono::milliseconds timeout() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tarvo::otel
