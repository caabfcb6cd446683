#pragma once

// Why an operator's bundle of extra certificate authorities could not be
// used, with the texts an operator sees; four of them end with the hint that
// says how to point the variable at a usable file.

#include "http-client/errors/error_object.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace tarvo::http_client {

inline constexpr std::string_view kCaOverrideHint =
    "If you set PARVI_CA_CERTIFICATE or SSL_CERT_FILE, ensure it points to a PEM file containing one or "
    "more CERTIFICATE blocks, or unset it to use system roots.";

class CustomCaError final : public ErrorObject {
 public:
  using Source = std::shared_ptr<const ErrorObject>;
  struct ReadCaFile {
    std::string source_env;
    std::filesystem::path path;
    Source source;  // the file-system error
  };
  struct InvalidCaFile {
    std::string source_env;
    std::filesystem::path path;
    std::string detail;
  };
  struct RegisterCertificate {
    std::string source_env;
    std::filesystem::path path;
    std::size_t certificate_index;
    Source source;  // the transport's refusal
  };
  struct BuildClientWithCustomCa {
    std::string source_env;
    std::filesystem::path path;
    Source source;
  };
  struct BuildClientWithSystemRoots {
    Source source;
  };
  struct RegisterVeloraCertificate {
    std::string source_env;
    std::filesystem::path path;
    std::size_t certificate_index;
    Source source;  // the TLS library's refusal
  };
  using Variant = std::variant<ReadCaFile, InvalidCaFile, RegisterCertificate, BuildClientWithCustomCa,
                               BuildClientWithSystemRoots, RegisterVeloraCertificate>;

  explicit CustomCaError(Variant variant) : variant_(std::move(variant)) {}

  const Variant& variant() const { return variant_; }

  std::string message() const override;
  std::string debug() const override;
  const ErrorObject* cause() const override;

 private:
  Variant variant_;
};

// The `detail` texts of InvalidCaFile.
inline constexpr std::string_view kNoCertificatesFound = "no certificates found in PEM file";
inline constexpr std::string_view kPemParseFailedPrefix = "failed to parse PEM file: ";
inline constexpr std::string_view kTrustedCertificateDerLength =
    "failed to extract certificate data from TRUSTED CERTIFICATE: invalid DER length";

}  // namespace tarvo::http_client
