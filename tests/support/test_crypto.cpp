/*
 * Encodes and decodes Base64 by hand and wraps OpenSSL for SHA-256 and Ed25519. Keys travel
 * between the functions as raw 32-byte strings; signing and verifying each rebuild an OpenSSL key
 * from them, which the unique_ptr deleters free on return. Failed key making or signing ends the
 * process through die, while malformed input gives nullopt from base64_decode and false from
 * ed25519_verify.
 */
#include "tests/support/test_crypto.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace tarvo::testing {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Test fixtures cannot go on without a working OpenSSL; stop loudly.
[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "test crypto: %s\n", what);
  std::abort();
}

// Gives 0 to 63, or -1 outside the alphabet. "=" counts as outside, which is how base64_decode
// refuses padding in a wrong place.
int sextet(char c) {
  const auto at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Each started group of three bytes takes four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts keep bytes from 0x80 up from sign-extending over their neighbours. "Man" is
    // 0x4d616e, cut into 19, 22, 5 and 46, so "TWFu".
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // The 8 bits left fill two characters, the second ending in four zero bits: "M" gives "TQ==".
  if (rest == 1) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    // 16 bits fill three characters, the last ending in two zero bits: "Ma" gives "TWE=".
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Empty text passes and decodes to an empty string, not to nullopt.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // A third "=" counts only when the fourth is one too: "TQ=A" has pad 0 and then fails in
    // sextet.
    const int pad = (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=');
    // Without this, the breaks below would silently drop whatever follows a padded group.
    if (pad > 0 && !last) return std::nullopt;
    // Padded places stay zero and add no bits to n.
    std::array<int, 4> v{};
    for (int k = 0; k < 4 - pad; ++k) {
      v[k] = sextet(text[i + k]);
      if (v[k] < 0) return std::nullopt;
    }
    const unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>((n >> 16) & 0xff);
    // "TQ==" gives n = 0x4d0000 and passes; "TR==" gives 0x4d1000 and is refused, so one byte
    // string has one accepted spelling.
    if (pad == 2) {
      if ((n & 0xffff) != 0) return std::nullopt;  // bits that padding must leave zero
      break;
    }
    out += static_cast<char>((n >> 8) & 0xff);
    if (pad == 1) {
      if ((n & 0xff) != 0) return std::nullopt;
      break;
    }
    out += static_cast<char>(n & 0xff);
  }
  return out;
}

std::string sha256(std::string_view bytes) {
  std::string digest(SHA256_DIGEST_LENGTH, '\0');
  SHA256(bytes_of(bytes), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()));
  return digest;
}

TestEd25519Key make_ed25519_key() {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) die("cannot make an Ed25519 key");
  TestEd25519Key out{std::string(32, '\0'), std::string(32, '\0')};
  // Both sizes go in as the room available and come back as the bytes written, hence the check
  // after the calls.
  std::size_t seed_size = 32;
  std::size_t public_size = 32;
  if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(out.seed.data()),
                                   &seed_size) != 1 ||
      EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.public_key.data()),
                                  &public_size) != 1 ||
      seed_size != 32 || public_size != 32) {
    die("cannot read an Ed25519 key");
  }
  return out;
}

std::string ed25519_sign(const TestEd25519Key& key, std::string_view message) {
  // A seed of the wrong length yields a null key, which ends in die below.
  Pkey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes_of(key.seed),
                                         key.seed.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  std::string signature(64, '\0');
  std::size_t size = signature.size();
  // The null checks come first so that no call gets a null key or context. The digest stays null
  // because Ed25519 does its own hashing, and the message is signed in one call, without update
  // steps.
  if (!pkey || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     bytes_of(message), message.size()) != 1 ||
      size != 64) {
    die("cannot sign with Ed25519");
  }
  return signature;
}

bool ed25519_verify(std::string_view public_key, std::string_view message,
                    std::string_view signature) {
  if (public_key.size() != 32 || signature.size() != 64) return false;
  Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_of(public_key),
                                        public_key.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  // OpenSSL may answer a failed check with 0 or a negative number, so only exactly 1 counts as
  // verified.
  return pkey && ctx &&
         EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), bytes_of(signature), signature.size(), bytes_of(message),
                          message.size()) == 1;
}

}  // namespace tarvo::testing
