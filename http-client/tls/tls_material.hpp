#pragma once

// The TLS material a client may carry (extra root certificates, a client
// identity), each kept with the PEM text it was made from, and the TLS
// configurations the client builds itself: TLS 1.3 and 1.2, a root store,
// and either no client certificate or one chain with its key.

#include "http-client/errors/custom_ca_error.hpp"
#include "http-client/errors/io_error.hpp"
#include "http-client/tls/x509_handles.hpp"

#include <openssl/ssl.h>
#include <tl/expected.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::http_client {

struct ExtraRootCertificate {
  std::vector<X509Ptr> certificates;  // every CERTIFICATE section, in order
  std::string pem;
};

struct ClientIdentity {
  std::vector<X509Ptr> chain;  // leaf first, as the text orders them
  PkeyPtr key;
  std::string pem;
};

// Only CERTIFICATE sections count; an unreadable section or a certificate
// that cannot be a trust anchor fails the whole text.
tl::expected<ExtraRootCertificate, IoError> parse_extra_root_certificate(std::string pem);

// Two passes over the whole text: every CERTIFICATE section in order as the
// chain; then each RSA PRIVATE KEY, PRIVATE KEY or EC PRIVATE KEY section
// replaces the key found before it (an unreadable section replaces it with
// its error). Neither a key nor an error: InvalidData "missing private key".
tl::expected<ClientIdentity, IoError> parse_client_identity(std::string pem);

using TlsClientConfig = std::shared_ptr<SSL_CTX>;

// The first queued OpenSSL error as text (the queue is cleared), or `fallback`.
std::string openssl_error_text(std::string_view fallback);

// Sets TLS 1.2 to 1.3, the store and the identity on a context libcurl or
// the client made; false when OpenSSL refuses any of it.
bool apply_builtin_tls(SSL_CTX* context, const RootStore& roots, const ClientIdentity* identity);

// The proxy leg's configuration: none when neither item is given; the extra
// roots alone when given, else the system roots and the environment bundle.
tl::expected<std::optional<TlsClientConfig>, IoError> build_proxy_tls_config(
    const std::optional<ExtraRootCertificate>& extra_root_certificate,
    const std::optional<ClientIdentity>& client_identity);

// System roots plus the environment bundle, no client certificate.
tl::expected<TlsClientConfig, CustomCaError> build_env_tls_config();

}  // namespace tarvo::http_client
