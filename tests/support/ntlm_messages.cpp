// NTLM negotiate, challenge and authenticate messages with Unicode strings;
// see ntlm_messages.hpp.

#include "tests/support/ntlm_messages.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace tarvo::testing {
namespace {

constexpr std::string_view kSignature{"NTLMSSP\0", 8};
constexpr std::uint32_t kNegotiateUnicode = 0x00000001;
constexpr std::uint32_t kRequestTarget = 0x00000004;
constexpr std::uint32_t kNegotiateNtlm = 0x00000200;
constexpr std::uint32_t kAlwaysSign = 0x00008000;
constexpr std::uint32_t kClientFlags = kNegotiateUnicode | kRequestTarget | kNegotiateNtlm | kAlwaysSign;
// Fixed part of the challenge: signature 8, type 4, target buffer 8, flags 4, challenge 8,
// reserved 8 and target information buffer 8 make 48 bytes. The target name follows at that
// offset.
constexpr std::size_t kChallengeHeader = 48;
// Signature and type take 12 bytes, six security buffers take 48 and the flags 4, which makes 64.
// The payload starts there.
constexpr std::size_t kAuthenticateHeader = 64;

// Little-endian, lowest byte first: put(out, 3, 4) appends 03 00 00 00.
void put(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// The inverse of put, starting from the highest byte. It has no bounds check, so callers test the
// message size first.
std::uint32_t get(std::string_view bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

// Length, allocated length and offset of a field held after the header.
void security_buffer(std::string& out, std::size_t length, std::size_t offset) {
  put(out, static_cast<std::uint32_t>(length), 2);
  put(out, static_cast<std::uint32_t>(length), 2);
  put(out, static_cast<std::uint32_t>(offset), 4);
}

// Reads the buffer descriptor at `at` and returns the bytes it points to, as a view into message.
// Length and offset come from the message, so both are checked. Comparing length with size -
// offset, after offset is known to fit, avoids an unsigned wrap.
std::optional<std::string_view> field(std::string_view message, std::size_t at) {
  if (message.size() < at + 8) return std::nullopt;
  const std::uint32_t length = get(message, at, 2);
  const std::uint32_t offset = get(message, at + 4, 4);
  if (offset > message.size() || length > message.size() - offset) return std::nullopt;
  return message.substr(offset, length);
}

std::string utf16le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// Undoes utf16le: an odd number of bytes, or a unit whose high byte is not zero, gives nothing.
std::optional<std::string> ascii_of(std::string_view utf16) {
  if (utf16.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < utf16.size(); i += 2) {
    if (utf16[i + 1] != '\0') return std::nullopt;
    out.push_back(utf16[i]);
  }
  return out;
}

}  // namespace

std::optional<std::uint32_t> ntlm_message_type(std::string_view message) {
  // Twelve bytes are the signature and the type, so the read at offset 8 stays inside the message.
  if (message.size() < 12 || !message.starts_with(kSignature)) return std::nullopt;
  return get(message, 8, 4);
}

std::string ntlm_negotiate_message() {
  std::string out(kSignature);
  put(out, 1, 4);
  put(out, kClientFlags, 4);
  // Both fields are empty, and their offset 32 is the size of this message: 8 + 4 + 4 + 8 + 8.
  security_buffer(out, 0, 32);  // domain
  security_buffer(out, 0, 32);  // workstation
  return out;
}

std::string ntlm_challenge_message(const NtlmChallenge& challenge) {
  const std::string target = utf16le("EXAMPLE");
  std::string out(kSignature);
  put(out, 2, 4);
  // The name is 14 bytes in UTF-16, so it occupies offsets 48 to 61, and the empty target
  // information points at 62.
  security_buffer(out, target.size(), kChallengeHeader);
  put(out, kClientFlags | 0x00010000, 4);  // the target is a domain
  out.append(reinterpret_cast<const char*>(challenge.data()), challenge.size());
  out.append(8, '\0');                           // reserved
  security_buffer(out, 0, kChallengeHeader + target.size());  // no target information
  return out + target;
}

std::optional<NtlmChallenge> parse_ntlm_challenge(std::string_view message) {
  // An empty optional also compares unequal to 2, so bytes that are not NTLM at all are refused
  // here too. The size test covers the read of bytes 24 to 31 below.
  if (ntlm_message_type(message) != 2u || message.size() < kChallengeHeader) return std::nullopt;
  NtlmChallenge challenge{};
  for (std::size_t i = 0; i < challenge.size(); ++i) challenge[i] = static_cast<std::uint8_t>(message[24 + i]);
  return challenge;
}

std::string ntlm_authenticate_message(const NtlmAuthenticate& authenticate) {
  const std::string lm(24, '\0');
  const std::string domain = utf16le(authenticate.domain);
  const std::string user = utf16le(authenticate.user);
  const std::string workstation = utf16le("STANDIN");
  // Starts at the end of the header and grows by each part's size, so every descriptor gives the
  // place where that part lands.
  std::size_t offset = kAuthenticateHeader;
  std::string out(kSignature);
  put(out, 3, 4);
  // This order fixes the descriptor positions that parse_ntlm_authenticate reads (20, 28 and 36
  // for response, domain and user). The return statement must append the parts in the same order,
  // or the offsets would point at the wrong bytes.
  for (const std::string* part : {&lm, &authenticate.nt_response, &domain, &user, &workstation}) {
    security_buffer(out, part->size(), offset);
    offset += part->size();
  }
  security_buffer(out, 0, offset);  // no session key
  put(out, kClientFlags, 4);
  return out + lm + authenticate.nt_response + domain + user + workstation;
}

std::optional<NtlmAuthenticate> parse_ntlm_authenticate(std::string_view message) {
  if (ntlm_message_type(message) != 3u || message.size() < kAuthenticateHeader) return std::nullopt;
  const auto nt = field(message, 20);
  const auto domain = field(message, 28);
  const auto user = field(message, 36);
  // An empty field is accepted here; only a descriptor that reaches outside the message fails.
  if (!nt || !domain || !user) return std::nullopt;
  auto domain_text = ascii_of(*domain);
  auto user_text = ascii_of(*user);
  if (!domain_text || !user_text) return std::nullopt;
  return NtlmAuthenticate{std::move(*domain_text), std::move(*user_text), std::string(*nt)};
}

std::string ntlm_stand_in_proof(std::string_view secret, const NtlmChallenge& challenge, std::string_view user,
                                std::string_view domain) {
  std::string data(reinterpret_cast<const char*>(challenge.data()), challenge.size());
  data.append(user);
  // The separator keeps user and domain apart: without it "ab" with "c" would give the same data
  // as "a" with "bc".
  data.push_back('\\');
  data.append(domain);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_md5(), secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), digest, &length);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string base64_encode_bytes(std::string_view bytes) {
  // The extra byte is for the NUL that EVP_EncodeBlock writes after the text. Five bytes need 4 *
  // (7 / 3) + 1 = 9, and the resize leaves 8.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                   reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(size));
  return out;
}

std::optional<std::string> base64_decode_bytes(std::string_view text) {
  std::string out(text.size(), '\0');
  const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                   reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (size < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes. "AQ==" reports 3, and taking off the two
  // "=" leaves the one real byte.
  std::size_t padding = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
  out.resize(static_cast<std::size_t>(size) - padding);
  return out;
}

}  // namespace tarvo::testing
