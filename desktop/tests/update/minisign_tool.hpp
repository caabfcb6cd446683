#pragma once

// Keys and signatures made by Debian's `minisign`, the tool release packages
// are signed with, so the verifier is checked against its real output.

#include <tl/expected.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::desktop::testing {

struct MinisignKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  // The public key file as the build carries it: Base64 of its text.
  std::string public_base64;
};

// A new key pair without a password, written into `folder` as `name`.pub and
// `name`.key.
tl::expected<MinisignKey, std::string> make_minisign_key(const std::filesystem::path& folder, std::string_view name);

enum class SignatureKind { hashed, legacy };

// Signs `data` and returns the signature file as the feed carries it:
// Base64 of its text.
tl::expected<std::string, std::string> minisign_sign(const MinisignKey& key, std::string_view data,
                                                     const std::filesystem::path& folder,
                                                     SignatureKind kind = SignatureKind::hashed,
                                                     std::string_view trusted_comment = "Tarvo test package");

}  // namespace tarvo::desktop::testing
