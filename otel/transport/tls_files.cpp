#include "otel/transport/tls_files.hpp"

#include "common/os_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace tarvo::otel {

using http_client::IoError;
using http_client::IoErrorKind;

tl::expected<TlsFile, IoError> read_otlp_tls_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const int opened = errno;
  if (!in) {
    IoError read = IoError::from_errno(opened);
    return tl::unexpected(
        IoError::custom(read.kind(), fmt::format("failed to read {}: {}", path.string(), common::os_error_text(opened))));
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    return tl::unexpected(IoError::custom(IoErrorKind::Other, fmt::format("failed to read {}: {}", path.string(),
                                                                          common::os_error_text(EIO))));
  }
  return TlsFile{std::move(text).str(), path};
}

tl::expected<std::optional<TlsIdentityFiles>, IoError> read_identity_files(const OtelTlsConfig& tls) {
  if (!tls.client_certificate && !tls.client_private_key) return std::nullopt;
  if (!tls.client_certificate || !tls.client_private_key) {
    return tl::unexpected(IoError::custom(IoErrorKind::InvalidData, std::string(kIncompleteIdentity)));
  }
  auto certificate = read_otlp_tls_file(*tls.client_certificate);
  if (!certificate) return tl::unexpected(std::move(certificate).error());
  auto key = read_otlp_tls_file(*tls.client_private_key);
  if (!key) return tl::unexpected(std::move(key).error());
  return TlsIdentityFiles{std::move(*certificate), std::move(*key)};
}

std::string identity_pem(const TlsIdentityFiles& files) {
  std::string pem = files.certificate.bytes;
  if (!pem.empty() && pem.back() != '\n') pem.push_back('\n');
  return pem + files.key.bytes;
}

}  // namespace tarvo::otel
