#pragma once

// The OTLP collector stand-in of the telemetry tests: a gRPC server of the
// three collector services on a free loopback port, over TLS with a
// certificate of its own test authority for "localhost" (or plain), that
// can require client certificates of a given authority, records every
// export with its metadata and protobuf body, answers with a scripted
// status, and can hold calls unanswered. OTLP over HTTP is played by the
// loopback HTTPS stand-in (http_stand_in.hpp), which records, scripts and
// holds the same way.

#include "tests/support/test_tls.hpp"

#include <grpcpp/support/status.h>
#include <tl/expected.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::testing {

struct GrpcCollectorOptions {
  bool tls = true;
  // Client certificates of this authority are required.
  std::optional<std::filesystem::path> client_ca_file;
};

struct SeenExport {
  std::string method;  // "/opentelemetry.proto.collector.metrics.v1.MetricsService/Export"
  std::multimap<std::string, std::string> metadata;
  std::string body;  // the request message in protobuf
};

class GrpcCollector {
 public:
  static tl::expected<std::unique_ptr<GrpcCollector>, std::string> start(GrpcCollectorOptions options = {});
  ~GrpcCollector();
  GrpcCollector(const GrpcCollector&) = delete;
  GrpcCollector& operator=(const GrpcCollector&) = delete;

  int port() const;
  // "https://localhost:PORT" ("http://" when plain).
  std::string endpoint() const;
  const TestTlsFiles& tls_files() const;

  // Every later call ends with this status (OK by default).
  void set_status(grpc::Status status);
  // Later calls wait unanswered until release_held() or the end.
  void hold();
  bool wait_until_held(std::chrono::milliseconds deadline = std::chrono::seconds(30)) const;
  void release_held();
  std::vector<SeenExport> exports() const;

  struct State;

 private:
  GrpcCollector() = default;
  std::unique_ptr<State> state_;
};

}  // namespace tarvo::testing
