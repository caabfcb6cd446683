#include "http-client/tls/tls_provider.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace tarvo::http_client {
namespace {

constexpr const char* kMissingScheme = "installed velora crypto provider must support ECDSA_NISTP521_SHA512";
constexpr const char* kMissingProvider = "the OpenSSL default provider should be installed";

[[noreturn]] void fatal_stop(const char* message) {
  std::fprintf(stderr, "fatal: %s\n", message);
  std::fflush(stderr);
  std::abort();
}

// Whether the provider can make a P-521 key and sign and verify with it over
// SHA-512: the scheme the check asks for, exercised rather than looked up.
bool verifies_ecdsa_p521_sha512() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521");
  if (key == nullptr) return false;
  bool ok = false;
  EVP_MD_CTX* sign = EVP_MD_CTX_new();
  EVP_MD_CTX* verify = EVP_MD_CTX_new();
  unsigned char signature[256];
  std::size_t length = sizeof signature;
  const unsigned char data[] = "p521";
  if (sign != nullptr && verify != nullptr &&
      EVP_DigestSignInit_ex(sign, nullptr, "SHA512", nullptr, nullptr, key, nullptr) == 1 &&
      EVP_DigestSign(sign, signature, &length, data, sizeof data) == 1 &&
      EVP_DigestVerifyInit_ex(verify, nullptr, "SHA512", nullptr, nullptr, key, nullptr) == 1) {
    ok = EVP_DigestVerify(verify, signature, length, data, sizeof data) == 1;
  }
  EVP_MD_CTX_free(sign);
  EVP_MD_CTX_free(verify);
  EVP_PKEY_free(key);
  return ok;
}

// A provider other than OpenSSL's default (and its base companion) that is
// active already: one the configuration or other code put in place.
bool other_provider_active() {
  bool found = false;
  OSSL_PROVIDER_do_all(
      nullptr,
      [](OSSL_PROVIDER* provider, void* out) {
        const std::string_view name = OSSL_PROVIDER_get0_name(provider);
        if (name != "default" && name != "base") *static_cast<bool*>(out) = true;
        return 1;
      },
      &found);
  return found;
}

void install_tls_provider() {
  // Reads the OpenSSL configuration, which may activate providers itself.
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
  if (other_provider_active()) return;
  // Asking for the default provider activates it as the library's fallback,
  // owned by the library context and freed with it at exit. An explicit
  // OSSL_PROVIDER_load() would hold a reference nobody gives back.
  if (OSSL_PROVIDER_available(nullptr, "default") != 1) fatal_stop(kMissingProvider);
  if (!verifies_ecdsa_p521_sha512()) fatal_stop(kMissingScheme);
}

}  // namespace

void ensure_tls_provider() {
  static std::once_flag once;
  std::call_once(once, install_tls_provider);
}

}  // namespace tarvo::http_client
