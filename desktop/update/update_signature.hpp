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

#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace tarvo::desktop {

// Nothing on success, else why the package is refused.
tl::expected<void, std::string> verify_update_signature(std::string_view package, std::string_view signature_base64,
                                                        std::string_view public_key_base64);

}  // namespace tarvo::desktop
