#pragma once

// The guarded fetch of a public web resource for the image tools. Every hop
// of a redirect chain is resolved, every address it resolves to is tested
// against the public-address rule, and the connection is pinned to exactly
// those addresses: curl never resolves the name itself, and a socket to any
// other address is refused. No proxy, no automatic redirects, fixed time-outs
// and a 20 MiB body limit counted while the body arrives.
//
// The resolver, the address policy and the connector are parameters, so that
// tests can point a test host at a loopback stand-in with its own authority
// while the same code path runs; production resolves with getaddrinfo,
// admits public addresses only and trusts the system's store.

#include "common/url/url.hpp"
#include "documents/image_assets/source_url.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents {

inline constexpr std::size_t kMaxFetchedBytes = 20'971'520;
inline constexpr int kMaxImageRedirects = 5;
inline constexpr std::chrono::seconds kFetchTimeout{120};
inline constexpr std::chrono::seconds kFetchConnectTimeout{30};
inline constexpr std::string_view kImageUserAgent = "Tarvo/0.1 (public document imagery)";

inline constexpr std::string_view kTooManyRedirects = "Too many image redirects";
inline constexpr std::string_view kImageDnsPrefix = "Image DNS: ";
inline constexpr std::string_view kNotPublicAddresses = "Image source must resolve only to public internet addresses";
inline constexpr std::string_view kImageDownloadPrefix = "Image download: ";
inline constexpr std::string_view kRedirectWithoutLocation = "Image redirect has no location";
inline constexpr std::string_view kSourceTooLarge = "Image source exceeds 20 MiB";

// "Image source returned HTTP {status}; choose another source instead of
// retrying unchanged".
std::string http_status_failure(long status);

struct PublicResource {
  common::Url url;           // the address that answered 2xx
  std::string content_type;  // empty when missing or not printable ASCII
  std::string body;
};

// The host's addresses (numeric texts), or the resolver's error text.
using HostResolver = std::function<tl::expected<std::vector<std::string>, std::string>(const std::string& host)>;
using AddressPolicy = std::function<bool(const IpAddress& address)>;

// How a checked address is reached: on `port` (443 but in tests), trusting
// `ca_pem` when set, else the system's store.
struct Connector {
  std::uint16_t port = 443;
  std::string ca_pem;
};

struct FetchNetwork {
  HostResolver resolve;
  AddressPolicy admits;
  Connector connect;
};

// getaddrinfo(host, 443), is_public_address, port 443 with the system store.
FetchNetwork production_fetch_network();

// The network the image tools fetch through: production_fetch_network(),
// unless a test has set another for this process.
FetchNetwork image_fetch_network();
// Tests only: the image tools fetch through `network` from now on (a test
// host mapped to a loopback stand-in, a policy admitting it, the stand-in's
// authority); std::nullopt returns to production.
void set_image_fetch_network(std::optional<FetchNetwork> network);

// Fetches `url`, which must already satisfy the source-URL rule, following
// at most five redirects under the same rules.
tl::expected<PublicResource, std::string> fetch_public_resource(const common::Url& url,
                                                                const FetchNetwork& network);
tl::expected<PublicResource, std::string> fetch_public_resource(const common::Url& url);

}  // namespace tarvo::documents
