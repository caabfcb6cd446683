#include "platform/secret_box/secret_box.hpp"

#include "platform/credentials/credentials.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <mutex>

namespace tarvo::platform {
namespace {

constexpr unsigned char kFormat = 1;
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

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

}  // namespace

SecretBoxPreparation::SecretBoxPreparation()
    : preparing_([] { EVP_CIPHER_free(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr)); }) {}

tl::expected<std::string, std::string> seal_secret(std::string_view plain) {
  auto key = secret_key(true);
  if (!key) return tl::unexpected(key.error());
  std::string sealed(1 + kNonceBytes + plain.size() + kTagBytes, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  out[0] = kFormat;
  if (RAND_bytes(out + 1, kNonceBytes) != 1) return tl::unexpected(std::string("no random bytes for the nonce"));
  CipherContext cipher;
  int written = 0;
  const bool ok =
      cipher.ctx && EVP_EncryptInit_ex(cipher.ctx.get(), EVP_aes_256_gcm(), nullptr,
                                       reinterpret_cast<const unsigned char*>(key->data()), out + 1) == 1 &&
      EVP_EncryptUpdate(cipher.ctx.get(), out + 1 + kNonceBytes, &written,
                        reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(cipher.ctx.get(), out + 1 + kNonceBytes + written, &written) == 1 &&
      EVP_CIPHER_CTX_ctrl(cipher.ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes,
                          out + 1 + kNonceBytes + plain.size()) == 1;
  OPENSSL_cleanse(key->data(), key->size());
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
  CipherContext cipher;
  int written = 0;
  const bool ok =
      cipher.ctx && EVP_DecryptInit_ex(cipher.ctx.get(), EVP_aes_256_gcm(), nullptr,
                                       reinterpret_cast<const unsigned char*>(key->data()), in + 1) == 1 &&
      EVP_DecryptUpdate(cipher.ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &written,
                        in + 1 + kNonceBytes, static_cast<int>(length)) == 1 &&
      EVP_CIPHER_CTX_ctrl(cipher.ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(cipher.ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + written, &written) == 1;
  OPENSSL_cleanse(key->data(), key->size());
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return tl::unexpected(std::string("the secret does not open with this machine's key"));
  }
  return plain;
}

}  // namespace tarvo::platform
