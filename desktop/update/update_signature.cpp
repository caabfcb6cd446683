/*
 * Checks a package against a minisign signature and ties that signature to a version. Key and
 * signature each arrive as the Base64 of a whole minisign text file, so they are decoded twice:
 * first the file, then the binary data on its second line. Two Ed25519 signatures must hold under
 * the same key, one over the package or its hash, the other over the first signature and the
 * trusted comment. Only then is the trusted comment returned, and the version check relies on it
 * having been verified this way.
 */
#include "desktop/update/update_signature.hpp"

#include "common/text/base64.hpp"
#include "desktop/update/update_version.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tarvo::desktop {

namespace {

constexpr std::string_view kUntrustedCommentPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";
constexpr std::string_view kVersionField = "version:";
// The first two bytes of the decoded data. In a signature, "Ed" means the package itself was
// signed and "ED" that its hash was; they differ in case alone, so the comparison must stay
// case-sensitive.
constexpr std::string_view kPureAlgorithm = "Ed";
constexpr std::string_view kHashedAlgorithm = "ED";
constexpr size_t kKeyIdSize = 8;
// Algorithm, key id, key or signature.
constexpr size_t kPublicKeySize = 2 + kKeyIdSize + crypto_sign_PUBLICKEYBYTES;
// 2 + 8 + 64 = 74 bytes, where a public key has 2 + 8 + 32 = 42.
constexpr size_t kSignatureSize = 2 + kKeyIdSize + crypto_sign_BYTES;
constexpr size_t kPackageHashSize = crypto_generichash_BYTES_MAX;  // BLAKE2b-512

using Bytes = std::vector<std::uint8_t>;

struct PublicKey {
  std::array<std::uint8_t, kKeyIdSize> key_id{};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
  bool hashed = false;
  std::array<std::uint8_t, kKeyIdSize> key_id{};
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  // Covers the bytes of the first signature followed by the trusted comment, so a changed comment
  // no longer verifies.
  std::array<std::uint8_t, crypto_sign_BYTES> global_signature{};
};

tl::unexpected<std::string> fail(std::string_view what, std::string_view why) {
  return tl::unexpected(std::string(what) + ": " + std::string(why));
}

// The lines of a minisign file, without their "\n" or "\r\n".
std::vector<std::string_view> split_lines(std::string_view text) {
  // A final newline adds no empty line, but an empty line in between is kept: "a\n\nb\n" gives
  // "a", "" and "b". The views point into the text, which has to outlive them.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

tl::expected<Bytes, std::string> decode(std::string_view text, size_t size) {
  auto bytes = common::base64_decode(text);
  if (!bytes) return tl::unexpected(bytes.error());
  // The exact size is what allows copy_into to go without a bounds check.
  if (bytes->size() != size) return tl::unexpected("expected " + std::to_string(size) + " bytes");
  return bytes;
}

template <size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const Bytes& bytes, size_t offset) {
  // The caller answers for offset + N staying within the bytes. In a signature the key id fills
  // bytes 2 to 9 and the signature bytes 10 to 73, the last of the 74.
  std::memcpy(out.data(), bytes.data() + offset, N);
}

tl::expected<std::string, std::string> decode_file_text(std::string_view base64) {
  auto bytes = common::base64_decode(base64);
  if (!bytes) return tl::unexpected(bytes.error());
  return std::string(bytes->begin(), bytes->end());
}

tl::expected<PublicKey, std::string> parse_public_key(std::string_view base64) {
  constexpr std::string_view kWhat = "invalid update-signing key";
  if (base64.empty()) return tl::unexpected(std::string("this build has no update-signing key"));
  auto text = decode_file_text(base64);
  if (!text) return fail(kWhat, text.error());
  const auto lines = split_lines(*text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedCommentPrefix)) return fail(kWhat, "not a key file");
  auto bytes = decode(lines[1], kPublicKeySize);
  if (!bytes) return fail(kWhat, bytes.error());
  // "ED" is refused here: hashing is a property of a signature, and the key is the same kind for
  // both.
  if (std::string_view(reinterpret_cast<const char*>(bytes->data()), 2) != kPureAlgorithm) {
    return fail(kWhat, "unknown algorithm");
  }
  PublicKey key;
  copy_into(key.key_id, *bytes, 2);
  copy_into(key.key, *bytes, 2 + kKeyIdSize);
  return key;
}

tl::expected<Signature, std::string> parse_signature(std::string_view base64) {
  constexpr std::string_view kWhat = "invalid package signature";
  auto text = decode_file_text(base64);
  if (!text) return fail(kWhat, text.error());
  const auto lines = split_lines(*text);
  // Expected order: untrusted comment, signature, trusted comment, global signature. Lines after
  // the fourth are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedCommentPrefix) ||
      !lines[2].starts_with(kTrustedCommentPrefix)) {
    return fail(kWhat, "not a signature file");
  }
  auto bytes = decode(lines[1], kSignatureSize);
  if (!bytes) return fail(kWhat, bytes.error());
  auto global = decode(lines[3], crypto_sign_BYTES);
  if (!global) return fail(kWhat, global.error());
  const std::string_view algorithm(reinterpret_cast<const char*>(bytes->data()), 2);
  if (algorithm != kPureAlgorithm && algorithm != kHashedAlgorithm) return fail(kWhat, "unknown algorithm");
  Signature signature;
  signature.hashed = algorithm == kHashedAlgorithm;
  copy_into(signature.key_id, *bytes, 2);
  copy_into(signature.signature, *bytes, 2 + kKeyIdSize);
  // The prefix is cut off because the global signature covers only the text after it.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedCommentPrefix.size()));
  copy_into(signature.global_signature, *global, 0);
  return signature;
}

bool ed25519_holds(const std::uint8_t* signature, const std::uint8_t* message, size_t size, const PublicKey& key) {
  return crypto_sign_verify_detached(signature, message, size, key.key.data()) == 0;
}

}  // namespace

tl::expected<std::string, std::string> verify_update_signature(std::string_view package,
                                                               std::string_view signature_base64,
                                                               std::string_view public_key_base64) {
  // sodium_init returns 1 when the library was set up before, so only a negative result is a
  // failure. The static runs it once, even with several threads calling.
  static const bool sodium_ready = sodium_init() >= 0;
  if (!sodium_ready) return tl::unexpected(std::string("the signature library could not be initialised"));
  auto key = parse_public_key(public_key_base64);
  if (!key) return tl::unexpected(key.error());
  auto signature = parse_signature(signature_base64);
  if (!signature) return tl::unexpected(signature.error());
  // The id only tells which key was used and allows a clearer message; the proof is in the two
  // checks below.
  if (signature->key_id != key->key_id) {
    return tl::unexpected(std::string("the package was signed with another key"));
  }

  const auto* bytes = reinterpret_cast<const std::uint8_t*>(package.data());
  // Declared outside the branch because bytes may point into it until the check is done.
  std::array<std::uint8_t, kPackageHashSize> hash{};
  if (signature->hashed) {
    crypto_generichash(hash.data(), hash.size(), bytes, package.size(), nullptr, 0);
    bytes = hash.data();
  }
  const size_t size = signature->hashed ? hash.size() : package.size();
  if (!ed25519_holds(signature->signature.data(), bytes, size, *key)) {
    return tl::unexpected(std::string("the package signature does not match the package"));
  }

  // Rebuilds the signed message: the 64 signature bytes without algorithm or key id, then the
  // comment. Another order would make genuine files fail.
  Bytes signed_comment(signature->signature.begin(), signature->signature.end());
  signed_comment.insert(signed_comment.end(), signature->trusted_comment.begin(), signature->trusted_comment.end());
  if (!ed25519_holds(signature->global_signature.data(), signed_comment.data(), signed_comment.size(), *key)) {
    return tl::unexpected(std::string("the trusted comment of the package signature does not match"));
  }
  return std::move(signature->trusted_comment);
}

// Goes through tab-separated fields, and the first version field decides:
// "timestamp:1\tversion:1.2.3" gives "1.2.3". If that field is empty the result is nullopt, even
// if another follows. The view returned points into the argument.
std::optional<std::string_view> signed_version(std::string_view trusted_comment) {
  while (true) {
    const size_t end = trusted_comment.find('\t');
    const std::string_view field = trusted_comment.substr(0, end);
    if (field.starts_with(kVersionField)) {
      const std::string_view value = field.substr(kVersionField.size());
      if (value.empty()) return std::nullopt;
      return value;
    }
    if (end == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(end + 1);
  }
}

tl::expected<void, std::string> check_signed_version(std::string_view trusted_comment,
                                                     std::string_view release_version) {
  const auto signed_for = signed_version(trusted_comment);
  if (!signed_for) return tl::unexpected(std::string(kSignedVersionMissing));
  const auto parsed = parse_semantic_version(*signed_for);
  // Only the signed version is brought into canonical form here, so release_version has to be
  // canonical already, as UpdateRelease::version is. The texts must be equal: a signature made for
  // 1.2.2 does not pass for an offered 1.2.3.
  if (parsed && to_string(*parsed) == release_version) return {};
  return tl::unexpected("The update signature was made for version " + std::string(*signed_for) +
                        ", not for the offered version " + std::string(release_version) + ".");
}

}  // namespace tarvo::desktop
