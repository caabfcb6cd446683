#pragma once

// The HTTP client an OTLP/HTTP exporter sends with: the application's own
// client on the building thread's runtime when the network policy is
// managed (or the trace rule asks for it), the telemetry's blocking client
// when TLS settings are given, else the default client (the blocking client
// without TLS material).

#include "http-client/client/client_builder.hpp"
#include "http-client/errors/io_error.hpp"
#include "http-client/policy/telemetry_request.hpp"
#include "otel/settings.hpp"
#include "otel/transport/blocking_http_client.hpp"

#include <tl/expected.hpp>

#include <memory>
#include <optional>
#include <string_view>
#include <variant>

namespace tarvo::otel {

inline constexpr std::string_view kNoAsyncRuntime = "no async runtime is running on this thread";
inline constexpr std::string_view kBuilderThreadFailed = "failed to join OTLP blocking HTTP client builder thread";

enum class HttpTransportKind { LibraryDefault, Blocking, Runtime };

struct OtlpHttpTransport {
  HttpTransportKind kind = HttpTransportKind::LibraryDefault;
  std::variant<BlockingHttpClient, std::shared_ptr<const http_client::RuntimeHttpClient>> client;

  http_client::TelemetryResult send(http_client::Request request, const http_client::TelemetryStop& stop) const;
};

tl::expected<http_client::RuntimeHttpClient, http_client::IoError> build_runtime_http_client(
    const http_client::HttpClientFactory& factory, const std::optional<OtelTlsConfig>& tls,
    std::string_view timeout_variable);

// Off the async scheduler's threads: a current-thread runtime's thread
// hands the build to a builder thread of its own and waits for it.
tl::expected<BlockingHttpClient, http_client::IoError> build_otlp_blocking_client(const OtelTlsConfig& tls,
                                                                                  std::string_view timeout_variable);
tl::expected<BlockingHttpClient, http_client::IoError> configure_otlp_blocking_client(
    const OtelTlsConfig& tls, std::string_view timeout_variable);

// The choice for logs and metrics: managed policy, then TLS, then default.
tl::expected<OtlpHttpTransport, http_client::IoError> choose_http_transport(
    const http_client::HttpClientFactory& factory, const std::optional<OtelTlsConfig>& tls,
    std::string_view timeout_variable);
// The default client alone.
tl::expected<OtlpHttpTransport, http_client::IoError> default_http_transport(std::string_view timeout_variable);
tl::expected<OtlpHttpTransport, http_client::IoError> runtime_http_transport(
    const http_client::HttpClientFactory& factory, const std::optional<OtelTlsConfig>& tls,
    std::string_view timeout_variable);

}  // namespace tarvo::otel
