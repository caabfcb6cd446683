/*
 * Checks the aes256_gcm seal and open functions against published vectors, against OpenSSL and
 * against altered input. Both sealing helpers return the same pair of cipher text and tag, so
 * results can be compared directly or passed on to open. Keys, nonces and tags travel as bare
 * pointers, so the buffers passed in must hold 32, 12 and 16 bytes. The tests share a fixture that
 * skips them on a processor without the needed instructions.
 */
#include "common/crypto/aes256_gcm.hpp"

#include "common/text/hex.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

namespace tarvo::common {
namespace {

using Bytes = std::vector<uint8_t>;

// Reads two digits at a time, so "0a0b" gives the bytes 10 and 11. The bound i + 1 < size leaves
// out an odd last digit, and std::stoi throws when a pair does not start with a hex digit.
Bytes from_hex(std::string_view text) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

std::string to_hex(const Bytes& bytes) { return hex_encode(std::span<const uint8_t>(bytes.data(), bytes.size())); }

struct Sealed {
  Bytes cipher;
  Bytes tag;
};

// OpenSSL's AES-256-GCM, the reference.
Sealed openssl_seal(const Bytes& key, const Bytes& nonce, const Bytes& plain) {
  // GCM encrypts without padding, so the cipher text is exactly as long as the plain text and the
  // tag needs a buffer of its own.
  Sealed out{Bytes(plain.size()), Bytes(aes256_gcm::kTagBytes)};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int written = 0;
  // No nonce length is set, so OpenSSL reads its GCM default of 12 bytes from the pointer.
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()), 1);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.cipher.data(), &written, plain.data(), static_cast<int>(plain.size())), 1);
  // Final adds no bytes in GCM, but it completes the tag, so it has to run before the tag is
  // fetched.
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.cipher.data() + written, &written), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.tag.data()), 1);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

Sealed seal(const Bytes& key, const Bytes& nonce, const Bytes& plain) {
  Sealed out{Bytes(plain.size()), Bytes(aes256_gcm::kTagBytes)};
  aes256_gcm::seal(key.data(), nonce.data(), plain.data(), plain.size(), out.cipher.data(), out.tag.data());
  return out;
}

class Aes256Gcm : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running, so no test reaches seal or open when
  // available() is false.
  void SetUp() override {
    if (!aes256_gcm::available()) GTEST_SKIP() << "this processor has no AES instructions";
  }
};

// The AES-256 cases without additional data of McGrew and Viega's paper
// that defines GCM (its test cases 13 to 15).
TEST_F(Aes256Gcm, PublishedVectors) {
  struct Case {
    std::string key, nonce, plain, cipher, tag;
  };
  // 64 hex digits make 32 zero bytes; the nonces below have 24 digits for 12 bytes.
  const std::string zero_key(64, '0');
  const std::string key = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
  const std::vector<Case> cases = {
      {zero_key, std::string(24, '0'), "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {zero_key, std::string(24, '0'), std::string(32, '0'), "cea7403d4d606b6e074ec5d3baf39d18",
       "d0d1c8a799996bf0265b98b5d48ab919"},
      {key, "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
       "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
       "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
       "b094dac5d93471bdec1a502270e3cc6c"},
  };
  for (const Case& c : cases) {
    // The first case has an empty cipher text, so the tag is added to tell the cases apart in a
    // failure message.
    SCOPED_TRACE(c.cipher.substr(0, 16) + " " + c.tag);
    const Sealed sealed = seal(from_hex(c.key), from_hex(c.nonce), from_hex(c.plain));
    EXPECT_EQ(to_hex(sealed.cipher), c.cipher);
    EXPECT_EQ(to_hex(sealed.tag), c.tag);
    Bytes plain(sealed.cipher.size());
    // The vectors made by from_hex are temporaries that live until the end of this full
    // expression, so their pointers stay valid during the call.
    ASSERT_TRUE(aes256_gcm::open(from_hex(c.key).data(), from_hex(c.nonce).data(), sealed.cipher.data(),
                                 sealed.cipher.size(), sealed.tag.data(), plain.data()));
    EXPECT_EQ(to_hex(plain), c.plain);
  }
}

// Every length around the block edges and a longer text, under random keys
// and nonces: what either side seals, the other opens, byte for byte.
TEST_F(Aes256Gcm, AgreesWithOpenSslBothWays) {
  // A fixed seed gives the same keys, nonces and texts on every run, so a failing length can be
  // reproduced.
  std::mt19937 random(20261220);
  const auto random_bytes = [&](size_t size) {
    Bytes bytes(size);
    // Keeps the low 8 bits of each 32-bit output.
    for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
  };
  std::vector<size_t> lengths;
  // Lengths 0 to 70 cover the empty text and both sides of the 16-byte block edges up to 64. The
  // added 4099 is 256 whole blocks and 3 bytes.
  for (size_t length = 0; length <= 70; ++length) lengths.push_back(length);
  lengths.push_back(4099);
  for (const size_t length : lengths) {
    SCOPED_TRACE(length);
    const Bytes key = random_bytes(32), nonce = random_bytes(12), plain = random_bytes(length);
    const Sealed ours = seal(key, nonce, plain);
    const Sealed reference = openssl_seal(key, nonce, plain);
    // ASSERT ends the test at the first length that differs, so one fault does not repeat for all
    // the lengths after it.
    ASSERT_EQ(ours.cipher, reference.cipher);
    ASSERT_EQ(ours.tag, reference.tag);
    // Opened in place, as the cipher text's own buffer.
    Bytes opened = reference.cipher;
    // Input and output are the same buffer here, so open must not need cipher text that it has
    // already overwritten with plain text.
    ASSERT_TRUE(aes256_gcm::open(key.data(), nonce.data(), opened.data(), opened.size(), reference.tag.data(),
                                 opened.data()));
    ASSERT_EQ(opened, plain);
  }
}

// A change to any bit of the cipher text, the tag, the nonce or the key
// opens nothing and writes nothing.
TEST_F(Aes256Gcm, AnyChangedBitOpensNothing) {
  const Bytes key = from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const Bytes nonce = from_hex("0a0b0c0d0e0f101112131415");
  const std::string text = "Ab3!xyzXYZ0123456789-_=+";
  const Sealed sealed = seal(key, nonce, Bytes(text.begin(), text.end()));
  const auto opens = [](const Bytes& k, const Bytes& n, const Bytes& cipher, const Bytes& tag) {
    // The buffer starts filled with 0x5a. After a refused open it must still hold that value
    // throughout, which shows that no unverified plain text was written.
    Bytes plain(cipher.size(), 0x5a);
    const bool opened = aes256_gcm::open(k.data(), n.data(), cipher.data(), cipher.size(), tag.data(), plain.data());
    if (!opened) {
      EXPECT_EQ(plain, Bytes(cipher.size(), 0x5a));
    }
    return opened;
  };
  // The unchanged input must open first; otherwise the refusals below would also pass with an open
  // that rejects everything.
  ASSERT_TRUE(opens(key, nonce, sealed.cipher, sealed.tag));
  // Returns one copy per bit, each with just that bit inverted. Bit 10, for example, is in byte 10
  // / 8 = 1 with mask 1 << 2 = 4.
  const auto flips = [](const Bytes& bytes) {
    std::vector<Bytes> out;
    for (size_t bit = 0; bit < bytes.size() * 8; ++bit) {
      Bytes changed = bytes;
      changed[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
      out.push_back(changed);
    }
    return out;
  };
  // The 24-byte text gives 192 changed cipher texts, ending in a partial block. The tag gives 128
  // variants, the nonce 96 and the key 256.
  for (const Bytes& cipher : flips(sealed.cipher)) EXPECT_FALSE(opens(key, nonce, cipher, sealed.tag));
  for (const Bytes& tag : flips(sealed.tag)) EXPECT_FALSE(opens(key, nonce, sealed.cipher, tag));
  for (const Bytes& other : flips(nonce)) EXPECT_FALSE(opens(key, other, sealed.cipher, sealed.tag));
  for (const Bytes& other : flips(key)) EXPECT_FALSE(opens(other, nonce, sealed.cipher, sealed.tag));
}

}  // namespace
}  // namespace tarvo::common
