#pragma once

// Owning handles for the OpenSSL objects the client's trust material is
// made of, and the root store: the trust anchors one TLS client uses.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tarvo::http_client {

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using X509Ptr = std::shared_ptr<X509>;
using PkeyPtr = std::shared_ptr<EVP_PKEY>;

// The certificate `der` holds in full, or null when it is none.
X509Ptr parse_der_certificate(std::span<const std::uint8_t> der);

// Trust anchors in the order they were added; duplicates are kept.
struct RootStore {
  std::vector<X509Ptr> anchors;
};

}  // namespace tarvo::http_client
