#pragma once

// Certificates for the loopback stand-ins, made at run time: a certificate
// authority that exists only for this test process and a server certificate
// it signs, both on P-256 keys (what every TLS 1.3 client accepts).

#include <tl/expected.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::testing {

struct TestTlsFiles {
  std::filesystem::path ca_file;    // PEM certificate of the authority
  std::filesystem::path cert_file;  // PEM server certificate
  std::filesystem::path key_file;   // PEM private key of the server (PKCS#8)
  std::filesystem::path client_cert_file;  // PEM client certificate the authority signed
  std::filesystem::path client_key_file;   // its PEM private key
};

// Writes the five files into `folder` (which must exist and be private).
// The server certificate names each of `dns_names` in its subject
// alternative names, the first also as its common name; it is valid from a
// day ago for thirty days. The client certificate is for client
// authentication only.
tl::expected<TestTlsFiles, std::string> make_test_tls(
    const std::filesystem::path& folder, const std::vector<std::string>& dns_names);

}  // namespace tarvo::testing
