#pragma once

// Update packages are signed with minisign. The feed carries each package's
// signature file and the build carries the update-signing public key file,
// both as Base64 of the file's text, and a package is accepted only when
// both of minisign's signatures hold:
//   - the signature over the package: Ed25519 over its BLAKE2b-512 hash
//     (algorithm "ED"), or over the bytes themselves (the legacy "Ed");
//   - the signature over that signature and the trusted comment, so the
//     comment cannot be changed either.
// The signature's key id must be the public key's.
//
// The trusted comment says which release was signed: tab-separated
// "name:value" fields, one of them "version:<the release's version>"
// (minisign -t "timestamp:1735787045\tfile:Tarvo_1.2.3_x64-setup.exe\tversion:1.2.3"),
// so that a package signed for one release cannot be offered as another.

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::desktop {

inline constexpr std::string_view kSignedVersionMissing =
    "The update signature does not specify the version it was signed for, which `requireSignedVersion` requires. "
    "Re-sign and re-publish this release, or disable `requireSignedVersion`.";

// The signature's trusted comment once both signatures hold, else why the
// package is refused.
tl::expected<std::string, std::string> verify_update_signature(std::string_view package,
                                                               std::string_view signature_base64,
                                                               std::string_view public_key_base64);

// The value of the first "version:" field of a trusted comment; none when
// no field names one or its value is empty.
std::optional<std::string_view> signed_version(std::string_view trusted_comment);

// Nothing when the trusted comment names `release_version` (the feed's
// canonical text; a signed version is read as a semantic version and
// compared in its canonical form), else kSignedVersionMissing or the
// refusal that names both versions.
tl::expected<void, std::string> check_signed_version(std::string_view trusted_comment,
                                                     std::string_view release_version);

}  // namespace tarvo::desktop
