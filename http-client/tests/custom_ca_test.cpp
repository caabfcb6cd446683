// The operator's CA bundle as the loader reads it: plain and trusted forms,
// trust data that rejects server authentication, sections that are no
// certificates, broken lengths and missing files.

#include "common/logging/logging.hpp"
#include "http-client/tls/custom_ca.hpp"
#include "http-client/tls/tls_material.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_tls.hpp"

#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <fstream>
#include <sstream>

namespace tarvo::http_client {
namespace {

// A file that cannot be opened gives an empty string, not an error. Binary mode keeps the bytes as
// they are.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream is closed at the end of the statement, so the whole text is written before
// a loader opens the file. An existing file is replaced.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The authority's certificate in OpenSSL's trusted form, with the given
// trusted and rejected uses.
std::string trusted_form(const std::string& pem, std::vector<int> trusted, std::vector<int> rejected) {
  // The memory BIO reads pem in place without copying it, so pem has to stay alive until BIO_free.
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  // The add1 calls store their own copy of the object, so nothing has to be freed here. With both
  // lists empty the certificate gets no uses, yet the AUX writer below still gives it the TRUSTED
  // label.
  for (int nid : trusted) X509_add1_trust_object(cert, OBJ_nid2obj(nid));
  for (int nid : rejected) X509_add1_reject_object(cert, OBJ_nid2obj(nid));
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_X509_AUX(out, cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(out, &data);
  // data points into the BIO's own memory, so the text is copied out before the BIO is freed.
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(out);
  X509_free(cert);
  return text;
}

// Gives each test its own directory with a fresh authority, certificate and key, and listens to
// the client's logger through a ring buffer, so that tests can count the lines a load writes.
class CustomCaBundle : public ::testing::Test {
 protected:
  void SetUp() override {
    auto tls = testing::make_test_tls(dir_.path(), {"localhost"});
    ASSERT_TRUE(tls) << tls.error();
    tls_ = *tls;
    ca_pem_ = read_file(tls_.ca_file);
    log_ = common::logger("tarvo::http_client");
    log_->sinks().push_back(sink_);
  }
  // The logger is looked up by name and outlives the fixture, so the sink is taken off again;
  // otherwise sinks would pile up and keep receiving the lines of later tests.
  void TearDown() override { std::erase(log_->sinks(), sink_); }

  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  std::size_t lines_with(std::string_view text) const {
    std::size_t count = 0;
    // Adds one for each line that holds the text, however often it occurs in that line.
    for (const auto& line : lines()) count += line.find(text) != std::string::npos;
    return count;
  }
  // A second call with the same name overwrites the file, so a bundle has to be loaded before the
  // next one is written.
  CaSource source(const std::string& name, const std::string& text) {
    write_file(dir_ / name, text);
    return CaSource{dir_ / name, "PARVI_CA_CERTIFICATE"};
  }

  testing::TempDir dir_;
  testing::TestTlsFiles tls_;
  std::string ca_pem_;
  std::shared_ptr<spdlog::logger> log_;
  // Keeps the last 64 lines; a test that logs more would lose its oldest ones from the counts.
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
};

TEST_F(CustomCaBundle, UsableFormsLoadTheirCertificates) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t certificates;
  };
  const std::string key_pem = read_file(tls_.key_file);
  // Only certificates count: the key section in the second row is passed over, leaving two. Plain
  // and trusted sections may stand in one bundle, and a trusted section without uses is accepted.
  const std::vector<Case> cases = {
      {"plain", ca_pem_, 1},
      {"a key and two certificates", key_pem + ca_pem_ + read_file(tls_.cert_file), 2},
      {"trusted form without uses", trusted_form(ca_pem_, {}, {}), 1},
      {"trusted for server authentication", trusted_form(ca_pem_, {NID_server_auth}, {}), 1},
      {"trusted and plain mixed", trusted_form(ca_pem_, {}, {}) + read_file(tls_.cert_file), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bundle = load_ca_bundle(source("bundle.pem", c.text));
    ASSERT_TRUE(bundle) << bundle.error().message();
    EXPECT_EQ(bundle->size(), c.certificates);
    // The trusted form carries its trust data behind the certificate, and this check shows that
    // the loader has cut it off.
    for (const auto& der : *bundle) EXPECT_TRUE(parse_der_certificate(der)) << "trimmed to one DER element";
  }
}

TEST_F(CustomCaBundle, TrustedFormIsNormalisedWithOneInfoLine) {
  ASSERT_TRUE(load_ca_bundle(source("trusted.pem", trusted_form(ca_pem_, {}, {}))));
  EXPECT_EQ(lines_with("normalizing OpenSSL TRUSTED CERTIFICATE labels in custom CA bundle"), 1u);
  EXPECT_EQ(lines_with("loaded certificates from custom CA bundle source_env=PARVI_CA_CERTIFICATE"), 1u);
}

TEST_F(CustomCaBundle, BundlesWithoutUsableCertificatesAreRefused) {
  const std::string hint(kCaOverrideHint);
  std::string der;
  {
    BIO* in = BIO_new_mem_buf(ca_pem_.data(), static_cast<int>(ca_pem_.size()));
    X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
    // Given a null pointer, i2d_X509 allocates the buffer itself and returns its size; the caller
    // then frees it with OPENSSL_free.
    unsigned char* bytes = nullptr;
    const int size = i2d_X509(cert, &bytes);
    // The size is passed explicitly because DER may contain zero bytes, which would end a C string
    // early.
    der.assign(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(size));
    OPENSSL_free(bytes);
    X509_free(cert);
    BIO_free(in);
  }
  struct Case {
    const char* name;
    std::string text;
    std::string detail;
  };
  // Three kinds of refusal. Input without a usable certificate, be it empty, bare DER, a
  // revocation list or a certificate with the wrong uses, reports that none was found. A trusted
  // section whose data does not hold a whole DER element reports the length error. A section
  // without its end marker is a parse failure that names the marker.
  const std::vector<Case> cases = {
      {"rejects server authentication", trusted_form(ca_pem_, {}, {NID_server_auth}), std::string(kNoCertificatesFound)},
      {"trusted for other uses only", trusted_form(ca_pem_, {NID_client_auth}, {}), std::string(kNoCertificatesFound)},
      {"revocation list only", "-----BEGIN X509 CRL-----\nAAAA\n-----END X509 CRL-----\n",
       std::string(kNoCertificatesFound)},
      {"DER", der, std::string(kNoCertificatesFound)},
      {"empty", "", std::string(kNoCertificatesFound)},
      {"one-byte trusted section", "-----BEGIN TRUSTED CERTIFICATE-----\nMA==\n-----END TRUSTED CERTIFICATE-----\n",
       std::string(kTrustedCertificateDerLength)},
      {"length past the data", "-----BEGIN TRUSTED CERTIFICATE-----\nMIIB\n-----END TRUSTED CERTIFICATE-----\n",
       std::string(kTrustedCertificateDerLength)},
      {"unterminated section", "-----BEGIN CERTIFICATE-----\nMA==\n",
       "failed to parse PEM file: missing section end marker: \"-----END CERTIFICATE-----\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CaSource bundle_source = source("refused.pem", c.text);
    auto bundle = load_ca_bundle(bundle_source);
    ASSERT_FALSE(bundle);
    EXPECT_EQ(bundle.error().message(), "Failed to load CA certificates from " + bundle_source.path.string() +
                                            " selected by PARVI_CA_CERTIFICATE: " + c.detail + ". " + hint);
  }
  // The first two rows each give this line, one by a rejected use and one by lacking the needed
  // use, hence at least 2. Only one row holds a revocation list, so its line is expected exactly
  // once.
  EXPECT_GE(lines_with("ignoring TRUSTED CERTIFICATE not trusted for server authentication"), 2u);
  EXPECT_EQ(lines_with("ignoring X509 CRL entries found in custom CA bundle"), 1u);
}

TEST_F(CustomCaBundle, MissingFileIsReadCaFileWithOneWarning) {
  auto bundle = load_ca_bundle(CaSource{"/nonexistent", "PARVI_CA_CERTIFICATE"});
  ASSERT_FALSE(bundle);
  EXPECT_EQ(bundle.error().message(),
            "Failed to read CA certificate file /nonexistent selected by PARVI_CA_CERTIFICATE: No such file or "
            "directory (os error 2). " +
                std::string(kCaOverrideHint));
  // Only the start is compared, up to code 2, the number for ENOENT that also appears in the
  // message above.
  EXPECT_TRUE(bundle.error().debug().starts_with(
      "ReadCaFile { source_env: \"PARVI_CA_CERTIFICATE\", path: \"/nonexistent\", source: Os { code: 2"));
  EXPECT_EQ(lines_with("failed to load custom CA bundle"), 1u);
}

TEST_F(CustomCaBundle, IdentityPemFindsKeyAnywhereAndTakesTheLast) {
  const std::string cert = read_file(tls_.cert_file);
  const std::string key = read_file(tls_.key_file);
  auto key_first = parse_client_identity(key + cert);
  ASSERT_TRUE(key_first) << key_first.error().message();
  // The key stands before the certificate and does not count as part of the chain.
  EXPECT_EQ(key_first->chain.size(), 1u);

  // A second, separately made set supplies a key that does not belong to the certificate under
  // test.
  testing::TempDir other_dir;
  auto other = testing::make_test_tls(other_dir.path(), {"localhost"});
  ASSERT_TRUE(other);
  const std::string other_key = read_file(other->key_file);
  // With the order certificate, other key, own key, the own key is used and fits. Swapping the two
  // keys leaves the other one last, which does not fit the certificate.
  for (const auto& [text, matches] : std::vector<std::pair<std::string, bool>>{{cert + other_key + key, true},
                                                                                {cert + key + other_key, false}}) {
    auto identity = parse_client_identity(text);
    // Parsing succeeds for both orders, as it does not compare key and certificate; the mismatch
    // shows only when the identity is applied to a context.
    ASSERT_TRUE(identity);
    // The deleter frees the context at the end of each round.
    std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    EXPECT_EQ(apply_builtin_tls(context.get(), RootStore{}, &*identity), matches) << "the last key is the one used";
  }

  // A certificate alone parses as PEM but is no identity, so the error is InvalidData with its own
  // text.
  auto no_key = parse_client_identity(cert);
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error().message(), "missing private key");
  EXPECT_EQ(no_key.error().kind(), IoErrorKind::InvalidData);
}

}  // namespace
}  // namespace tarvo::http_client
