/*
 * Turns PEM text and root stores into OpenSSL contexts. The parse functions produce shared
 * certificate and key handles, apply_builtin_tls puts the protocol range, roots and identity on a
 * context, and the two build functions choose the roots and send a new context through that step.
 * OpenSSL failures are described from its per-thread error queue, so openssl_error_text has to run
 * on the same thread, before other OpenSSL calls disturb the queue.
 */
#include "http-client/tls/tls_material.hpp"

#include "http-client/errors/text_error.hpp"
#include "http-client/tls/custom_ca.hpp"
#include "http-client/tls/pem_reader.hpp"
#include "http-client/tls/tls_provider.hpp"

#include <openssl/err.h>

namespace tarvo::http_client {

std::string openssl_error_text(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  // Drops the remaining entries so that a later failure is not described with leftovers of this
  // one.
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

namespace {

IoError other(std::string name, std::string text) {
  return IoError::wrapping(IoErrorKind::Other, std::make_shared<TextError>(std::move(name), std::move(text)));
}

bool is_private_key_label(std::string_view label) {
  return label == "RSA PRIVATE KEY" || label == "PRIVATE KEY" || label == "EC PRIVATE KEY";
}

// The label must have passed is_private_key_label: whatever is not one of the first two is decoded
// as an EC key.
tl::expected<PkeyPtr, std::string> parse_private_key(const PemSection& section) {
  const unsigned char* at = section.bytes.data();
  const long size = static_cast<long>(section.bytes.size());
  EVP_PKEY* key = nullptr;
  if (section.label == "PRIVATE KEY") {
    // This label does not name the algorithm, so OpenSSL works out the key type from the DER
    // itself.
    key = d2i_AutoPrivateKey(nullptr, &at, size);
  } else if (section.label == "RSA PRIVATE KEY") {
    key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &at, size);
  } else {
    key = d2i_PrivateKey(EVP_PKEY_EC, nullptr, &at, size);
  }
  if (key == nullptr) return tl::unexpected(openssl_error_text("unreadable private key"));
  return PkeyPtr(key, PkeyFree{});
}

TlsClientConfig new_builtin_context() {
  // Has to come before SSL_CTX_new, which looks up its algorithms among the providers active at
  // that moment.
  ensure_tls_provider();
  return TlsClientConfig(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
}

}  // namespace

tl::expected<ExtraRootCertificate, IoError> parse_extra_root_certificate(std::string pem) {
  ExtraRootCertificate out;
  for (auto& item : read_pem_items(pem)) {
    if (!item) return tl::unexpected(other("PemError", item.error()));
    if (item->label != "CERTIFICATE") continue;
    X509Ptr cert = parse_der_certificate(item->bytes);
    if (!cert) return tl::unexpected(other("TlsError", openssl_error_text("invalid certificate")));
    out.certificates.push_back(std::move(cert));
  }
  // Text without a CERTIFICATE section also gets here and succeeds with an empty list.
  out.pem = std::move(pem);
  return out;
}

tl::expected<ClientIdentity, IoError> parse_client_identity(std::string pem) {
  const std::vector<PemItem> items = read_pem_items(pem);
  ClientIdentity out;
  for (const auto& item : items) {
    if (!item) return tl::unexpected(other("PemError", item.error()));
    if (item->label != "CERTIFICATE") continue;
    X509Ptr cert = parse_der_certificate(item->bytes);
    if (!cert) return tl::unexpected(other("TlsError", openssl_error_text("invalid certificate")));
    out.chain.push_back(std::move(cert));
  }
  // The optional tells whether a key section was seen, the expected inside it whether the latest
  // one could be decoded. An undecodable key followed by a good one therefore succeeds, while the
  // reverse order fails.
  std::optional<tl::expected<PkeyPtr, std::string>> current;
  for (const auto& item : items) {
    if (!item) {
      current = tl::unexpected(item.error());
    } else if (is_private_key_label(item->label)) {
      current = parse_private_key(*item);
    }
  }
  if (!current) return tl::unexpected(IoError::custom(IoErrorKind::InvalidData, "missing private key"));
  if (!*current) return tl::unexpected(other("PemError", current->error()));
  out.key = std::move(**current);
  out.pem = std::move(pem);
  return out;
}

bool apply_builtin_tls(SSL_CTX* context, const RootStore& roots, const ClientIdentity* identity) {
  if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION) != 1) {
    return false;
  }
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return false;
  // The store takes its own reference to each anchor, so `roots` need not outlive the context.
  for (const auto& anchor : roots.anchors) X509_STORE_add_cert(store, anchor.get());
  ERR_clear_error();  // duplicates are refused by the store and are harmless
  // The context takes ownership of `store` and frees it with itself, so it must not be freed here
  // afterwards.
  SSL_CTX_set_cert_store(context, store);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  if (identity == nullptr) return true;
  // The leaf goes in before the key, which is checked against it below. In a chain of three, entry
  // 0 is the leaf and entries 1 and 2 are sent as its intermediates.
  if (identity->chain.empty() || SSL_CTX_use_certificate(context, identity->chain.front().get()) != 1) return false;
  for (std::size_t i = 1; i < identity->chain.size(); ++i) {
    // The add1 form takes an extra reference, so the identity keeps its own handles and can be
    // applied to further contexts.
    if (SSL_CTX_add1_chain_cert(context, identity->chain[i].get()) != 1) return false;
  }
  return SSL_CTX_use_PrivateKey(context, identity->key.get()) == 1 && SSL_CTX_check_private_key(context) == 1;
}

tl::expected<std::optional<TlsClientConfig>, IoError> build_proxy_tls_config(
    const std::optional<ExtraRootCertificate>& extra_root_certificate,
    const std::optional<ClientIdentity>& client_identity) {
  if (!extra_root_certificate && !client_identity) return std::optional<TlsClientConfig>();
  RootStore roots;
  if (extra_root_certificate) {
    // Copies the handles only; the certificates themselves stay shared with the caller's object.
    roots.anchors = extra_root_certificate->certificates;
  } else {
    auto built = build_root_store(select_ca_source());
    if (!built) {
      return tl::unexpected(IoError::wrapping(IoErrorKind::Other, std::make_shared<CustomCaError>(built.error())));
    }
    roots = std::move(*built);
  }
  TlsClientConfig context = new_builtin_context();
  if (!context || !apply_builtin_tls(context.get(), roots, client_identity ? &*client_identity : nullptr)) {
    return tl::unexpected(other("TlsError", openssl_error_text("the TLS configuration was refused")));
  }
  return std::optional<TlsClientConfig>(std::move(context));
}

tl::expected<TlsClientConfig, CustomCaError> build_env_tls_config() {
  const auto source = select_ca_source();
  // Making the context first also runs the provider check, so a missing provider stops the process
  // before a bundle error could be returned.
  TlsClientConfig context = new_builtin_context();
  auto roots = build_root_store(source);
  if (!roots) return tl::unexpected(std::move(roots).error());
  apply_builtin_tls(context.get(), *roots, nullptr);
  return context;
}

}  // namespace tarvo::http_client
