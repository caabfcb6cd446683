/*
 * Finds the CA bundle an environment variable names, reads its certificates as DER and adds them
 * to the system's native roots. Control runs from select_ca_source, which picks at most one file,
 * to build_root_store, which calls load_ca_bundle for it and parses each certificate. Without a
 * source the native roots stand alone; with one, an unreadable file, a broken entry or an empty
 * result fails the whole build rather than giving a smaller store. The errors carry the variable's
 * name and the path, so a user can tell which setting to correct.
 */
#include "http-client/tls/custom_ca.hpp"

#include "common/logging/logging.hpp"
#include "common/text/unicode.hpp"
#include "http-client/errors/io_error.hpp"
#include "http-client/errors/text_error.hpp"
#include "http-client/tls/native_roots.hpp"
#include "http-client/tls/pem_reader.hpp"
#include "http-client/tls/tls_material.hpp"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tarvo::http_client {
namespace {

auto log() { return common::logger("tarvo::http_client"); }

// Unset, empty and non-UTF-8 values all count as no source, so the caller moves on to the next
// variable instead of failing.
std::optional<CaSource> read_source(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0' || !common::is_valid_utf8(value)) return std::nullopt;
  return CaSource{value, name};
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement is never matched again. `from`
  // must not be empty, since an empty pattern matches everywhere and the loop would not end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The length of the first DER element of `bytes`, or none when its header
// is broken or runs past the data.
std::optional<std::size_t> first_der_element_length(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2) return std::nullopt;
  // Short form: the second byte is the length itself. 30 03 plus three bytes gives 3 + 2 = 5.
  if (bytes[1] < 0x80) {
    const std::size_t total = std::size_t{bytes[1]} + 2;
    return total <= bytes.size() ? std::optional(total) : std::nullopt;
  }
  const std::size_t count = bytes[1] & 0x7F;
  // A count of 0 is the indefinite form, which DER does not allow, and more than 8 length bytes
  // would not fit the 64-bit value.
  if (count == 0 || count > 8 || count + 2 > bytes.size()) return std::nullopt;
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < count; ++i) length = (length << 8) | bytes[2 + i];
  // Written as a subtraction so that a huge length cannot wrap around; the check on `count` above
  // keeps the right side from going below zero. For 30 82 03 E8 the count is 2, the length 1000
  // and the result 1004.
  if (length > bytes.size() - count - 2) return std::nullopt;
  return static_cast<std::size_t>(length) + count + 2;
}

// OpenSSL's trusted-certificate form carries, after the certificate, the
// uses it is trusted and rejected for. One that rejects server
// authentication, or names trusted uses without it, must not become a root
// of a client that authenticates servers.
bool trusted_for_server_auth(std::span<const std::uint8_t> section) {
  // The parser moves this pointer forward, so it gets a local one.
  const unsigned char* at = section.data();
  X509* cert = d2i_X509_AUX(nullptr, &at, static_cast<long>(section.size()));
  if (cert == nullptr) {
    // The failed parse leaves entries in the thread's OpenSSL error queue, where a later reader
    // could take them for its own failure.
    ERR_clear_error();
    return true;  // no trust data to read: the certificate alone decides
  }
  auto names_server_auth = [](STACK_OF(ASN1_OBJECT)* objects) {
    for (int i = 0; i < sk_ASN1_OBJECT_num(objects); ++i) {
      const int nid = OBJ_obj2nid(sk_ASN1_OBJECT_value(objects, i));
      if (nid == NID_server_auth || nid == NID_anyExtendedKeyUsage) return true;
    }
    return false;
  };
  STACK_OF(ASN1_OBJECT)* trusted = X509_get0_trust_objects(cert);
  STACK_OF(ASN1_OBJECT)* rejected = X509_get0_reject_objects(cert);
  const bool rejects = rejected != nullptr && names_server_auth(rejected);
  // A missing or empty list sets no limit. One that names only e-mail protection does, and makes
  // the certificate unfit here.
  const bool trusts_other_uses_only = trusted != nullptr && sk_ASN1_OBJECT_num(trusted) > 0 && !names_server_auth(trusted);
  // Both lists belong to the certificate, so it is freed only after they have been evaluated.
  X509_free(cert);
  return !rejects && !trusts_other_uses_only;
}

// The file's bytes, or the errno of the failed open or read.
tl::expected<std::string, int> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(errno);
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved first because close may overwrite errno. A directory gets this far: it opens for
      // reading, but the read fails with EISDIR.
      const int error = errno;
      ::close(fd);
      return tl::unexpected(error);
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

CustomCaError invalid(const CaSource& source, std::string detail) {
  return CustomCaError(CustomCaError::InvalidCaFile{source.source_env, source.path, std::move(detail)});
}

tl::expected<std::vector<std::vector<std::uint8_t>>, CustomCaError> read_bundle(const CaSource& source) {
  const std::string ca_path = source.path.string();
  auto raw = read_whole_file(source.path);
  if (!raw) {
    return tl::unexpected(CustomCaError(CustomCaError::ReadCaFile{
        source.source_env, source.path, std::make_shared<IoError>(IoError::from_errno(raw.error()))}));
  }
  // Bytes that are not UTF-8, such as those in a comment between the blocks, are replaced instead
  // of making the file unreadable.
  std::string text = common::lossy_utf8(*raw);
  bool trim_der = false;
  if (text.find("TRUSTED CERTIFICATE") != std::string::npos) {
    log()->info("normalizing OpenSSL TRUSTED CERTIFICATE labels in custom CA bundle source_env={} ca_path={}",
                source.source_env, ca_path);
    replace_all(text, "BEGIN TRUSTED CERTIFICATE", "BEGIN CERTIFICATE");
    replace_all(text, "END TRUSTED CERTIFICATE", "END CERTIFICATE");
    // The flag holds for the whole file, so plain certificates beside a trusted one take the same
    // path. They lose nothing, as their first element spans all their bytes.
    trim_der = true;
  }
  std::vector<std::vector<std::uint8_t>> certificates;
  bool crl_seen = false;
  for (auto& item : read_pem_items(text)) {
    if (!item) return tl::unexpected(invalid(source, std::string(kPemParseFailedPrefix) + item.error()));
    if (item->label == "X509 CRL") {
      if (!crl_seen) {
        log()->info("ignoring X509 CRL entries found in custom CA bundle source_env={} ca_path={}", source.source_env,
                    ca_path);
      }
      crl_seen = true;
      continue;
    }
    // Other blocks, such as a private key kept in the same file, are passed over without a
    // message.
    if (item->label != "CERTIFICATE") continue;
    std::vector<std::uint8_t> bytes = std::move(item->bytes);
    if (trim_der) {
      const auto length = first_der_element_length(bytes);
      if (!length) return tl::unexpected(invalid(source, std::string(kTrustedCertificateDerLength)));
      // This has to come before the resize, which cuts off the trust settings the check reads.
      if (!trusted_for_server_auth(bytes)) {
        log()->warn("ignoring TRUSTED CERTIFICATE not trusted for server authentication source_env={} ca_path={}",
                    source.source_env, ca_path);
        continue;
      }
      bytes.resize(*length);
    }
    certificates.push_back(std::move(bytes));
  }
  if (certificates.empty()) return tl::unexpected(invalid(source, std::string(kNoCertificatesFound)));
  log()->info("loaded certificates from custom CA bundle source_env={} ca_path={} certificate_count={}",
              source.source_env, ca_path, certificates.size());
  return certificates;
}

}  // namespace

// The first variable that is set wins outright; the two files are never merged.
std::optional<CaSource> select_ca_source() {
  if (auto source = read_source("PARVI_CA_CERTIFICATE")) return source;
  return read_source("SSL_CERT_FILE");
}

tl::expected<std::vector<std::vector<std::uint8_t>>, CustomCaError> load_ca_bundle(const CaSource& source) {
  auto bundle = read_bundle(source);
  if (!bundle) {
    log()->warn("failed to load custom CA bundle source_env={} ca_path={} error={}", source.source_env,
                source.path.string(), bundle.error().message());
  }
  return bundle;
}

tl::expected<RootStore, CustomCaError> build_root_store(const std::optional<CaSource>& source) {
  // The store starts from a copy of the native list, so the certificates added below do not end up
  // in the shared one.
  RootStore store{shared_native_roots()->anchors};
  if (!source) return store;
  auto bundle = load_ca_bundle(*source);
  if (!bundle) return tl::unexpected(std::move(bundle).error());
  std::size_t index = 0;
  for (const auto& der : *bundle) {
    // Counts from 1 over the certificates read_bundle kept. Skipped entries such as CRLs are not
    // counted, so the number can be lower than the block's position in the file.
    ++index;
    X509Ptr cert = parse_der_certificate(der);
    if (!cert) {
      const std::string error = openssl_error_text("the certificate cannot be read");
      log()->warn(
          "failed to register CA certificate in velora root store source_env={} ca_path={} certificate_index={} "
          "error={}",
          source->source_env, source->path.string(), index, error);
      return tl::unexpected(CustomCaError(CustomCaError::RegisterVeloraCertificate{
          source->source_env, source->path, index, std::make_shared<TextError>("TlsError", error)}));
    }
    store.anchors.push_back(std::move(cert));
  }
  return store;
}

}  // namespace tarvo::http_client
