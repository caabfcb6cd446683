/*
 * Checks the base64, SHA-256 and Ed25519 helpers against fixed inputs with known results. Base64
 * is tested in both directions and for refusal of malformed text, and Ed25519 for signing,
 * verifying and rejecting.
 */
#include "tests/support/test_crypto.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::testing {
namespace {

// Turns each pair of digits into one byte, so "ba" becomes the byte 0xba. An odd last digit is
// ignored, and std::stoi throws on a pair that does not start with a hex digit.
std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// The verifier of the stand-in rests on these primitives; the published
// vectors keep them honest.
TEST(TestCrypto, Base64MatchesTheRfcVectorsBothWays) {
  struct Case {
    std::string_view bytes;
    std::string_view text;
  };
  // Lengths 0 to 6 go through every padding form. The last case reaches the two symbols outside
  // letters and digits: fb ff splits into 62, 63 and 60, written "+/8=".
  for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                        Case{"foob", "Zm9vYg=="}, Case{"fooba", "Zm9vYmE="},
                        Case{"foobar", "Zm9vYmFy"}, Case{"\xfb\xff", "+/8="}}) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    EXPECT_EQ(base64_decode(c.text), std::string(c.bytes)) << c.text;
  }
}

TEST(TestCrypto, Base64DecodingRefusesNonCanonicalText) {
  // "Zh==" and "Zm9=" have the right shape but leave nonzero bits in the last symbol, so accepting
  // them would give one byte string several spellings. The others have wrong padding, a foreign
  // character or the URL alphabet.
  for (std::string_view text : {"Zg=", "Zh==", "Zm9=", "Z===", "Zg==Zm8=", "Zm9v!A==", "-_8=",
                                "Zm 9v", "=Zm9"}) {
    EXPECT_EQ(base64_decode(text), std::nullopt) << text;
  }
}

TEST(TestCrypto, Sha256OfAbc) {
  EXPECT_EQ(sha256("abc"),
            from_hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

TEST(TestCrypto, Ed25519MatchesTheFirstRfc8032Vector) {
  const TestEd25519Key key{
      from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"),
      from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")};
  // Ed25519 signatures are deterministic, so the exact bytes can be compared.
  const std::string signature = from_hex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  EXPECT_EQ(ed25519_sign(key, ""), signature);
  EXPECT_TRUE(ed25519_verify(key.public_key, "", signature));
  EXPECT_FALSE(ed25519_verify(key.public_key, "x", signature));
  EXPECT_FALSE(ed25519_verify(make_ed25519_key().public_key, "", signature));
}

}  // namespace
}  // namespace tarvo::testing
