/*
 * Turns per-client options into a built transport client along two paths that share
 * translate_client_options and build_client_with_ca_policy. The routed path counts the attempt,
 * applies a proxy selection and hands a failure back as a typed error. The direct path retries
 * with less of the configuration each time a build fails. A build consumes its settings, so
 * translation and proxy changes must come before it, and a retry needs fresh settings.
 */
#include "http-client/client/client_builder.hpp"

#include "common/logging/logging.hpp"
#include "http-client/cookies/shared_cookie_jar.hpp"
#include "http-client/tls/custom_ca.hpp"
#include "http-client/tls/tls_provider.hpp"

#include <fmt/format.h>

namespace tarvo::http_client {
namespace {

auto log() { return common::logger("tarvo::http_client"); }

// Raised at the start of a routed build, so failed ones count too; atomic so that concurrent
// builds lose no increment.
std::atomic<std::uint64_t> routed_builds{0};

std::shared_ptr<const ErrorObject> shared(TransportError error) {
  return std::make_shared<TransportError>(std::move(error));
}

}  // namespace

std::string HttpClientFactory::debug() const {
  return fmt::format(
      "HttpClientFactory {{ outbound_proxy_policy: {}, system_proxy_fallback: {}, protect_sensitive_headers: {}, "
      "network_policy: {} }}",
      outbound_proxy_policy_name(outbound_proxy_policy), system_proxy_fallback, protect_sensitive_headers,
      network_policy.debug());
}

TransportSettings translate_client_options(const ClientOptions& options) {
  TransportSettings settings;
  settings.keep_idle_connections = options.keep_idle_connections;
  settings.http2_only = options.http2_only;
  // A client identity selects the built-in backend even when force_builtin_tls is false.
  if (options.force_builtin_tls || options.client_identity) {
    ensure_tls_provider();
    settings.tls_backend = TlsBackend::Builtin;
  }
  if (options.extra_root_certificate) settings.extra_roots = options.extra_root_certificate->certificates;
  settings.identity = options.client_identity;
  settings.follow_redirects = options.follow_redirects;
  if (options.follow_redirects) settings.redirect_observer = options.redirect_observer;
  settings.connect_timeout = options.connect_timeout;
  settings.unix_socket_path = options.named_pipe;
  // With cookies enabled and no store of its own, the client uses the shared jar; with cookies
  // disabled, a given store is ignored.
  if (options.cookies_enabled) settings.cookie_store = options.cookie_store ? options.cookie_store : shared_cookie_jar();
  return settings;
}

tl::expected<TransportClient, CustomCaError> build_client_with_ca_policy(TransportSettings settings,
                                                                         HeaderMap default_headers,
                                                                         RequestLogging request_logging) {
  const auto source = select_ca_source();
  if (!source) {
    log()->info(
        "using system root certificates because no CA override environment variable was selected "
        "parvi_ca_certificate_configured=false ssl_cert_file_configured=false");
    auto client = TransportClient::build(std::move(settings), std::move(default_headers), request_logging);
    if (!client) {
      // Logged before the error is moved into the result below; afterwards its message could be
      // gone.
      log()->warn("failed to build client while using system root certificates error={}", client.error().message());
      return tl::unexpected(CustomCaError(CustomCaError::BuildClientWithSystemRoots{shared(std::move(client).error())}));
    }
    return std::move(*client);
  }
  const std::string ca_path = source->path.string();
  ensure_tls_provider();
  log()->info("building HTTP client with velora backend for custom CA bundle source_env={} ca_path={}",
              source->source_env, ca_path);
  settings.tls_backend = TlsBackend::Builtin;
  auto bundle = load_ca_bundle(*source);
  if (!bundle) return tl::unexpected(std::move(bundle).error());
  std::size_t index = 0;
  for (const auto& der : *bundle) {
    // Raised before parsing, so numbering starts at 1: an unreadable second certificate is
    // reported as index 2.
    ++index;
    X509Ptr cert = parse_der_certificate(der);
    if (!cert) {
      auto refusal = TransportError::builder("the certificate cannot be read");
      log()->warn("failed to register CA certificate source_env={} ca_path={} certificate_index={} error={}",
                  source->source_env, ca_path, index, refusal.message());
      // One unreadable certificate fails the whole build, so no client comes out trusting just
      // part of the bundle.
      return tl::unexpected(CustomCaError(
          CustomCaError::RegisterCertificate{source->source_env, source->path, index, shared(std::move(refusal))}));
    }
    // Appended, so a root already taken from extra_root_certificate stays in the list ahead of the
    // bundle.
    settings.extra_roots.push_back(std::move(cert));
  }
  auto client = TransportClient::build(std::move(settings), std::move(default_headers), request_logging);
  if (!client) {
    log()->warn("failed to build client after loading custom CA bundle source_env={} ca_path={} error={}",
                source->source_env, ca_path, client.error().message());
    return tl::unexpected(CustomCaError(
        CustomCaError::BuildClientWithCustomCa{source->source_env, source->path, shared(std::move(client).error())}));
  }
  return std::move(*client);
}

tl::expected<TransportClient, ClientBuildError> build_routed_transport_client(const HttpClientFactory& factory,
                                                                              ClientOptions options,
                                                                              RouteClass route_class,
                                                                              const ProxySelection& selection) {
  routed_builds.fetch_add(1);
  // The factory's store replaces the caller's even when it is null; with cookies enabled,
  // translation then falls back to the shared jar.
  options.cookie_store = factory.cookie_store;
  HeaderMap headers = std::move(options.default_headers).value_or(HeaderMap{});
  TransportSettings settings = translate_client_options(options);
  if (auto applied = apply_proxy_selection(settings, route_class, selection); !applied) {
    return tl::unexpected(std::move(applied).error());
  }
  // An explicit root takes the place of the environment's choice: the CA policy is not consulted,
  // and a failure is reported as ExplicitTls instead of CustomCa.
  if (options.extra_root_certificate) {
    auto client = TransportClient::build(std::move(settings), std::move(headers), options.request_logging);
    if (!client) return tl::unexpected(ClientBuildError(ClientBuildError::ExplicitTls{std::move(client).error()}));
    return std::move(*client);
  }
  auto client = build_client_with_ca_policy(std::move(settings), std::move(headers), options.request_logging);
  if (!client) return tl::unexpected(ClientBuildError(ClientBuildError::CustomCa{std::move(client).error()}));
  return std::move(*client);
}

std::uint64_t routed_client_builds() { return routed_builds.load(); }

TransportClient build_direct_transport_client(ClientOptions options, bool clear_proxies) {
  HeaderMap headers = std::move(options.default_headers).value_or(HeaderMap{});
  // Called once per attempt because a build consumes its settings. The headers are passed as
  // copies for the same reason: moving them into the first attempt would leave the second without
  // them.
  auto translate = [&] {
    TransportSettings settings = translate_client_options(options);
    if (clear_proxies) settings.proxy = NoProxySetting{};
    return settings;
  };
  auto client = build_client_with_ca_policy(translate(), headers, options.request_logging);
  if (client) return std::move(*client);
  log()->warn("HTTP client fell back to system root certificates event.name=parvi.http_client.custom_ca_fallback");
  log()->warn("failed to build HTTP client with custom CA error={}", client.error().message());
  // Skips build_client_with_ca_policy, so the bundle from the environment is left out while the
  // options, including an explicit root, still apply.
  auto plain = TransportClient::build(translate(), headers, options.request_logging);
  if (plain) return std::move(*plain);
  log()->warn("failed to build fallback HTTP client error={}", plain.error().message());
  // Default settings only: the headers, timeout, cookies and proxy choice of the options are not
  // carried over.
  return std::move(TransportClient::build(TransportSettings{}).value());
}

}  // namespace tarvo::http_client
