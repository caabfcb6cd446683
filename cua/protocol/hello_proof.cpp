/*
 * Turns the key's text into bytes, computes the keyed digest that proves possession of the key,
 * and compares two such proofs. Both ends must build the message byte for byte alike, so a change
 * to its layout has to reach both at once.
 */
#include "cua/protocol/hello_proof.hpp"

#include "common/text/hex.hpp"

#include <openssl/crypto.h>

namespace tarvo::cua {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

tl::expected<common::Blake3Key, std::string> decode_ipc_key(std::string_view text) {
  if (text.size() != kIpcKeyHexLength) return tl::unexpected(std::string(kIpcKeyLengthError));
  common::Blake3Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int high = hex_digit(text[2 * i]);
    const int low = hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return tl::unexpected(std::string(kIpcKeyDigitError));
    // The first digit of a pair is the high half: "3f" gives 3 * 16 + 15 = 63.
    key[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return key;
}

std::string hello_proof(const common::Blake3Key& key, std::uint32_t pid, std::string_view nonce) {
  std::string message(kProofContextLabel);
  // The NUL keeps the fields apart: without it, pid 1 with nonce "23" and pid 12 with nonce "3"
  // would hash the same bytes.
  message.push_back('\0');
  message += std::to_string(pid);
  message.push_back('\0');
  message += nonce;
  const auto digest = common::blake3_keyed(key, message);
  return common::hex_encode(digest);
}

bool proofs_equal(std::string_view expected, std::string_view given) {
  if (expected.size() != given.size()) return false;
  return CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

}  // namespace tarvo::cua
