/*
 * Checks verify_update_signature against real minisign output, and check_signed_version against
 * plain comment strings. The suite makes two keys and three signatures once and shares them
 * through a static pointer. Refused cases come from changing the package, the key or the
 * signature; signature edits decode the file's Base64, alter the text and encode it again. One
 * test joins both functions by passing the verified comment on to the version check.
 */
#include "desktop/update/update_signature.hpp"

#include "common/text/base64.hpp"
#include "desktop/tests/update/minisign_tool.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace tarvo::desktop {
namespace {

using testing::MinisignKey;
using testing::SignatureKind;

constexpr std::string_view kPackage = "MZ\x90\x00 a small stand-in for an installer";

// Gives an empty string when the Base64 is invalid, so edit_signature then finds nothing to
// replace and returns its input.
std::string decode_text(const std::string& base64) {
  auto bytes = common::base64_decode(base64);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::string encode_text(std::string_view text) { return common::base64_encode(text); }

// Replaces the first `from` in the signature file's text.
std::string edit_signature(const std::string& signature, std::string_view from, std::string_view to) {
  std::string text = decode_text(signature);
  const size_t at = text.find(from);
  // An edit that finds no match hands back the genuine signature. The row that expects a refusal
  // then fails, so a change in the tool's output cannot go unnoticed.
  if (at == std::string::npos) return signature;
  text.replace(at, from.size(), to);
  return encode_text(text);
}

// Changes one byte of the Ed25519 signature on the file's second line,
// keeping its algorithm and key id.
std::string flip_signature_byte(const std::string& signature) {
  std::string text = decode_text(signature);
  // The signature line follows the untrusted comment line, so it runs from after the first line
  // break to the second.
  const size_t line = text.find('\n') + 1;
  const size_t end = text.find('\n', line);
  // The line decodes to 2 bytes of algorithm, 8 of key id and 64 of signature. Index 20 therefore
  // falls inside the signature, whose bytes are 10 to 73. Flipping a bit keeps the length, so the
  // line still parses and the refusal has to come from the signature check.
  auto bytes = common::base64_decode(std::string_view(text).substr(line, end - line));
  if (!bytes) return signature;
  (*bytes)[20] ^= 0x01;
  text.replace(line, end - line, common::base64_encode(*bytes));
  return encode_text(text);
}

// Keys and signatures are made once for the suite by the real tool.
class UpdateSignature : public ::testing::Test {
 protected:
  struct Material {
    // Kept as long as the keys, because a later test signs again in this directory.
    tarvo::testing::TempDir dir;
    MinisignKey release_key;
    MinisignKey other_key;
    std::string hashed;
    std::string legacy;
    std::string by_other_key;
  };

  static void SetUpTestSuite() {
    auto material = std::make_unique<Material>();
    auto release_key = testing::make_minisign_key(material->dir.path(), "release");
    auto other_key = testing::make_minisign_key(material->dir.path(), "other");
    // The message is built only when the assertion fails, so whichever error is read here does
    // exist.
    ASSERT_TRUE(release_key && other_key) << (release_key ? other_key.error() : release_key.error());
    material->release_key = *release_key;
    material->other_key = *other_key;
    auto hashed = testing::minisign_sign(*release_key, kPackage, material->dir.path());
    auto legacy = testing::minisign_sign(*release_key, kPackage, material->dir.path(), SignatureKind::legacy);
    auto by_other_key = testing::minisign_sign(*other_key, kPackage, material->dir.path());
    ASSERT_TRUE(hashed && legacy && by_other_key);
    material->hashed = *hashed;
    material->legacy = *legacy;
    material->by_other_key = *by_other_key;
    // Published last: a failed assertion above returns early and leaves material_ null. That is
    // why each test of the fixture asserts material_ before using it.
    material_ = std::move(material);
  }
  // Frees the material, with its temporary directory, when the suite ends and not at static
  // destruction.
  static void TearDownTestSuite() { material_.reset(); }

  static std::unique_ptr<Material> material_;
};

std::unique_ptr<UpdateSignature::Material> UpdateSignature::material_;

TEST_F(UpdateSignature, AcceptsWhatTheReleaseKeySignedAndNothingElse) {
  ASSERT_TRUE(material_);
  const Material& m = *material_;
  const std::string key = m.release_key.public_base64;
  struct Case {
    const char* name;
    std::string package;
    std::string signature;
    std::string key;
    std::string error;  // empty: accepted; else the start of the refusal
  };
  // The algorithm row works on the Base64 of the line's first two bytes: "ED" (hashed) starts with
  // "RU" and "Ed" (legacy) with "RW", while the third character is the same for both. Swapping
  // that one character changes the algorithm and leaves the key id and signature bytes alone. The
  // leading line break ties the match to the start of a line.
  const Case cases[] = {
      {"hashed signature", std::string(kPackage), m.hashed, key, ""},
      {"legacy signature", std::string(kPackage), m.legacy, key, ""},
      {"package changed", std::string(kPackage) + "!", m.hashed, key,
       "the package signature does not match the package"},
      {"package changed, legacy", std::string(kPackage.substr(1)), m.legacy, key,
       "the package signature does not match the package"},
      {"signature bytes changed", std::string(kPackage), flip_signature_byte(m.hashed), key,
       "the package signature does not match the package"},
      // A hashed signature passed off as a legacy one signs the hash, not the bytes.
      {"algorithm changed", std::string(kPackage), edit_signature(m.hashed, "\nRU", "\nRW"), key,
       "the package signature does not match the package"},
      {"trusted comment changed", std::string(kPackage),
       edit_signature(m.hashed, "trusted comment: Tarvo", "trusted comment: Tarvx"), key,
       "the trusted comment of the package signature does not match"},
      {"signed with another key", std::string(kPackage), m.by_other_key, key, "the package was signed with another key"},
      {"no key in the build", std::string(kPackage), m.hashed, "", "this build has no update-signing key"},
      {"key is not a key file", std::string(kPackage), m.hashed, m.hashed, "invalid update-signing key"},
      {"signature is not Base64", std::string(kPackage), "not base64!", key, "invalid package signature"},
      {"signature lines missing", std::string(kPackage), encode_text("untrusted comment: x\n"), key,
       "invalid package signature"},
  };
  for (const auto& c : cases) {
    const auto verified = verify_update_signature(c.package, c.signature, c.key);
    // Refusals are compared by their start, so a message may carry further detail after the
    // expected text.
    if (c.error.empty()) {
      EXPECT_TRUE(verified.has_value()) << c.name << ": " << verified.error();
    } else {
      // Has to be an ASSERT, as error() may only be read when no value is held.
      ASSERT_FALSE(verified.has_value()) << c.name;
      EXPECT_TRUE(verified.error().starts_with(c.error)) << c.name << ": " << verified.error();
    }
  }
}

// What minisign writes as the trusted comment is what the verifier hands
// back, and only then is it read for the signed version.
TEST_F(UpdateSignature, HandsBackTheTrustedCommentItVerified) {
  ASSERT_TRUE(material_);
  const Material& m = *material_;
  const std::string comment = "timestamp:1735787045\tfile:Tarvo_9.9.9_x64-setup.exe\tversion:9.9.9";
  // The kind is spelled out only to reach the comment argument after it.
  auto signature = testing::minisign_sign(m.release_key, kPackage, m.dir.path(), SignatureKind::hashed, comment);
  ASSERT_TRUE(signature) << signature.error();
  const auto verified = verify_update_signature(kPackage, *signature, m.release_key.public_base64);
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(*verified, comment);
  EXPECT_TRUE(check_signed_version(*verified, "9.9.9"));
  // The version field cannot be changed after signing.
  const std::string forged = edit_signature(*signature, "version:9.9.9", "version:9.9.10");
  // The package signature is still genuine here. The trusted comment has a second signature of its
  // own in the file, which no longer matches, so the refusal names the comment and not the
  // package.
  const auto refused = verify_update_signature(kPackage, forged, m.release_key.public_base64);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the trusted comment of the package signature does not match");
}

// Needs no keys, so it stands outside the fixture. The rows fix how the comment is read: fields
// are split at tabs, and only a field that begins with "version:" counts. Thus "file:x
// version:9.9.9" is a single file field, and "myversion:9.9.9" does not qualify. An empty version
// is treated like a missing one.
TEST(SignedVersion, OnlyTheVersionFieldNamingTheOfferedReleasePasses) {
  const std::string different = "The update signature was made for version 9.9.8, not for the offered version 9.9.9.";
  struct Case {
    const char* comment;
    std::string error;  // empty: accepted
  };
  // Versions are compared as exact text. A leading "v" or a trailing space is a mismatch here,
  // although the feed parser accepts "v9.9.9-rc.1" and drops its "v".
  const Case cases[] = {
      {"timestamp:1735787045\tfile:Tarvo_9.9.9_x64-setup.exe\tversion:9.9.9", ""},
      {"version:9.9.9", ""},
      {"version:9.9.9\tfile:Tarvo_9.9.8_x64-setup.exe", ""},
      // The first version field counts.
      {"version:9.9.9\tversion:9.9.8", ""},
      {"version:9.9.8\tversion:9.9.9", different},
      {"timestamp:1735787045\tfile:Tarvo_9.9.9_x64-setup.exe", std::string(kSignedVersionMissing)},
      {"Tarvo test package", std::string(kSignedVersionMissing)},
      {"", std::string(kSignedVersionMissing)},
      {"version:", std::string(kSignedVersionMissing)},
      {"myversion:9.9.9", std::string(kSignedVersionMissing)},
      {"file:x version:9.9.9", std::string(kSignedVersionMissing)},
      {"timestamp:1\tversion:9.9.8", different},
      {"version:9.9.9-rc.1", "The update signature was made for version 9.9.9-rc.1, not for the offered version 9.9.9."},
      {"version:v9.9.9", "The update signature was made for version v9.9.9, not for the offered version 9.9.9."},
      {"version:9.9.9 ", "The update signature was made for version 9.9.9 , not for the offered version 9.9.9."},
  };
  for (const Case& c : cases) {
    const auto checked = check_signed_version(c.comment, "9.9.9");
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << c.comment << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked) << c.comment;
      // Compared in full, unlike the verifier's refusals, so the signed version must appear in the
      // message unchanged, trailing space included.
      EXPECT_EQ(checked.error(), c.error) << c.comment;
    }
  }
}

}  // namespace
}  // namespace tarvo::desktop
