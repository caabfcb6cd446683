#include "common/crypto/pbkdf2.hpp"

#include "common/text/hex.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

namespace tarvo::common {
namespace {

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

struct Case {
  std::string password;
  std::string salt;
  uint32_t rounds;
  std::string derived;
};

// RFC 7914's PBKDF2-HMAC-SHA-256 vectors: two blocks of output, one and
// eighty thousand rounds.
TEST(Pbkdf2HmacSha256, PublishedVectors) {
  const std::vector<Case> cases = {
      {"passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {"Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
       "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    const auto derived = pbkdf2_hmac_sha256(c.password, bytes_of(c.salt), c.rounds, c.derived.size() / 2);
    EXPECT_EQ(hex_encode(derived), c.derived);
  }
}

// The same bytes as OpenSSL's own PBKDF2 where the keyed pads could go
// wrong: passwords shorter than, equal to and longer than SHA-256's block
// (a longer key is hashed first), an empty salt and password, and lengths
// that end inside a block.
TEST(Pbkdf2HmacSha256, MatchesOpenSslAcrossKeyAndOutputLengths) {
  const std::string long_salt(100, 's');
  for (const std::size_t password_size : {0, 1, 63, 64, 65, 200}) {
    for (const std::string& salt : {std::string(), std::string("salt"), long_salt}) {
      for (const std::size_t length : {1, 31, 32, 33, 80}) {
        const std::string password(password_size, 'p');
        SCOPED_TRACE(std::to_string(password_size) + " " + std::to_string(salt.size()) + " " + std::to_string(length));
        std::vector<uint8_t> expected(length);
        ASSERT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                                    reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                                    3, EVP_sha256(), static_cast<int>(length), expected.data()),
                  1);
        EXPECT_EQ(pbkdf2_hmac_sha256(password, bytes_of(salt), 3, length), expected);
      }
    }
  }
}

}  // namespace
}  // namespace tarvo::common
