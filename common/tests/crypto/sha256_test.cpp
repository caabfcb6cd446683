#include "common/crypto/sha256.hpp"

#include "common/crypto/sha256_rounds.hpp"
#include "common/text/base64.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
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

// The processor's rounds against OpenSSL's digest: every length around the
// block and padding edges (55, 56, 63, 64 bytes and their multiples), and a
// few megabytes fed in random pieces.
TEST(Sha256, ProcessorRoundsAgreeWithOpenSsl) {
  if (!sha256_rounds::available()) GTEST_SKIP() << "this processor has no SHA extensions";
  std::mt19937 random(20261220);
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  const auto reference = [](std::string_view text) {
    Sha256Digest digest{};
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr), 1);
    return digest;
  };
  for (size_t length = 0; length <= 300; ++length) {
    SCOPED_TRACE(length);
    const std::string_view message = std::string_view(bytes).substr(7, length);
    ASSERT_EQ(sha256(message), reference(message));
  }
  Sha256 hasher;
  for (size_t offset = 0; offset < bytes.size();) {
    const size_t piece = std::min<size_t>(random() % 200'000, bytes.size() - offset);
    hasher.update(std::string_view(bytes).substr(offset, piece));
    offset += piece;
  }
  EXPECT_EQ(hasher.finish(), reference(bytes));
}

// Empty pieces without bytes behind them (a null pointer) change nothing,
// between pieces and alone.
TEST(Sha256, PiecesWithoutBytesChangeNothing) {
  Sha256 hasher;
  hasher.update(std::string_view{});
  hasher.update("ab");
  hasher.update(std::span<const uint8_t>{});
  hasher.update("c");
  EXPECT_EQ(hasher.finish(), sha256("abc"));
  EXPECT_EQ(sha256(std::string_view{}), sha256(std::string("")));
}

TEST(Sha256, EmptyBodyDigestInBase64) {
  // The content digest of a request without a body.
  EXPECT_EQ(base64_encode(sha256("")), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
}

}  // namespace
}  // namespace tarvo::common
