// tarvo-net-probe: sends a request through a routed HTTP client, built as
// the telemetry exporter builds its own (redirects followed hop by hop),
// and prints the outcome as one JSON line: the final status and headers, or
// the error's message, diagnostic form and causes. For checking trust,
// proxy and TLS settings by hand. --count sends the request again on the
// same client, one line each; --ca-certificate is the exporter's own CA.
// `span` exports one span of a tracer provider built from a settings file,
// sending the request (when --url is given) inside it. `telemetry` runs a
// program's one-counter telemetry from a settings file.
//
//   tarvo-net-probe request --url https://example.test/ [--respect-system-proxy]
//                           [--ca-certificate FILE] [--count N]
//   tarvo-net-probe span --settings FILE [--url URL] [--ca-certificate FILE]
//   tarvo-net-probe telemetry --settings FILE --counter NAME [--tag KEY=VALUE]...

#include "common/logging/logging.hpp"
#include "common/url/url.hpp"
#include "http-client/errors/client_errors.hpp"
#include "http-client/handle/http_client.hpp"
#include "tools/tarvo-net-probe/span_command.hpp"
#include "tools/tarvo-net-probe/telemetry_command.hpp"

#include <chrono>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

namespace {

using namespace tarvo::http_client;

constexpr std::string_view kUsage =
    "usage: tarvo-net-probe request --url URL [--respect-system-proxy] [--ca-certificate FILE] [--count N]\n"
    "       tarvo-net-probe span --settings FILE [--url URL] [--ca-certificate FILE]\n"
    "       tarvo-net-probe telemetry --settings FILE --counter NAME [--tag KEY=VALUE]...\n";

nlohmann::json error_line(const RouteAwareRequestError& error) {
  return {{"error", error.message()}, {"debug", error.debug()}, {"causes", cause_messages(error)}};
}

nlohmann::json outcome_line(const HttpClientResult& result) {
  if (!result) return error_line(result.error());
  nlohmann::json headers = nlohmann::json::array();
  for (const auto& [name, value] : result->headers) headers.push_back({name, value});
  return {{"status", result->status}, {"headers", headers}};
}

struct ProbeArguments {
  std::string url;
  bool respect_system_proxy = false;
  std::string ca_certificate;
  long count = 1;
  std::string settings;
  std::string counter;
  tarvo::otel::MetricTags tags;
};

// The exporter's client: route class Other, redirects followed, no logging.
tl::expected<HttpClient, std::string> exporter_client(const ProbeArguments& arguments) {
  HttpClientFactory factory;
  factory.outbound_proxy_policy = arguments.respect_system_proxy ? OutboundProxyPolicy::RespectSystemProxy
                                                                 : OutboundProxyPolicy::LibraryDefault;
  ClientOptions options;
  options.follow_redirects = true;
  options.request_logging = RequestLogging::Disabled;
  std::optional<ExtraRootCertificate> root;
  if (!arguments.ca_certificate.empty()) {
    std::ifstream in(arguments.ca_certificate, std::ios::binary);
    if (!in) return tl::unexpected("cannot read " + arguments.ca_certificate);
    auto parsed = parse_extra_root_certificate(std::string(std::istreambuf_iterator<char>(in), {}));
    if (!parsed) return tl::unexpected(parsed.error().message());
    root = std::move(*parsed);
  }
  return build_routed_http_client(std::move(options), factory, RouteClass::Other, std::move(root), std::nullopt);
}

}  // namespace

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  tarvo::common::init_logging();
  ProbeArguments arguments;
  const std::string_view command = argc >= 2 ? std::string_view(argv[1]) : std::string_view();
  if (command != "request" && command != "span" && command != "telemetry") {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--url" && i + 1 < argc) {
      arguments.url = argv[++i];
    } else if (arg == "--respect-system-proxy") {
      arguments.respect_system_proxy = true;
    } else if (arg == "--ca-certificate" && i + 1 < argc) {
      arguments.ca_certificate = argv[++i];
    } else if (arg == "--settings" && i + 1 < argc && command != "request") {
      arguments.settings = argv[++i];
    } else if (arg == "--counter" && i + 1 < argc && command == "telemetry") {
      arguments.counter = argv[++i];
    } else if (arg == "--tag" && i + 1 < argc && command == "telemetry") {
      const std::string_view tag = argv[++i];
      const auto equals = tag.find('=');
      if (equals == std::string_view::npos) {
        std::fputs(kUsage.data(), stderr);
        return 2;
      }
      arguments.tags.emplace_back(std::string(tag.substr(0, equals)), std::string(tag.substr(equals + 1)));
    } else if (arg == "--count" && i + 1 < argc) {
      arguments.count = std::strtol(argv[++i], nullptr, 10);
    } else {
      std::fputs(kUsage.data(), stderr);
      return 2;
    }
  }
  if (command == "telemetry") {
    if (arguments.settings.empty() || arguments.counter.empty()) {
      std::fputs(kUsage.data(), stderr);
      return 2;
    }
    const int status = tarvo::net_probe::run_telemetry(arguments.settings, arguments.counter, arguments.tags, started);
    curl_global_cleanup();
    tarvo::common::flush_logs();
    return status;
  }
  if (command == "span") {
    if (arguments.settings.empty()) {
      std::fputs(kUsage.data(), stderr);
      return 2;
    }
    std::function<nlohmann::json()> inside;
    if (!arguments.url.empty()) {
      inside = [&]() -> nlohmann::json {
        auto client = exporter_client(arguments);
        if (!client) return {{"error", client.error()}};
        Request request;
        request.url = arguments.url;
        return outcome_line(client->send(std::move(request)));
      };
    }
    const int status = tarvo::net_probe::run_span(arguments.settings, inside);
    curl_global_cleanup();
    tarvo::common::flush_logs();
    return status;
  }
  if (arguments.url.empty() || arguments.count < 1) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  auto client = exporter_client(arguments);
  if (!client) {
    std::cout << nlohmann::json{{"error", client.error()}}.dump() << std::endl;
    return 1;
  }
  for (long i = 0; i < arguments.count; ++i) {
    Request request;
    request.url = arguments.url;
    std::cout << outcome_line(client->send(std::move(request))).dump() << std::endl;
  }
  curl_global_cleanup();
  tarvo::common::flush_logs();
  return 0;
}
