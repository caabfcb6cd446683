#pragma once

// A loopback HTTPS server for the HTTP client's tests: a certificate made
// by its own test authority for "localhost", an optional cap on the TLS
// version, optional client-certificate checks, "/headers" echoing the
// request's headers as JSON, scripted answers by path ("ok!" otherwise;
// redirect chains are answers with a Location), held answers, answers cut
// short mid-body, a log of what each request carried, and counts of
// requests and failed handshakes. Two stand-ins are two origins; one may speak plain HTTP.
// Connections are kept alive without limit, with more workers than a test
// opens connections.

#include <tl/expected.hpp>

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarvo::testing {

struct StandInAnswer {
  int status = 200;
  std::string body = "ok!";
  std::vector<std::pair<std::string, std::string>> headers;
  // The whole body's length is announced, half of it sent, and the
  // connection closed: a download cut short.
  bool cut_mid_body = false;
};

struct HttpStandInOptions {
  std::optional<int> max_tls_version;  // TLS1_2_VERSION: a server that speaks no TLS 1.3
  // PEM file of the authority whose client certificates are required.
  std::optional<std::filesystem::path> client_ca_file;
  std::size_t workers = 16;
  bool plain_http = false;  // no TLS: "http://localhost:PORT"
};

struct SeenRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of `name` (any case), or none.
  std::optional<std::string> header(const std::string& name) const;
};

class HttpStandIn {
 public:
  static tl::expected<std::unique_ptr<HttpStandIn>, std::string> start(HttpStandInOptions options = {});
  ~HttpStandIn();
  HttpStandIn(const HttpStandIn&) = delete;
  HttpStandIn& operator=(const HttpStandIn&) = delete;

  int port() const;
  // "https://localhost:PORT" followed by `path`.
  std::string url(const std::string& path = "/") const;
  // The authority that signed the server certificate, and its key.
  const std::filesystem::path& ca_file() const;
  const std::filesystem::path& folder() const;

  void set_answer(const std::string& path, StandInAnswer answer);
  // Requests to `path` wait, unanswered, until release_held() or the end.
  void hold(const std::string& path);
  // Until a request is being held, or the deadline passes.
  bool wait_until_held(std::chrono::milliseconds deadline = std::chrono::seconds(30)) const;
  std::size_t held_now() const;
  void release_held();
  std::size_t request_count() const;
  std::vector<SeenRequest> requests() const;
  // Handshakes the server ended with a fatal alert.
  std::size_t failed_handshakes() const;
  // Distinct client connections seen so far.
  std::size_t connection_count() const;

 private:
  struct State;
  HttpStandIn() = default;
  std::unique_ptr<State> state_;
};

}  // namespace tarvo::testing
