#pragma once

// The operator's bundle of extra certificate authorities, named by
// PARVI_CA_CERTIFICATE or else SSL_CERT_FILE: found, read, cleaned of the
// trusted-certificate form OpenSSL writes, and joined to the system roots.
// Everything is read anew on each call.

#include "http-client/errors/custom_ca_error.hpp"
#include "http-client/tls/x509_handles.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::http_client {

struct CaSource {
  std::filesystem::path path;  // exactly as the variable holds it
  std::string source_env;      // "PARVI_CA_CERTIFICATE" or "SSL_CERT_FILE"
};

// The first of the two variables that is set, valid UTF-8 and not empty.
std::optional<CaSource> select_ca_source();

// The bundle's certificates (DER), at least one, in file order.
tl::expected<std::vector<std::vector<std::uint8_t>>, CustomCaError> load_ca_bundle(const CaSource& source);

// The system roots, then the bundle's certificates when a source is given.
tl::expected<RootStore, CustomCaError> build_root_store(const std::optional<CaSource>& source);

}  // namespace tarvo::http_client
