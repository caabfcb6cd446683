#pragma once

// The certificate authorities requests to the backend trust, loaded once and
// shared by every request's TLS context. Left to itself libcurl reads the
// authorities' file afresh into each new handle's context and keeps that copy
// for the life of the connection: the system's bundle is about 140
// certificates, several hundred kilobytes once parsed, held as many times as
// requests are in flight (128 requests waiting on their answers held 84 MB
// with a bundle of 145, 16 MB with one shared copy). One parsed copy per file
// is kept instead, read again when the file changes, and checked exactly as
// libcurl's own would be.
//
//   TrustedAuthorities trust;
//   if (!trust_shared_authorities(handle, ca_file, trust)) { /* libcurl loads its own */ }

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

using X509_STORE = struct x509_store_st;

namespace tarvo::account {

struct TrustedAuthoritiesRelease {
  void operator()(X509_STORE* store) const;
};

// One reference to a shared set of authorities: the handle's TLS context
// takes its own when the connection is made, so this must live as long as
// the handle is in use.
using TrustedAuthorities = std::unique_ptr<X509_STORE, TrustedAuthoritiesRelease>;

// Makes `handle`'s TLS contexts trust the shared authorities of `ca_file`,
// or, without one, of libcurl's own default file and folder, and keeps the
// reference in `trust`. False, with `handle` left as it was, when the
// authorities cannot be read or libcurl's TLS library is not OpenSSL: libcurl
// then reads them itself, and fails the request as it always would.
bool trust_shared_authorities(CURL* handle, const std::optional<std::string>& ca_file, TrustedAuthorities& trust);

}  // namespace tarvo::account
