#include "platform/secret_box/secret_box.hpp"

#include "common/crypto/aes256_gcm.hpp"
#include "platform/credentials/credentials.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace tarvo::platform {
namespace {

constexpr unsigned char kFormat = 1;
constexpr std::size_t kKeyBytes = common::aes256_gcm::kKeyBytes;
constexpr std::size_t kNonceBytes = common::aes256_gcm::kNonceBytes;
constexpr std::size_t kTagBytes = common::aes256_gcm::kTagBytes;

struct CipherContext {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx{EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free};
};

std::string store_failure(std::string_view what, const CredentialError& error) {
  return std::string(what) + ": " + (error.detail.empty() ? "credential store failed" : error.detail) + " (code " +
         std::to_string(error.code) + ")";
}

// The key, made and saved when the store holds none. Two processes that
// make one at once would each seal under their own; the setup lock keeps
// the one writer of sealed files to one at a time.
tl::expected<std::string, std::string> secret_key(bool create) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  auto store = credential_store();
  auto key = store->read(kSecretBoxKeyTarget);
  if (key) {
    if (key->size() != kKeyBytes) return tl::unexpected(std::string("the secret box key has the wrong length"));
    return std::move(*key);
  }
  if (key.error().kind != CredentialErrorKind::NotFound || !create) {
    return tl::unexpected(store_failure("read the secret box key", key.error()));
  }
  std::string fresh(kKeyBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.data()), static_cast<int>(fresh.size())) != 1) {
    return tl::unexpected(std::string("no random bytes for the secret box key"));
  }
  if (auto saved = store->write(kSecretBoxKeyTarget, "tarvo-shell", fresh); !saved) {
    return tl::unexpected(store_failure("save the secret box key", saved.error()));
  }
  return fresh;
}

// OpenSSL's AES-256-GCM where the processor has no AES instructions.
bool openssl_seal(const unsigned char* key, const unsigned char* nonce, std::string_view plain, unsigned char* cipher,
                  unsigned char* tag) {
  CipherContext context;
  int written = 0;
  return context.ctx && EVP_EncryptInit_ex(context.ctx.get(), EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
         EVP_EncryptUpdate(context.ctx.get(), cipher, &written, reinterpret_cast<const unsigned char*>(plain.data()),
                           static_cast<int>(plain.size())) == 1 &&
         EVP_EncryptFinal_ex(context.ctx.get(), cipher + written, &written) == 1 &&
         EVP_CIPHER_CTX_ctrl(context.ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) == 1;
}

bool openssl_open(const unsigned char* key, const unsigned char* nonce, const unsigned char* cipher,
                  std::size_t length, std::string& tag, unsigned char* plain) {
  CipherContext context;
  int written = 0;
  return context.ctx && EVP_DecryptInit_ex(context.ctx.get(), EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
         EVP_DecryptUpdate(context.ctx.get(), plain, &written, cipher, static_cast<int>(length)) == 1 &&
         EVP_CIPHER_CTX_ctrl(context.ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
         EVP_DecryptFinal_ex(context.ctx.get(), plain + written, &written) == 1;
}

}  // namespace

// With the processor's AES instructions a secret opens without OpenSSL,
// so there is nothing to prepare.
SecretBoxPreparation::SecretBoxPreparation() {
  if (common::aes256_gcm::available()) return;
  preparing_ = std::jthread([] { EVP_CIPHER_free(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr)); });
}

tl::expected<std::string, std::string> seal_secret(std::string_view plain) {
  auto key = secret_key(true);
  if (!key) return tl::unexpected(key.error());
  std::string sealed(1 + kNonceBytes + plain.size() + kTagBytes, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  out[0] = kFormat;
  if (RAND_bytes(out + 1, kNonceBytes) != 1) return tl::unexpected(std::string("no random bytes for the nonce"));
  const auto* key_bytes = reinterpret_cast<const unsigned char*>(key->data());
  unsigned char* cipher = out + 1 + kNonceBytes;
  unsigned char* tag = cipher + plain.size();
  bool ok = true;
  if (common::aes256_gcm::available()) {
    common::aes256_gcm::seal(key_bytes, out + 1, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                             cipher, tag);
  } else {
    ok = openssl_seal(key_bytes, out + 1, plain, cipher, tag);
  }
  explicit_bzero(key->data(), key->size());
  if (!ok) return tl::unexpected(std::string("AES-256-GCM sealing failed"));
  return sealed;
}

tl::expected<std::string, std::string> open_secret(std::string_view sealed) {
  if (sealed.size() < 1 + kNonceBytes + kTagBytes || static_cast<unsigned char>(sealed[0]) != kFormat) {
    return tl::unexpected(std::string("the sealed secret is malformed"));
  }
  auto key = secret_key(false);
  if (!key) return tl::unexpected(key.error());
  const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
  const std::size_t length = sealed.size() - 1 - kNonceBytes - kTagBytes;
  std::string plain(length, '\0');
  std::string tag(sealed.substr(1 + kNonceBytes + length));
  const auto* key_bytes = reinterpret_cast<const unsigned char*>(key->data());
  auto* plain_bytes = reinterpret_cast<unsigned char*>(plain.data());
  const bool ok = common::aes256_gcm::available()
                      ? common::aes256_gcm::open(key_bytes, in + 1, in + 1 + kNonceBytes, length,
                                                 reinterpret_cast<const unsigned char*>(tag.data()), plain_bytes)
                      : openssl_open(key_bytes, in + 1, in + 1 + kNonceBytes, length, tag, plain_bytes);
  explicit_bzero(key->data(), key->size());
  if (!ok) {
    explicit_bzero(plain.data(), plain.size());
    return tl::unexpected(std::string("the secret does not open with this machine's key"));
  }
  return plain;
}

}  // namespace tarvo::platform
