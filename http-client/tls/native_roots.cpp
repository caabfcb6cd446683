/*
 * Turns PEM files into a RootStore, with the environment deciding which files are read. Each
 * reader appends to one NativeCertificates, so a broken item adds an error while the rest still
 * loads, and load_native_roots then logs the error count and keeps the certificates. When neither
 * variable is set, shared_native_roots lets overlapping callers wait for one load, found through a
 * mutex-guarded weak slot and run under a once-flag.
 */
#include "http-client/tls/native_roots.hpp"

#include "common/logging/logging.hpp"
#include "http-client/tls/pem_reader.hpp"

#include <openssl/x509v3.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>

namespace tarvo::http_client {
namespace {

bool valid_now(X509* cert) {
  // X509_cmp_current_time returns 0 for a time it cannot read, so a certificate with a malformed
  // date counts as not valid.
  return X509_cmp_current_time(X509_get0_notBefore(cert)) < 0 && X509_cmp_current_time(X509_get0_notAfter(cert)) > 0;
}

// Unrestricted, or naming server authentication among its extended uses.
bool usable_for_server_auth(X509* cert) {
  const std::uint32_t uses = X509_get_extended_key_usage(cert);
  // OpenSSL reports UINT32_MAX when the extended key usage extension is absent, which is how an
  // unrestricted certificate shows here.
  return uses == UINT32_MAX || (uses & (XKU_SSL_SERVER | XKU_ANYEKU)) != 0;
}

void read_pem_file(const std::filesystem::path& path, bool filter, NativeCertificates& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    out.errors.push_back("failed to open " + path.string());
    return;
  }
  std::stringstream text;
  text << in.rdbuf();
  for (auto& item : read_pem_items(text.str())) {
    if (!item) {
      out.errors.push_back(path.string() + ": " + item.error());
      continue;
    }
    if (item->label != "CERTIFICATE") continue;
    X509Ptr cert = parse_der_certificate(item->bytes);
    if (!cert) {
      out.errors.push_back(path.string() + ": unreadable certificate");
      continue;
    }
    if (filter && (!valid_now(cert.get()) || !usable_for_server_auth(cert.get()))) continue;
    out.certificates.push_back(std::move(cert));
  }
}

void read_pem_folder(const std::filesystem::path& folder, NativeCertificates& out) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) {
    out.errors.push_back("failed to open " + folder.string());
    return;
  }
  for (const auto& entry : it) {
    // Subfolders are not entered. is_regular_file follows symbolic links, so a certificate and a
    // link to it in the same folder are both read and give two entries.
    if (entry.is_regular_file(error)) read_pem_file(entry.path(), false, out);
  }
}

struct NativeRootLoad {
  std::once_flag once;
  std::shared_ptr<const RootStore> store;
  std::atomic<bool> done{false};  // store is set; read without the once-flag
};

}  // namespace

X509Ptr parse_der_certificate(std::span<const std::uint8_t> der) {
  const unsigned char* at = der.data();
  X509* cert = d2i_X509(nullptr, &at, static_cast<long>(der.size()));
  if (cert == nullptr) return nullptr;
  // d2i_X509 moves `at` past what it parsed, so bytes left over mean the input is more than one
  // certificate and it is refused. No handle owns `cert` yet, hence the explicit free.
  if (at != der.data() + der.size()) {
    X509_free(cert);
    return nullptr;
  }
  return X509Ptr(cert, X509Free{});
}

NativeCertificates read_native_certificates() {
  NativeCertificates out;
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dirs = std::getenv("SSL_CERT_DIR");
  // A variable that is set but empty still counts as set, so the system bundle is not read then.
  if (file == nullptr && dirs == nullptr) {
    read_pem_file(kSystemCaBundle, true, out);
    return out;
  }
  if (file != nullptr && *file != '\0') read_pem_file(file, false, out);
  if (dirs != nullptr) {
    std::string_view list = dirs;
    while (!list.empty()) {
      // "/a::/b" yields "/a", an empty piece that is skipped, and "/b"; without a further colon,
      // substr takes the rest.
      const std::size_t colon = list.find(':');
      const std::string_view folder = list.substr(0, colon);
      if (!folder.empty()) read_pem_folder(std::string(folder), out);
      if (colon == std::string_view::npos) break;
      list.remove_prefix(colon + 1);
    }
  }
  return out;
}

RootStore load_native_roots() {
  NativeCertificates read = read_native_certificates();
  if (!read.errors.empty()) {
    common::logger("tarvo::http_client")
        ->warn("encountered errors while loading native root certificates native_root_error_count={}",
               read.errors.size());
  }
  return RootStore{std::move(read.certificates)};
}

std::shared_ptr<const RootStore> shared_native_roots() {
  if (std::getenv("SSL_CERT_FILE") != nullptr || std::getenv("SSL_CERT_DIR") != nullptr) {
    return std::make_shared<const RootStore>(load_native_roots());
  }
  // The slot only points at a load while someone still holds it, so a load
  // that has finished is not kept: the next caller reads the system again.
  static std::mutex slot_mutex;
  static std::weak_ptr<NativeRootLoad> slot;
  std::shared_ptr<NativeRootLoad> load;
  {
    std::lock_guard lock(slot_mutex);
    load = slot.lock();
    // The slot can still lock a finished load while a slower caller holds it, so `done` is tested
    // too.
    if (!load || load->done.load()) {
      load = std::make_shared<NativeRootLoad>();
      slot = load;
    }
  }
  // Runs outside slot_mutex, so callers pass the slot quickly and wait here for the shared load.
  // If the load throws, the flag stays unset and a waiting caller tries again.
  std::call_once(load->once, [&] {
    load->store = std::make_shared<const RootStore>(load_native_roots());
    load->done.store(true);
  });
  return load->store;
}

}  // namespace tarvo::http_client
