/*
 * Chooses and builds the HTTP client that an OTLP exporter sends with, and passes each request on
 * to it. choose_http_transport picks between the runtime client, the blocking client with TLS
 * material and the default one; the builders read the TLS files and the time-out from the
 * environment. The first error in a builder is returned as it is or with the file paths added,
 * except that a bad SSL_CERT_FILE bundle just leads to a client without it.
 */
#include "otel/transport/http_transport.hpp"

#include <cstdlib>

#include "common/concurrency/async_runtime.hpp"
#include "http-client/handle/http_client.hpp"
#include "otel/transport/otlp_timeout.hpp"

#include <fmt/format.h>

#include <exception>
#include <string>
#include <system_error>
#include <thread>

namespace tarvo::otel {

using http_client::IoError;
using http_client::IoErrorKind;

// The alternative held by the variant decides the path, not kind. The runtime client takes the
// request over by move; the blocking one reads it by reference and blocks the caller until the
// transfer ends.
http_client::TelemetryResult OtlpHttpTransport::send(http_client::Request request,
                                                     const http_client::TelemetryStop& stop) const {
  if (const auto* runtime = std::get_if<std::shared_ptr<const http_client::RuntimeHttpClient>>(&client)) {
    return http_client::send_telemetry_request(**runtime, std::move(request), stop);
  }
  return std::get<BlockingHttpClient>(client).send(request, stop);
}

// Must be called on a thread where an async runtime is current, since the client keeps that
// runtime for later sends. TLS files are read and parsed first, so their errors are reported ahead
// of a missing runtime.
tl::expected<http_client::RuntimeHttpClient, IoError> build_runtime_http_client(
    const http_client::HttpClientFactory& factory, const std::optional<OtelTlsConfig>& tls,
    std::string_view timeout_variable) {
  std::optional<http_client::ExtraRootCertificate> root;
  std::optional<http_client::ClientIdentity> identity;
  if (tls) {
    if (tls->ca_certificate) {
      auto file = read_otlp_tls_file(*tls->ca_certificate);
      if (!file) return tl::unexpected(std::move(file).error());
      auto parsed = http_client::parse_extra_root_certificate(file->bytes);
      if (!parsed) {
        return tl::unexpected(IoError::custom(
            IoErrorKind::InvalidData,
            fmt::format("failed to parse certificate {}: {}", file->path.string(), parsed.error().message())));
      }
      root = std::move(*parsed);
    }
    auto files = read_identity_files(*tls);
    if (!files) return tl::unexpected(std::move(files).error());
    // files has two layers: the outer one tells whether reading worked, the inner one whether an
    // identity is configured at all.
    if (*files) {
      auto parsed = http_client::parse_client_identity(identity_pem(**files));
      if (!parsed) {
        return tl::unexpected(IoError::custom(
            IoErrorKind::InvalidData,
            fmt::format("failed to parse client identity using {} and {}: {}", (*files)->certificate.path.string(),
                        (*files)->key.path.string(), parsed.error().message())));
      }
      identity = std::move(*parsed);
    }
  }
  http_client::ClientOptions options;
  // Differs from BlockingHttpClient, which leaves libcurl's default of not following redirects.
  options.follow_redirects = true;
  options.request_logging = http_client::RequestLogging::Disabled;
  auto client = http_client::build_routed_http_client(std::move(options), factory, http_client::RouteClass::Other,
                                                      std::move(root), std::move(identity));
  const auto timeout = resolve_otlp_timeout(timeout_variable);
  auto runtime = common::AsyncRuntime::current();
  if (!runtime) return tl::unexpected(IoError::custom(IoErrorKind::Other, std::string(kNoAsyncRuntime)));
  return http_client::RuntimeHttpClient{std::move(client), timeout, std::move(runtime)};
}

// Only reads the files; BlockingHttpClient::build parses them, so a certificate that is readable
// but malformed fails there.
tl::expected<BlockingHttpClient, IoError> configure_otlp_blocking_client(const OtelTlsConfig& tls,
                                                                         std::string_view timeout_variable) {
  const auto timeout = resolve_otlp_timeout(timeout_variable);
  std::optional<TlsFile> ca;
  if (tls.ca_certificate) {
    auto file = read_otlp_tls_file(*tls.ca_certificate);
    if (!file) return tl::unexpected(std::move(file).error());
    ca = std::move(*file);
  }
  auto files = read_identity_files(tls);
  if (!files) return tl::unexpected(std::move(files).error());
  return BlockingHttpClient::build(timeout, ca, *files);
}

tl::expected<BlockingHttpClient, IoError> build_otlp_blocking_client(const OtelTlsConfig& tls,
                                                                     std::string_view timeout_variable) {
  auto runtime = common::AsyncRuntime::current();
  // With no runtime, or a multi-threaded one, the client is built directly on the calling thread.
  if (!runtime || runtime->flavour() == common::RuntimeFlavour::MultiThread) {
    return configure_otlp_blocking_client(tls, timeout_variable);
  }
  // Stays empty until the builder thread delivers, so "no result" can be told from "a result that
  // is an error".
  std::optional<tl::expected<BlockingHttpClient, IoError>> built;
  bool crashed = false;
  try {
    // The locals captured by reference outlive the thread because it is joined below, and the join
    // also makes its writes to built and crashed visible here without a lock.
    std::thread builder([&, tls_copy = tls, variable = std::string(timeout_variable)] {
      try {
        built.emplace(configure_otlp_blocking_client(tls_copy, variable));
      } catch (...) {
        // An exception that leaves a thread's function ends the process, so it is reduced to a
        // flag that the caller turns into an error.
        crashed = true;
      }
    });
    builder.join();
  } catch (const std::system_error& refused) {
    // Thrown by the std::thread constructor when the system cannot start another thread.
    return tl::unexpected(IoError::custom(
        IoErrorKind::Other, fmt::format("failed to start OTLP blocking HTTP client builder thread: {}", refused.what())));
  }
  if (crashed || !built) return tl::unexpected(IoError::custom(IoErrorKind::InvalidData, std::string(kBuilderThreadFailed)));
  // Keeps the message but reports InvalidData whatever the kind was, unlike the direct path above,
  // which passes the error on unchanged.
  if (!*built) return tl::unexpected(IoError::custom(IoErrorKind::InvalidData, built->error().message()));
  return std::move(**built);
}

tl::expected<OtlpHttpTransport, IoError> default_http_transport(std::string_view timeout_variable) {
  // Like the rest of the program's clients, the default one also trusts
  // the bundle SSL_CERT_FILE names; an unreadable one is left out.
  const auto timeout = resolve_otlp_timeout(timeout_variable);
  // An empty variable counts as unset.
  if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle != nullptr && *bundle != '\0') {
    if (auto file = read_otlp_tls_file(bundle)) {
      // The bundle is added beside the roots libcurl loads. If it does not parse, control falls
      // through to the plain client below, whose failure is a real error.
      if (auto client = BlockingHttpClient::build(timeout, *file, std::nullopt)) {
        return OtlpHttpTransport{HttpTransportKind::LibraryDefault, std::move(*client)};
      }
    }
  }
  auto client = BlockingHttpClient::build(timeout, std::nullopt, std::nullopt);
  if (!client) return tl::unexpected(std::move(client).error());
  return OtlpHttpTransport{HttpTransportKind::LibraryDefault, std::move(*client)};
}

tl::expected<OtlpHttpTransport, IoError> runtime_http_transport(const http_client::HttpClientFactory& factory,
                                                                const std::optional<OtelTlsConfig>& tls,
                                                                std::string_view timeout_variable) {
  auto client = build_runtime_http_client(factory, tls, timeout_variable);
  if (!client) return tl::unexpected(std::move(client).error());
  // Held by shared pointer, so copies of the transport send through the same client.
  return OtlpHttpTransport{HttpTransportKind::Runtime,
                           std::make_shared<const http_client::RuntimeHttpClient>(std::move(*client))};
}

// A managed network policy comes first even when TLS settings are given; they are then passed to
// the runtime client and not lost.
tl::expected<OtlpHttpTransport, IoError> choose_http_transport(const http_client::HttpClientFactory& factory,
                                                               const std::optional<OtelTlsConfig>& tls,
                                                               std::string_view timeout_variable) {
  if (factory.network_policy.state) return runtime_http_transport(factory, tls, timeout_variable);
  if (tls) {
    auto client = build_otlp_blocking_client(*tls, timeout_variable);
    if (!client) return tl::unexpected(std::move(client).error());
    return OtlpHttpTransport{HttpTransportKind::Blocking, std::move(*client)};
  }
  return default_http_transport(timeout_variable);
}

}  // namespace tarvo::otel
