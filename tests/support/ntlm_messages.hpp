#pragma once

// The three NTLM messages (negotiate, challenge, authenticate) in their wire
// form, for the stand-ins of an NTLM proxy and of winbind's ntlm_auth
// helper. The stand-ins share a secret instead of a password: the
// authenticate message's NT response is HMAC-MD5 of the server's challenge,
// the user and the domain under that secret, so the proxy can tell that the
// helper answered its own challenge for the user it names.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::testing {

using NtlmChallenge = std::array<std::uint8_t, 8>;

struct NtlmAuthenticate {
  std::string domain;  // as UTF-16LE on the wire, kept here in ASCII
  std::string user;
  std::string nt_response;
};

// The message type (1, 2 or 3) of bytes that begin with "NTLMSSP\0".
std::optional<std::uint32_t> ntlm_message_type(std::string_view message);

std::string ntlm_negotiate_message();
std::string ntlm_challenge_message(const NtlmChallenge& challenge);
std::optional<NtlmChallenge> parse_ntlm_challenge(std::string_view message);
std::string ntlm_authenticate_message(const NtlmAuthenticate& authenticate);
std::optional<NtlmAuthenticate> parse_ntlm_authenticate(std::string_view message);

// HMAC-MD5 under `secret` of the challenge, the user and the domain.
std::string ntlm_stand_in_proof(std::string_view secret, const NtlmChallenge& challenge, std::string_view user,
                                std::string_view domain);

std::string base64_encode_bytes(std::string_view bytes);
std::optional<std::string> base64_decode_bytes(std::string_view text);

}  // namespace tarvo::testing
