#pragma once

// Whether a failed send broke off because the system TLS stack and the peer
// agreed on no protocol version, the one failure after which the built-in
// TLS configuration (TLS 1.2 and 1.3 set explicitly) is worth a retry.
// Certificate problems and time-outs never count.

#include "http-client/errors/transport_error.hpp"

namespace tarvo::http_client {

bool is_tls_protocol_negotiation_failure(const TransportError& error);

}  // namespace tarvo::http_client
