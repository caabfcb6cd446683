#pragma once

// Which web addresses the image tools may fetch: only public HTTPS on the
// default port, without credentials, and only hosts whose every address
// lies on the public internet. The address rule also sees through the IPv6
// forms that carry an IPv4 address (mapped, NAT64, 6to4, IPv4-compatible),
// since each of them can lead into a private network.

#include "common/url/url.hpp"

#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::documents {

inline constexpr std::string_view kSourceUrlRule =
    "Image sources must use public HTTPS without credentials on port 443";

// An absolute URL (no base) that is https, has a host, no user name or
// password and port 443 in effect; the URL parser's text for one that does
// not parse, kSourceUrlRule for any other.
tl::expected<common::Url, std::string> parse_source_url(std::string_view text);

// One IPv4 or IPv6 address in network byte order.
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first four

  // "1.2.3.4" or "2001:db8::1" (no brackets); nothing for any other text.
  static std::optional<IpAddress> parse(std::string_view text);
  // The canonical text of the address ("::ffff:10.0.0.1", "2606:4700::1").
  std::string text() const;
  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// False for loopback, private, shared, link-local, multicast, reserved and
// documentation ranges, and for IPv6 forms whose embedded IPv4 address is
// such an address.
bool is_public_address(const IpAddress& address);

}  // namespace tarvo::documents
