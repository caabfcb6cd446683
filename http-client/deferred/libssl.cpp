// libssl opened on first use: the SSL_* functions our TLS code calls (the
// proxy tunnel, the operator's certificate checks), passed on to the
// library. libcrypto stays linked as usual; libssl, opened later, uses the
// same one.

#include <openssl/ssl.h>

#include "common/loading/deferred_library.hpp"

namespace {

// Contexts and connections pass between the functions below, so they must all come from this one
// library.
tarvo::common::DeferredLibrary libssl("libssl.so.3");

}  // namespace

// Some entries are rarely named by callers: OpenSSL defines many setters as macros over
// SSL_CTX_ctrl and SSL_ctrl, for example SSL_set_tlsext_host_name. Ownership stays as OpenSSL has
// it: SSL_CTX_set_cert_store takes over the caller's reference to the store, while
// SSL_CTX_use_PrivateKey and SSL_CTX_use_certificate add references of their own, and the pointer
// from SSL_get0_param is only borrowed.
TARVO_DEFERRED_FORWARD(libssl, TLS_client_method, const SSL_METHOD*, (), ())
TARVO_DEFERRED_FORWARD(libssl, SSL_CTX_new, SSL_CTX*, (const SSL_METHOD* method), (method))
TARVO_DEFERRED_FORWARD(libssl, SSL_CTX_check_private_key, int, (const SSL_CTX* context), (context))
TARVO_DEFERRED_FORWARD(libssl, SSL_CTX_ctrl, long, (SSL_CTX * context, int command, long number, void* argument),
                       (context, command, number, argument))
TARVO_DEFERRED_FORWARD(libssl, SSL_CTX_get_cert_store, X509_STORE*, (const SSL_CTX* context), (context))
TARVO_DEFERRED_FORWARD(libssl, SSL_CTX_set_cert_store, void, (SSL_CTX * context, X509_STORE* store), (context, store))
TARVO_DEFERRED_FORWARD(libssl, SSL_CTX_set_verify, void, (SSL_CTX * context, int mode, SSL_verify_cb callback),
                       (context, mode, callback))
TARVO_DEFERRED_FORWARD(libssl, SSL_CTX_use_PrivateKey, int, (SSL_CTX * context, EVP_PKEY* key), (context, key))
TARVO_DEFERRED_FORWARD(libssl, SSL_CTX_use_certificate, int, (SSL_CTX * context, X509* certificate),
                       (context, certificate))
TARVO_DEFERRED_FORWARD(libssl, SSL_new, SSL*, (SSL_CTX * context), (context))
TARVO_DEFERRED_FORWARD(libssl, SSL_ctrl, long, (SSL * ssl, int command, long number, void* argument),
                       (ssl, command, number, argument))
TARVO_DEFERRED_FORWARD(libssl, SSL_get0_param, X509_VERIFY_PARAM*, (SSL * ssl), (ssl))
TARVO_DEFERRED_FORWARD(libssl, SSL_get_error, int, (const SSL* ssl, int result), (ssl, result))
TARVO_DEFERRED_FORWARD(libssl, SSL_set1_host, int, (SSL * ssl, const char* host), (ssl, host))
TARVO_DEFERRED_FORWARD(libssl, SSL_set_fd, int, (SSL * ssl, int fd), (ssl, fd))
TARVO_DEFERRED_FORWARD(libssl, SSL_set_verify, void, (SSL * ssl, int mode, SSL_verify_cb callback),
                       (ssl, mode, callback))
TARVO_DEFERRED_FORWARD(libssl, SSL_connect, int, (SSL * ssl), (ssl))
TARVO_DEFERRED_FORWARD(libssl, SSL_pending, int, (const SSL* ssl), (ssl))
TARVO_DEFERRED_FORWARD(libssl, SSL_read, int, (SSL * ssl, void* buffer, int size), (ssl, buffer, size))
TARVO_DEFERRED_FORWARD(libssl, SSL_write, int, (SSL * ssl, const void* buffer, int size), (ssl, buffer, size))
TARVO_DEFERRED_FORWARD(libssl, SSL_shutdown, int, (SSL * ssl), (ssl))

// Freeing nothing is a no-op that needs no library.
void SSL_CTX_free(SSL_CTX* context) {
  // Must stay ahead of the static below, whose initialisation looks the function up. Cleanup after
  // an early failure can then pass null without opening libssl.
  if (context == nullptr) return;
  static const auto forward = tarvo::common::deferred_function<decltype(::SSL_CTX_free)>(libssl, "SSL_CTX_free");
  forward(context);
}

// Keeps the same order of null test and lookup as SSL_CTX_free. A connection holds its own
// reference to its context, so callers may free the two in either order.
void SSL_free(SSL* ssl) {
  if (ssl == nullptr) return;
  static const auto forward = tarvo::common::deferred_function<decltype(::SSL_free)>(libssl, "SSL_free");
  forward(ssl);
}
