// The source-URL and public-address rules; see source_url.hpp.

#include "documents/image_assets/source_url.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace tarvo::documents {

tl::expected<common::Url, std::string> parse_source_url(std::string_view text) {
  auto url = common::Url::parse(text);
  if (!url) return tl::unexpected(url.error());
  // The port test uses the scheme's default when the URL names none, so both no port and an
  // explicit 443 pass, while 8443 fails. The host is tested for presence before it is
  // dereferenced.
  const bool acceptable = url->scheme() == "https" && url->host().has_value() && !url->host()->empty() &&
                          url->username().empty() && url->password().empty() &&
                          url->port_or_known_default() == std::optional<std::uint16_t>(443);
  if (!acceptable) return tl::unexpected(std::string(kSourceUrlRule));
  return *url;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  // inet_pton needs a null-terminated string, which a string_view does not promise.
  const std::string copy(text);
  IpAddress address;
  // An IPv4 address leaves the last twelve bytes zero, so equal addresses compare equal whether
  // they were parsed here or read from a socket address.
  if (::inet_pton(AF_INET, copy.c_str(), address.bytes.data()) == 1) return address;
  address.v6 = true;
  if (::inet_pton(AF_INET6, copy.c_str(), address.bytes.data()) == 1) return address;
  return std::nullopt;
}

std::string IpAddress::text() const {
  // INET6_ADDRSTRLEN covers the longest IPv6 text with its terminator, so IPv4 fits as well.
  char out[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), out, sizeof out);
  return out;
}

namespace {

bool is_public_v4(const std::uint8_t* octet) {
  const unsigned a = octet[0], b = octet[1], c = octet[2];
  if (a == 0 || a == 10 || a == 127 || a >= 224) return false;
  if (a == 169 && b == 254) return false;
  if (a == 172 && b >= 16 && b <= 31) return false;
  if (a == 192 && b == 168) return false;
  if (a == 100 && b >= 64 && b <= 127) return false;
  if ((a == 192 && b == 0 && c == 2) || (a == 198 && b == 51 && c == 100) || (a == 203 && b == 0 && c == 113)) {
    return false;
  }
  return true;
}

bool all_zero(const std::uint8_t* bytes, std::size_t count) {
  return std::all_of(bytes, bytes + count, [](std::uint8_t byte) { return byte == 0; });
}

}  // namespace

bool is_public_address(const IpAddress& address) {
  const std::uint8_t* b = address.bytes.data();
  if (!address.v6) return is_public_v4(b);
  // ::ffff:a.b.c.d (mapped) and ::a.b.c.d (compatible, which takes in :: and
  // ::1 as 0.0.0.0 and 0.0.0.1) are judged by their IPv4 address.
  if (all_zero(b, 10) && b[10] == 0xFF && b[11] == 0xFF) return is_public_v4(b + 12);
  if (all_zero(b, 12)) return is_public_v4(b + 12);
  // NAT64 (64:ff9b::/96) and 6to4 (2002::/16) reach the IPv4 address they carry.
  static constexpr std::uint8_t kNat64[12] = {0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::memcmp(b, kNat64, sizeof kNat64) == 0) return is_public_v4(b + 12);
  if (b[0] == 0x20 && b[1] == 0x02) return is_public_v4(b + 2);
  // The mask keeps the top two bits of the second byte, so fe80 up to febf match.
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;  // fe80::/10
  if ((b[0] & 0xFE) == 0xFC) return false;                   // fc00::/7
  if (b[0] == 0xFF) return false;                            // ff00::/8
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return false;  // 2001:db8::/32
  return true;
}

}  // namespace tarvo::documents
