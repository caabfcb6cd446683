/*
 * Checks the PKCS#8 encoder and decoder for Ed25519 pairs against documents built by hand from DER
 * elements and against OpenSSL's encodings. Small helpers assemble a document from named parts, so
 * a test can replace one part and have the enclosing lengths recomputed. The refusal test uses
 * this to tie each malformed document to an exact error text.
 */
#include "common/crypto/pkcs8.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace tarvo::common {
namespace {

using Bytes = std::vector<uint8_t>;

// The left operand is taken by value, so it can be extended and returned while the caller's vector
// stays as it was.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One DER element with a short-form length.
Bytes tlv(uint8_t tag, const Bytes& contents) {
  // The short form holds lengths up to 127, so contents must not be longer. For example, tag 0x06
  // with 2b 65 70 becomes 06 03 2b 65 70.
  return Bytes{tag, static_cast<uint8_t>(contents.size())} + contents;
}

Bytes bytes_of(std::span<const uint8_t> span) { return {span.begin(), span.end()}; }

const Bytes kEd25519Algorithm = tlv(0x30, tlv(0x06, {0x2b, 0x65, 0x70}));

// Apart from the seed, which is raw, the fields hold finished DER bytes. A field left empty adds
// nothing to the document. The default version value of 1 stands for version 2.
struct Parts {
  Bytes version = tlv(0x02, {0x01});
  Bytes algorithm = kEd25519Algorithm;
  Bytes seed;
  Bytes extra_before_public_key;
  Bytes public_key_field;
  Bytes trailing;
};

Bytes document(const Parts& p) {
  // The seed is wrapped in two octet strings, giving 04 22 04 20 and then 32 bytes. The trailing
  // bytes are appended after the outer sequence, so its length does not count them.
  return tlv(0x30, p.version + p.algorithm + tlv(0x04, tlv(0x04, p.seed)) +
                       p.extra_before_public_key + p.public_key_field) +
         p.trailing;
}

Bytes public_key_field(const Ed25519PublicKey& key) {
  // 0x81 is context tag 1 in place of the BIT STRING tag. The leading zero is the BIT STRING's
  // count of unused bits, so the contents are 33 bytes long.
  return tlv(0x81, Bytes{0x00} + bytes_of(key));
}

// Given a null output pointer, the i2d functions allocate the buffer themselves, and it has to be
// released with OPENSSL_free. A negative size signals failure and is clamped to 0, so the caller
// gets an empty vector and its size check fails.
Bytes openssl_der(int (*write)(const EVP_PKEY*, unsigned char**), const EVP_PKEY* key) {
  unsigned char* out = nullptr;
  const int size = write(key, &out);
  Bytes der(out, out + std::max(size, 0));
  OPENSSL_free(out);
  return der;
}

TEST(Pkcs8, RoundTripKeepsTheKeyPair) {
  auto pair = Ed25519KeyPair::generate();
  ASSERT_TRUE(pair.has_value());
  const Bytes der = encode_ed25519_pkcs8(*pair);
  // Version 3, algorithm 7, private key 36 and public key field 35 bytes make 81; the outer tag
  // and length bring it to 83.
  EXPECT_EQ(der.size(), 83u);
  Parts parts;
  parts.seed = bytes_of(pair->seed().bytes());
  parts.public_key_field = public_key_field(pair->public_key());
  EXPECT_EQ(der, document(parts));

  auto restored = decode_ed25519_pkcs8(der);
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_EQ(restored->public_key(), pair->public_key());
  EXPECT_EQ(restored->sign("body").value(), pair->sign("body").value());
}

// OpenSSL 3.0 reads and writes only the version 1 form, so the check against
// it is field by field: the private key part is OpenSSL's own document with
// the version raised, and the public key field holds what OpenSSL's
// SubjectPublicKeyInfo holds in its BIT STRING.
TEST(Pkcs8, AgreesWithOpenSslEncodings) {
  auto pair = Ed25519KeyPair::generate();
  ASSERT_TRUE(pair.has_value());
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, pair->seed().bytes().data(), 32),
      &EVP_PKEY_free);
  ASSERT_TRUE(key);

  const Bytes v1 = openssl_der(&i2d_PrivateKey, key.get());
  const Bytes spki = openssl_der(&i2d_PUBKEY, key.get());
  // Without the public key field the document is 2 + 3 + 7 + 36 = 48 bytes. These sizes also guard
  // the fixed offsets used below.
  ASSERT_EQ(v1.size(), 48u);
  ASSERT_EQ(spki.size(), 44u);

  const Bytes ours = encode_ed25519_pkcs8(*pair);
  // The first 48 bytes end right before the public key field. Only the outer length at index 1 and
  // the version value at index 4 should differ from OpenSSL's document.
  Bytes ours_as_v1(ours.begin(), ours.begin() + 48);
  ours_as_v1[1] = 46;  // outer length without the public key field
  ours_as_v1[4] = 0;   // version 1 is encoded as 0
  EXPECT_EQ(ours_as_v1, v1);
  // Skips the field's tag and length at 48 and 49 on our side, and the outer header, algorithm and
  // BIT STRING header (2 + 7 + 2 = 11) on the other. Both rests are the unused-bits byte and the
  // 32 key bytes.
  EXPECT_EQ(Bytes(ours.begin() + 50, ours.end()), Bytes(spki.begin() + 11, spki.end()));

  // OpenSSL's own document has no public key and is refused.
  auto from_openssl = decode_ed25519_pkcs8(v1);
  ASSERT_FALSE(from_openssl.has_value());
  EXPECT_EQ(from_openssl.error(),
            "Unsupported PKCS#8 version: a v2 document with the public key is required");
}

TEST(Pkcs8, RefusesAnythingButAMatchingEd25519Pair) {
  auto pair = Ed25519KeyPair::generate();
  auto other = Ed25519KeyPair::generate();
  ASSERT_TRUE(pair.has_value() && other.has_value());
  Parts valid;
  valid.seed = bytes_of(pair->seed().bytes());
  valid.public_key_field = public_key_field(pair->public_key());
  // The hand-built document must equal the encoder's output, so that every case below starts from
  // an accepted form.
  ASSERT_EQ(document(valid), encode_ed25519_pkcs8(*pair));
  // The valid document with one change.
  auto with = [&](auto change) {
    Parts parts = valid;
    change(parts);
    return document(parts);
  };

  const std::string invalid = "Invalid Ed25519 PKCS#8 document";
  const std::string wrong_algorithm = "The PKCS#8 document does not hold an Ed25519 key";
  Bytes long_form_length = document(valid);
  // Replaces the length byte 0x51 with 0x81 0x51. Both mean 81, but DER requires the shortest
  // form.
  long_form_length.erase(long_form_length.begin() + 1);
  long_form_length.insert(long_form_length.begin() + 1, {0x81, 0x51});
  Bytes truncated = document(valid);
  // The outer length still announces 81 bytes while only 80 follow.
  truncated.pop_back();

  struct Case {
    std::string name;
    Bytes der;
    std::string error;
  };
  // Enclosing lengths are recomputed, so the 31-byte seed arrives in well-formed wrappers and is
  // refused for its size alone. The X25519 case differs in one identifier byte, 0x6e for 0x70.
  // Index 2 of the public key field is the unused-bits count, after the tag and the length.
  const Case cases[] = {
      {"public key of another pair",
       with([&](Parts& p) { p.public_key_field = public_key_field(other->public_key()); }),
       "Ed25519 key pair mismatch"},
      {"no public key", with([](Parts& p) { p.public_key_field.clear(); }),
       "The PKCS#8 document has no Ed25519 public key"},
      {"version 3", with([](Parts& p) { p.version = tlv(0x02, {0x02}); }),
       "Unsupported PKCS#8 version: a v2 document with the public key is required"},
      {"X25519 key",
       with([](Parts& p) { p.algorithm = tlv(0x30, tlv(0x06, {0x2b, 0x65, 0x6e})); }),
       wrong_algorithm},
      {"algorithm parameters",
       with([](Parts& p) { p.algorithm = tlv(0x30, tlv(0x06, {0x2b, 0x65, 0x70}) + Bytes{0x05, 0x00}); }),
       wrong_algorithm},
      {"seed of 31 bytes", with([](Parts& p) { p.seed.pop_back(); }), invalid},
      {"attributes", with([](Parts& p) { p.extra_before_public_key = tlv(0xa0, {}); }), invalid},
      {"public key with unused bits", with([](Parts& p) { p.public_key_field[2] = 1; }), invalid},
      {"field after the public key",
       with([](Parts& p) { p.public_key_field = p.public_key_field + tlv(0x04, {}); }), invalid},
      {"trailing byte", with([](Parts& p) { p.trailing = {0x00}; }), invalid},
      {"non-minimal length", long_form_length, invalid},
      {"truncated", truncated, invalid},
      {"empty", {}, invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_ed25519_pkcs8(c.der);
    // Stops the test if a document is accepted, since only a failed result has an error to read on
    // the next line.
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.error);
  }
}

}  // namespace
}  // namespace tarvo::common
