#pragma once

// A loopback HTTP proxy for the HTTP client's tests: it answers CONNECT by
// opening the tunnel to the named host and port on 127.0.0.1 and relaying
// bytes both ways, refuses every other method with 405, and logs each
// request line it received.

#include <tl/expected.hpp>

#include <memory>
#include <string>
#include <vector>

namespace tarvo::testing {

class ProxyStandIn {
 public:
  static tl::expected<std::unique_ptr<ProxyStandIn>, std::string> start();
  ~ProxyStandIn();
  ProxyStandIn(const ProxyStandIn&) = delete;
  ProxyStandIn& operator=(const ProxyStandIn&) = delete;

  int port() const;
  // "CONNECT localhost:443 HTTP/1.1", in arrival order.
  std::vector<std::string> request_log() const;

 private:
  struct State;
  ProxyStandIn() = default;
  std::shared_ptr<State> state_;
};

}  // namespace tarvo::testing
