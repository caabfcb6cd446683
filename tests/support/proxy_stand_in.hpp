#pragma once

// A loopback HTTP proxy for the HTTP client's tests: it answers CONNECT by
// opening the tunnel to the named host and port on 127.0.0.1 and relaying
// bytes both ways, refuses every other method with 405, and logs each
// request line it received. It may demand Negotiate: a CONNECT without a
// token gets 407 with a Negotiate challenge, and a token is accepted only
// when gss_accept_sec_context verifies it with the service's keytab. It
// may fall silent after a number of answers, and may send bytes of its
// own right after "200 Connection established". It may demand NTLM
// instead, the three messages exchanged over two 407 answers, or offer
// several schemes in its 407, in fields of their own or one comma-joined.

#include <tl/expected.hpp>

#include <cstddef>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::testing {

struct ProxyStandInOptions {
  // CONNECT needs a Negotiate token these service keys verify.
  std::optional<std::filesystem::path> negotiate_keytab;
  // CONNECT needs NTLM: the negotiate message gets a challenge, and the
  // authenticate message on the same connection must carry the proof of
  // ntlm_messages.hpp under this secret.
  std::optional<std::string> ntlm_secret;
  // The schemes the 407 offers, in this order ("Negotiate", "NTLM");
  // empty: the one demanded above. A scheme it cannot verify (Negotiate
  // without keys) is offered and never accepted.
  std::vector<std::string> offered_schemes;
  // All offered schemes in one Proxy-Authenticate field, comma-joined.
  bool one_challenge_field = false;
  // Requests answered; the later ones are read and never answered.
  std::size_t answered_requests = std::numeric_limits<std::size_t>::max();
  std::string after_established;
};

class ProxyStandIn {
 public:
  static tl::expected<std::unique_ptr<ProxyStandIn>, std::string> start(ProxyStandInOptions options = {});
  ~ProxyStandIn();
  ProxyStandIn(const ProxyStandIn&) = delete;
  ProxyStandIn& operator=(const ProxyStandIn&) = delete;

  int port() const;
  // "CONNECT localhost:443 HTTP/1.1", in arrival order.
  std::vector<std::string> request_log() const;
  // For each request in the same order: the client principal its token
  // proved ("tester@TARVO.TEST", or "EXAMPLE\\alice" for NTLM), or none.
  std::vector<std::optional<std::string>> authenticated_log() const;
  // For each request in the same order: the scheme of its
  // Proxy-Authorization ("Negotiate", "NTLM", "Basic"), empty without one.
  std::vector<std::string> authorization_log() const;

 private:
  struct State;
  ProxyStandIn() = default;
  std::shared_ptr<State> state_;
};

}  // namespace tarvo::testing
