/*
 * Checks Ed25519 key derivation, signing and verification against the RFC vectors, then with
 * freshly generated pairs. Each operation that can fail returns a result that is tested before its
 * value is used. The later tests rely on a pair being fully determined by its seed and on altered
 * input being refused.
 */
#include "common/crypto/ed25519.hpp"

#include "common/text/hex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::common {
namespace {

// An empty string gives an empty vector, which the first published vector needs for its empty
// message.
std::vector<uint8_t> from_hex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

Ed25519Seed seed_from_hex(std::string_view hex) {
  const std::vector<uint8_t> bytes = from_hex(hex);
  // The span has a fixed extent and does not check the vector's size, so the hex text must supply
  // at least kEd25519SeedSize bytes.
  return Ed25519Seed(std::span<const uint8_t, kEd25519SeedSize>(bytes.data(), kEd25519SeedSize));
}

// All four fields are hex, the message included: "72" is the single byte 0x72, not two characters.
struct Vector {
  std::string seed;
  std::string public_key;
  std::string message;
  std::string signature;
};

// RFC 8032, section 7.1, tests 1 to 3.
const Vector kVectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Ed25519, PublishedVectors) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.public_key);
    auto pair = Ed25519KeyPair::from_seed(seed_from_hex(v.seed));
    ASSERT_TRUE(pair.has_value()) << pair.error();
    EXPECT_EQ(hex_encode(pair->public_key()), v.public_key);

    const std::vector<uint8_t> message = from_hex(v.message);
    auto signature = pair->sign(message);
    ASSERT_TRUE(signature.has_value()) << signature.error();
    // The signature can be compared byte for byte because Ed25519 derives its nonce from the key
    // and message instead of drawing a random one.
    EXPECT_EQ(hex_encode(*signature), v.signature);
    EXPECT_TRUE(ed25519_verify(pair->public_key(), message, *signature));
  }
}

TEST(Ed25519, VerifyRefusesAnyChange) {
  auto pair = Ed25519KeyPair::generate();
  auto other = Ed25519KeyPair::generate();
  ASSERT_TRUE(pair.has_value() && other.has_value());
  const std::string message = "POST /v1/responses";
  auto signed_message = pair->sign(message);
  ASSERT_TRUE(signed_message.has_value());
  const Ed25519Signature signature = *signed_message;

  // Shows that the untouched triple verifies, so each refusal below comes from the one thing
  // changed.
  EXPECT_TRUE(ed25519_verify(pair->public_key(), message, signature));

  std::string changed_message = message;
  // Flips the lowest bit of the first character, turning 'P' (0x50) into 'Q' (0x51).
  changed_message[0] ^= 1;
  EXPECT_FALSE(ed25519_verify(pair->public_key(), changed_message, signature));

  Ed25519Signature changed_signature = signature;
  // A signature is 32 bytes of R followed by 32 bytes of S. Byte 40 lies in S, so R stays intact
  // and only the scalar is wrong.
  changed_signature[40] ^= 0x80;
  EXPECT_FALSE(ed25519_verify(pair->public_key(), message, changed_signature));

  // Message and signature are intact here, but the key belongs to a different pair.
  EXPECT_FALSE(ed25519_verify(other->public_key(), message, signature));

  // Not the encoding of a curve point: y = 2 has no matching x.
  Ed25519PublicKey not_a_point{};
  // The encoding is little endian, so setting byte 0 gives y = 2, and the sign bit for x at the
  // top of the last byte stays clear.
  not_a_point[0] = 2;
  EXPECT_FALSE(ed25519_verify(not_a_point, message, signature));
}

TEST(Ed25519, GeneratedPairsAreFreshAndRebuildFromTheirSeed) {
  auto first = Ed25519KeyPair::generate();
  auto second = Ed25519KeyPair::generate();
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_NE(first->public_key(), second->public_key());

  // The seed alone must be enough to restore the pair, both its public key and its signatures.
  auto rebuilt = Ed25519KeyPair::from_seed(first->seed());
  ASSERT_TRUE(rebuilt.has_value());
  EXPECT_EQ(rebuilt->public_key(), first->public_key());
  // Ed25519 signatures are deterministic: same key, same message, same bytes.
  EXPECT_EQ(rebuilt->sign("x").value(), first->sign("x").value());
}

}  // namespace
}  // namespace tarvo::common
