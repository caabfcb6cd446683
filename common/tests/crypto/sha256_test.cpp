#include "common/crypto/sha256.hpp"

#include "common/text/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::common {
namespace {

struct Case {
  std::string message;
  std::string digest;
};

// FIPS 180-2 examples and the digest of nothing.
const std::vector<Case>& published_cases() {
  static const std::vector<Case> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  return cases;
}

TEST(Sha256, PublishedVectors) {
  for (const Case& c : published_cases()) {
    SCOPED_TRACE(c.message.substr(0, 60));
    EXPECT_EQ(sha256_hex(c.message), c.digest);
  }
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  for (const Case& c : published_cases()) {
    SCOPED_TRACE(c.message.substr(0, 60));
    // Cut the message at uneven places, including empty pieces.
    Sha256 hasher;
    size_t offset = 0;
    for (size_t piece = 0; offset < c.message.size(); piece = piece * 3 + 1) {
      const size_t size = std::min(piece, c.message.size() - offset);
      hasher.update(std::string_view(c.message).substr(offset, size));
      offset += size;
    }
    EXPECT_EQ(hasher.finish(), sha256(c.message));
  }
}

TEST(Sha256, FinishStartsAfresh) {
  Sha256 hasher;
  hasher.update("ab");
  (void)hasher.finish();
  hasher.update("abc");
  EXPECT_EQ(hasher.finish(), sha256("abc"));
}

TEST(Sha256, EmptyBodyDigestInBase64) {
  // The content digest of a request without a body.
  EXPECT_EQ(base64_encode(sha256("")), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
}

}  // namespace
}  // namespace tarvo::common
