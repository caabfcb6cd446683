#pragma once

// The system's root certificates: the bundle Debian keeps current
// (/etc/ssl/certs/ca-certificates.crt), or the files and folders named by
// SSL_CERT_FILE and SSL_CERT_DIR when either is set. Read anew on each call,
// except that calls overlapping a running read share its result.

#include "http-client/tls/x509_handles.hpp"

#include <memory>
#include <string>
#include <vector>

namespace tarvo::http_client {

inline constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";

struct NativeCertificates {
  std::vector<X509Ptr> certificates;
  std::vector<std::string> errors;
};

// What the trust-store reader finds. From the system bundle only the
// certificates valid now and usable for server authentication are kept; the
// files named by the variables are taken whole. SSL_CERT_DIR is a
// ":"-separated list of folders.
NativeCertificates read_native_certificates();

// The native roots as a store; problems are logged and skipped.
RootStore load_native_roots();

// load_native_roots(), shared between callers that overlap (none of the two
// variables set), else read directly.
std::shared_ptr<const RootStore> shared_native_roots();

}  // namespace tarvo::http_client
