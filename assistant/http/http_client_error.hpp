#pragma once

// The error of the turn's HTTP client, as the model client's callers need to
// ask it: what stage of the exchange failed, whether a time limit ended it,
// and whether the connection itself could not be made. The failure codes of
// a turn ("network_timeout", "network_connect", ...) are read off these.

#include <string>

namespace tarvo::assistant {

enum class HttpErrorKind {
  kBuild,    // the request could not be made; nothing was sent
  kRequest,  // no response head arrived: resolving, connecting, TLS, sending, waiting
  kBody,     // the head arrived but the body could not be read whole
  kDecode,   // the body arrived but is not what was expected (JSON)
};

struct HttpClientError {
  HttpErrorKind kind = HttpErrorKind::kRequest;
  // A time limit ended the exchange: the connect, read or whole-request limit.
  bool timeout = false;
  // The connection (TCP or the TLS handshake) could not be established.
  bool connect = false;
  // What went wrong, for logs ("Connection refused", "operation timed out").
  std::string detail;

  // "error sending request: Connection refused"; never holds a header value.
  std::string to_string() const;
};

}  // namespace tarvo::assistant
