#pragma once

// The PEM files an exporter's TLS settings name, read whole when the
// exporter is built, and the client identity made of a certificate file and
// a key file.

#include "http-client/errors/io_error.hpp"
#include "otel/settings.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::otel {

inline constexpr std::string_view kIncompleteIdentity =
    "client_certificate and client_private_key must both be provided for mTLS";

struct TlsFile {
  std::string bytes;
  std::filesystem::path path;
};

// "failed to read PATH: <system text>", with the read's kind.
tl::expected<TlsFile, http_client::IoError> read_otlp_tls_file(const std::filesystem::path& path);

struct TlsIdentityFiles {
  TlsFile certificate;
  TlsFile key;
};

// None when neither file is named; the pair check, then both files read.
tl::expected<std::optional<TlsIdentityFiles>, http_client::IoError> read_identity_files(const OtelTlsConfig& tls);

// The certificate text followed by the key text. A certificate file without
// a final line break gets one, so that its last line and the key's first
// line stay apart and the PEM text stays readable.
std::string identity_pem(const TlsIdentityFiles& files);

}  // namespace tarvo::otel
