#pragma once

// The cryptographic provider the client's own TLS configurations rely on:
// loaded once per process, whoever asks first, and checked for ECDSA over
// P-521 with SHA-512. When the OpenSSL configuration has already activated a
// provider, that one stays in force and is not examined.

namespace tarvo::http_client {

// When it returns, a default provider is available to the process. A freshly
// loaded provider that lacks ECDSA P-521/SHA-512 stops the process with
// "installed velora crypto provider must support ECDSA_NISTP521_SHA512".
void ensure_tls_provider();

}  // namespace tarvo::http_client
