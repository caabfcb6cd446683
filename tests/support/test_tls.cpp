/*
 * Builds a certificate authority in memory, has it sign one server and one client certificate, and
 * writes the results as PEM files. make_test_tls sets the order: the authority is named, given its
 * key identifier and signed first, because issue_leaf copies its name and identifier into each
 * leaf. Failures travel up as tl::expected texts, and the first one ends the work. The OpenSSL
 * objects sit in unique_ptrs, so an early return frees them. Files are written after all three
 * certificates exist, and the authority's private key is not among them.
 */
#include "tests/support/test_tls.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <string_view>

namespace tarvo::testing {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct BioFree {
  // Frees the whole BIO chain, which for a file BIO also closes the file. No result comes back
  // from here, so write errors have to be caught before.
  void operator()(BIO* p) const { BIO_free_all(p); }
};
struct BnFree {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

constexpr long kDay = 24L * 60 * 60;

// The unexpected value converts to a tl::expected of any value type with a string error, so
// functions with different results can all return it.
tl::unexpected<std::string> fail(std::string_view what) {
  return tl::unexpected(std::string("test TLS: ") + std::string(what));
}

tl::expected<Pkey, std::string> make_key() {
  // For "EC" the one extra argument is the curve name; the two nulls choose the default library
  // context and properties.
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return fail("cannot make a P-256 key");
  return key;
}

// The context carries both certificates because some values are computed from them: "hash" reads
// the subject's public key, "keyid" the issuer's key identifier. A self-signed certificate is
// passed as both.
bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  // X509_add_ext stores a copy, so the extension is freed here whether or not adding worked; -1
  // appends it after the existing ones.
  const bool added = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return added;
}

// A certificate with a random serial, the given subject common name, the
// subject key and its validity window; issuer and extensions are the
// caller's.
tl::expected<Cert, std::string> make_cert(EVP_PKEY* subject_key, const std::string& common_name) {
  Cert cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) return fail("cannot make a certificate");

  unsigned char serial_bytes[16];
  if (RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) return fail("no random serial");
  // A first byte of 0xff becomes 0x7f, so the number still fits in sixteen DER octets without a
  // leading zero.
  serial_bytes[0] &= 0x7f;  // a positive serial
  std::unique_ptr<BIGNUM, BnFree> serial(BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr));
  // Writes into the serial the certificate already owns, so the returned pointer must not be
  // freed.
  if (!serial || BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr) {
    return fail("cannot set the serial");
  }

  // Both offsets count in seconds from now. The start a day back also lets a verifier with a slow
  // clock accept the certificate.
  if (X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kDay) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30 * kDay) == nullptr) {
    return fail("cannot set the validity");
  }
  // This is the certificate's own name object, so the entry added below changes the certificate
  // directly. OpenSSL limits a common name to 64 characters; a longer one ends in the error below.
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                                 0) != 1 ||
      X509_set_pubkey(cert.get(), subject_key) != 1) {
    return fail("cannot set the subject");
  }
  return cert;
}

// A non-null cert is written and key is ignored; with a null cert the key is written, unencrypted
// since no cipher is given. An existing file is overwritten.
tl::expected<void, std::string> write_pem(const std::filesystem::path& file,
                                          X509* cert, EVP_PKEY* key) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_file(file.c_str(), "w"));
  if (!bio) return fail("cannot write " + file.string());
  const bool written = cert != nullptr
                           ? PEM_write_bio_X509(bio.get(), cert) == 1
                           : PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0,
                                                      nullptr, nullptr) == 1;
  // Flushing here brings out errors such as a full disk, which the closing deleter could not
  // report.
  if (!written || BIO_flush(bio.get()) != 1) return fail("cannot write " + file.string());
  return {};
}

struct LeafUse {
  // Used for the error text alone; usage is what ends up in the certificate.
  const char* role;   // "server", "client"
  const char* usage;  // "serverAuth", "clientAuth"
};

// A certificate of `key` signed by the authority for one use, with subject
// alternative names when given.
tl::expected<Cert, std::string> issue_leaf(EVP_PKEY* key, const std::string& common_name, X509* ca_cert,
                                           EVP_PKEY* ca_key, LeafUse use, const std::string& alt_names) {
  auto leaf = make_cert(key, common_name);
  if (!leaf) return tl::unexpected(leaf.error());
  X509* cert = leaf->get();
  // The signature covers the name and all extensions, so signing comes last. "keyid:always" fails
  // when the authority has no key identifier. X509_sign returns the signature's size, hence the
  // test against 0.
  if (X509_set_issuer_name(cert, X509_get_subject_name(ca_cert)) != 1 ||
      !add_extension(cert, ca_cert, NID_basic_constraints, "critical,CA:FALSE") ||
      !add_extension(cert, ca_cert, NID_key_usage, "critical,digitalSignature") ||
      !add_extension(cert, ca_cert, NID_ext_key_usage, use.usage) ||
      (!alt_names.empty() && !add_extension(cert, ca_cert, NID_subject_alt_name, alt_names.c_str())) ||
      !add_extension(cert, ca_cert, NID_authority_key_identifier, "keyid:always") ||
      X509_sign(cert, ca_key, EVP_sha256()) == 0) {
    return fail(std::string("cannot sign the ") + use.role + " certificate");
  }
  return leaf;
}

}  // namespace

tl::expected<TestTlsFiles, std::string> make_test_tls(
    const std::filesystem::path& folder, const std::vector<std::string>& dns_names) {
  // The first name becomes the server's common name through front(), which needs a non-empty
  // vector.
  if (dns_names.empty()) return fail("no host name for the server certificate");

  auto ca_key = make_key();
  if (!ca_key) return tl::unexpected(ca_key.error());
  auto ca = make_cert(ca_key->get(), "Tarvo test authority");
  if (!ca) return tl::unexpected(ca.error());
  X509* ca_cert = ca->get();
  // Self-signed: the issuer is the certificate's own subject and the signing key is its own.
  if (X509_set_issuer_name(ca_cert, X509_get_subject_name(ca_cert)) != 1 ||
      !add_extension(ca_cert, ca_cert, NID_basic_constraints, "critical,CA:TRUE") ||
      !add_extension(ca_cert, ca_cert, NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !add_extension(ca_cert, ca_cert, NID_subject_key_identifier, "hash") ||
      X509_sign(ca_cert, ca_key->get(), EVP_sha256()) == 0) {
    return fail("cannot sign the authority");
  }

  auto server_key = make_key();
  if (!server_key) return tl::unexpected(server_key.error());
  // For a.test and b.test this becomes "DNS:a.test,DNS:b.test", the list form OpenSSL parses.
  std::string alt_names;
  for (const auto& name : dns_names) {
    if (!alt_names.empty()) alt_names += ",";
    alt_names += "DNS:" + name;
  }
  auto server = issue_leaf(server_key->get(), dns_names.front(), ca_cert, ca_key->get(), {"server", "serverAuth"}, alt_names);
  if (!server) return tl::unexpected(server.error());
  X509* server_cert = server->get();

  auto client_key = make_key();
  if (!client_key) return tl::unexpected(client_key.error());
  auto client = issue_leaf(client_key->get(), "Tarvo test client", ca_cert, ca_key->get(), {"client", "clientAuth"}, "");
  if (!client) return tl::unexpected(client.error());
  X509* client_cert = client->get();

  // The initializers follow the field order of TestTlsFiles. A failed write below leaves the files
  // written before it in the folder.
  TestTlsFiles files{folder / "test-ca.pem", folder / "server-cert.pem", folder / "server-key.pem",
                     folder / "client-cert.pem", folder / "client-key.pem"};
  if (auto written = write_pem(files.client_cert_file, client_cert, nullptr); !written) {
    return tl::unexpected(written.error());
  }
  if (auto written = write_pem(files.client_key_file, nullptr, client_key->get()); !written) {
    return tl::unexpected(written.error());
  }
  if (auto written = write_pem(files.ca_file, ca_cert, nullptr); !written) {
    return tl::unexpected(written.error());
  }
  if (auto written = write_pem(files.cert_file, server_cert, nullptr); !written) {
    return tl::unexpected(written.error());
  }
  if (auto written = write_pem(files.key_file, nullptr, server_key->get()); !written) {
    return tl::unexpected(written.error());
  }
  return files;
}

}  // namespace tarvo::testing
