// tarvo-net-probe: sends one request through the outbound HTTP client,
// built as the telemetry exporter builds its own, and prints the outcome as
// one JSON line: the status and headers, or the error's message, diagnostic
// form and causes. For checking trust, proxy and TLS settings by hand.
//
//   tarvo-net-probe request --url https://example.test/ [--respect-system-proxy]

#include "common/logging/logging.hpp"
#include "common/url/url.hpp"
#include "http-client/client/client_builder.hpp"
#include "http-client/errors/client_errors.hpp"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

namespace {

using namespace tarvo::http_client;

constexpr std::string_view kUsage = "usage: tarvo-net-probe request --url URL [--respect-system-proxy]\n";

nlohmann::json error_line(const RouteAwareRequestError& error) {
  return {{"error", error.message()}, {"debug", error.debug()}, {"causes", cause_messages(error)}};
}

nlohmann::json probe(const std::string& url, bool respect_system_proxy) {
  HttpClientFactory factory;
  factory.outbound_proxy_policy =
      respect_system_proxy ? OutboundProxyPolicy::RespectSystemProxy : OutboundProxyPolicy::LibraryDefault;
  ClientOptions options;
  options.follow_redirects = true;
  options.request_logging = RequestLogging::Disabled;

  auto parsed = tarvo::common::Url::parse(url);
  if (!parsed) {
    return error_line(RouteAwareRequestError::Request{TransportError::builder("the URL does not parse: " + parsed.error(), url)});
  }
  if (auto lease = authorize_url(factory.network_policy, *parsed); !lease) {
    return error_line(RouteAwareRequestError::Policy{lease.error()});
  }
  auto selection = select_outbound_proxy(factory.outbound_proxy_policy, url);
  if (!selection) return error_line(RouteAwareRequestError::Route{std::move(selection).error()});
  auto client = build_routed_transport_client(factory, options, RouteClass::Other, *selection);
  if (!client) {
    return error_line(RouteAwareRequestError::Route{ClientRouteError(ClientRouteError::Build{std::move(client).error()})});
  }
  Request request;
  request.url = url;
  auto response = client->send_request(std::move(request));
  if (!response) return error_line(RouteAwareRequestError::Request{std::move(response).error()});
  nlohmann::json headers = nlohmann::json::array();
  for (const auto& [name, value] : response->headers) headers.push_back({name, value});
  return {{"status", response->status}, {"headers", headers}};
}

}  // namespace

int main(int argc, char** argv) {
  tarvo::common::init_logging();
  std::string url;
  bool respect_system_proxy = false;
  if (argc < 2 || std::string_view(argv[1]) != "request") {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--url" && i + 1 < argc) {
      url = argv[++i];
    } else if (arg == "--respect-system-proxy") {
      respect_system_proxy = true;
    } else {
      std::fputs(kUsage.data(), stderr);
      return 2;
    }
  }
  if (url.empty()) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  std::cout << probe(url, respect_system_proxy).dump() << std::endl;
  curl_global_cleanup();
  tarvo::common::flush_logs();
  return 0;
}
