#include "common/crypto/pkcs8.hpp"

#include "common/try.hpp"

#include <algorithm>
#include <optional>

namespace tarvo::common {
namespace {

constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kOctetString = 0x04;
constexpr uint8_t kObjectIdentifier = 0x06;
constexpr uint8_t kAttributesTag = 0xa0;  // [0] IMPLICIT SET OF, constructed
constexpr uint8_t kPublicKeyTag = 0x81;   // [1] IMPLICIT BIT STRING, primitive

// OneAsymmetricKey's version field: 1 is v2, the form with a public key.
constexpr uint8_t kVersion2 = 1;
// id-Ed25519, 1.3.101.112.
constexpr uint8_t kEd25519Oid[] = {0x2b, 0x65, 0x70};

constexpr size_t kDocumentSize = 83;

const std::string kInvalidDocument = "Invalid Ed25519 PKCS#8 document";

// Reads DER elements in order from a byte span; every length must be in its
// shortest form, as DER demands.
class DerReader {
 public:
  explicit DerReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool at_end() const { return bytes_.empty(); }
  std::optional<uint8_t> peek_tag() const {
    return bytes_.empty() ? std::nullopt : std::optional<uint8_t>(bytes_[0]);
  }

  // The contents of the next element, which must carry `tag`.
  std::optional<std::span<const uint8_t>> read(uint8_t tag) {
    if (bytes_.size() < 2 || bytes_[0] != tag) return std::nullopt;
    size_t length = bytes_[1];
    size_t header = 2;
    if (length & 0x80) {
      const size_t length_bytes = length & 0x7f;
      // Longer lengths than two bytes cannot occur in a key document.
      if (length_bytes == 0 || length_bytes > 2 || bytes_.size() < 2 + length_bytes) {
        return std::nullopt;
      }
      if (bytes_[2] == 0) return std::nullopt;
      length = 0;
      for (size_t i = 0; i < length_bytes; ++i) length = (length << 8) | bytes_[2 + i];
      if (length < 0x80) return std::nullopt;
      header += length_bytes;
    }
    if (bytes_.size() - header < length) return std::nullopt;
    auto contents = bytes_.subspan(header, length);
    bytes_ = bytes_.subspan(header + length);
    return contents;
  }

 private:
  std::span<const uint8_t> bytes_;
};

bool equal(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

std::vector<uint8_t> encode_ed25519_pkcs8(const Ed25519KeyPair& pair) {
  const Ed25519Seed seed = pair.seed();
  std::vector<uint8_t> der = {
      kSequence, kDocumentSize - 2,
      kInteger, 1, kVersion2,
      kSequence, 5, kObjectIdentifier, 3, kEd25519Oid[0], kEd25519Oid[1], kEd25519Oid[2],
      // The private key is itself an OCTET STRING (CurvePrivateKey) inside
      // the OCTET STRING of the field.
      kOctetString, 2 + kEd25519SeedSize, kOctetString, kEd25519SeedSize,
  };
  der.reserve(kDocumentSize);
  der.insert(der.end(), seed.bytes().begin(), seed.bytes().end());
  der.insert(der.end(), {kPublicKeyTag, 1 + kEd25519PublicKeySize, 0});
  der.insert(der.end(), pair.public_key().begin(), pair.public_key().end());
  return der;
}

tl::expected<Ed25519KeyPair, std::string> decode_ed25519_pkcs8(std::span<const uint8_t> der) {
  DerReader document(der);
  auto outer = document.read(kSequence);
  if (!outer || !document.at_end()) return tl::unexpected(kInvalidDocument);

  DerReader fields(*outer);
  auto version = fields.read(kInteger);
  if (!version) return tl::unexpected(kInvalidDocument);
  if (version->size() != 1 || (*version)[0] != kVersion2) {
    return tl::unexpected(
        std::string("Unsupported PKCS#8 version: a v2 document with the public key is required"));
  }

  auto algorithm = fields.read(kSequence);
  if (!algorithm) return tl::unexpected(kInvalidDocument);
  DerReader algorithm_fields(*algorithm);
  auto oid = algorithm_fields.read(kObjectIdentifier);
  // RFC 8410 leaves the parameters absent for Ed25519.
  if (!oid || !equal(*oid, kEd25519Oid) || !algorithm_fields.at_end()) {
    return tl::unexpected(std::string("The PKCS#8 document does not hold an Ed25519 key"));
  }

  auto private_key = fields.read(kOctetString);
  if (!private_key) return tl::unexpected(kInvalidDocument);
  DerReader private_key_fields(*private_key);
  auto seed_bytes = private_key_fields.read(kOctetString);
  if (!seed_bytes || seed_bytes->size() != kEd25519SeedSize || !private_key_fields.at_end()) {
    return tl::unexpected(kInvalidDocument);
  }

  if (fields.peek_tag() == kAttributesTag) return tl::unexpected(kInvalidDocument);
  auto public_key_bits = fields.read(kPublicKeyTag);
  if (!public_key_bits) {
    return tl::unexpected(std::string("The PKCS#8 document has no Ed25519 public key"));
  }
  // A BIT STRING's first content byte counts the unused bits of the last byte.
  if (public_key_bits->size() != 1 + kEd25519PublicKeySize || (*public_key_bits)[0] != 0 ||
      !fields.at_end()) {
    return tl::unexpected(kInvalidDocument);
  }

  const Ed25519Seed seed(seed_bytes->first<kEd25519SeedSize>());
  auto pair = TRY(Ed25519KeyPair::from_seed(seed));
  if (!equal(pair.public_key(), public_key_bits->subspan(1))) {
    return tl::unexpected(std::string("Ed25519 key pair mismatch"));
  }
  return pair;
}

}  // namespace tarvo::common
