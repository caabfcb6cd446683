#include "account/trusted_authorities.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <compare>
#include <map>
#include <mutex>
#include <tuple>

namespace tarvo::account {
namespace {

// Where a set of authorities is read from: a PEM file, a folder of them
// named by hash, or both, as libcurl names them.
struct Source {
  std::string file;
  std::string folder;
  auto operator<=>(const Source&) const = default;
};

// What a file or folder was when it was read; all zero for none, or for one
// that could not be looked at.
struct Stamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec changed{};

  bool operator==(const Stamp& other) const {
    return std::tie(device, inode, size, changed.tv_sec, changed.tv_nsec) ==
           std::tie(other.device, other.inode, other.size, other.changed.tv_sec, other.changed.tv_nsec);
  }
};

Stamp stamp_of(const std::string& path) {
  struct stat status {};
  if (path.empty() || ::stat(path.c_str(), &status) != 0) return {};
  return Stamp{.device = status.st_dev, .inode = status.st_ino, .size = status.st_size, .changed = status.st_mtim};
}

struct Loaded {
  Stamp file;
  Stamp folder;
  TrustedAuthorities authorities;
};

TrustedAuthorities another_reference(X509_STORE* authorities) {
  X509_STORE_up_ref(authorities);
  return TrustedAuthorities(authorities);
}

TrustedAuthorities read_authorities(const Source& source) {
  TrustedAuthorities authorities(X509_STORE_new());
  bool ok = authorities != nullptr;
  ok = ok && (source.file.empty() || X509_STORE_load_file(authorities.get(), source.file.c_str()) == 1);
  ok = ok && (source.folder.empty() || X509_STORE_load_path(authorities.get(), source.folder.c_str()) == 1);
  // What the reading left on this thread's error queue must not be taken
  // for a later handshake's reason.
  ERR_clear_error();
  if (!ok) return nullptr;
  // As libcurl sets up its own: an intermediate authority in the set ends a
  // chain as well as a root does, and the set is searched before what the
  // peer sent.
  X509_STORE_set_flags(authorities.get(), X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
  return authorities;
}

// The shared authorities of `source`, read again when its file or folder
// changed since they were read.
TrustedAuthorities authorities_of(const Source& source) {
  static std::mutex guard;
  static std::map<Source, Loaded> loaded;
  const Stamp file = stamp_of(source.file);
  const Stamp folder = stamp_of(source.folder);
  const std::lock_guard hold(guard);
  auto found = loaded.find(source);
  if (found != loaded.end() && found->second.file == file && found->second.folder == folder) {
    return another_reference(found->second.authorities.get());
  }
  TrustedAuthorities fresh = read_authorities(source);
  if (!fresh) return nullptr;
  // Contexts made from the earlier set keep their own references to it.
  Loaded& entry = loaded[source];
  entry = Loaded{.file = file, .folder = folder, .authorities = std::move(fresh)};
  return another_reference(entry.authorities.get());
}

CURLcode on_tls_context(CURL* /*handle*/, void* context, void* authorities) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), static_cast<X509_STORE*>(authorities));
  return CURLE_OK;
}

}  // namespace

void TrustedAuthoritiesRelease::operator()(X509_STORE* store) const { X509_STORE_free(store); }

bool trust_shared_authorities(CURL* handle, const std::optional<std::string>& ca_file, TrustedAuthorities& trust) {
  Source source;
  if (ca_file) {
    source.file = *ca_file;
  } else {
    const char* file = nullptr;
    const char* folder = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CAINFO, &file) == CURLE_OK && file != nullptr) source.file = file;
    if (curl_easy_getinfo(handle, CURLINFO_CAPATH, &folder) == CURLE_OK && folder != nullptr) source.folder = folder;
  }
  if (source.file.empty() && source.folder.empty()) return false;
  TrustedAuthorities shared = authorities_of(source);
  if (!shared) return false;
  // The hook first: a libcurl built on another TLS library refuses it, and
  // keeps reading the authorities it was given.
  if (curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &on_tls_context) != CURLE_OK) return false;
  const bool handed_over = curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, shared.get()) == CURLE_OK &&
                           curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr) == CURLE_OK &&
                           curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr) == CURLE_OK;
  if (!handed_over) {
    (void)curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, nullptr);
    (void)curl_easy_setopt(handle, CURLOPT_CAINFO, source.file.empty() ? nullptr : source.file.c_str());
    (void)curl_easy_setopt(handle, CURLOPT_CAPATH, source.folder.empty() ? nullptr : source.folder.c_str());
    return false;
  }
  trust = std::move(shared);
  return true;
}

}  // namespace tarvo::account
