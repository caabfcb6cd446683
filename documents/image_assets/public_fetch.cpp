// The guarded public fetch; see public_fetch.hpp.

#include "documents/image_assets/public_fetch.hpp"

#include "common/text/ascii.hpp"
#include "common/url/curl_handles.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

namespace tarvo::documents {
namespace {

// An empty value passes, since there is no character to fail the test. A carriage return inside
// the value, any other control byte except tab, or a byte above 0x7E makes it fail.
bool printable_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
  });
}

// Returns a view into the caller's string, which must outlive the result. A value of nothing but
// blanks comes back empty.
std::string_view trim_header_value(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' ||
                            value.back() == '\n')) {
    value.remove_suffix(1);
  }
  return value;
}

// What one response delivered: its last head's headers and the body.
struct Exchange {
  // Borrowed from request_once for the length of the transfer, so that on_header can query it. It
  // is set back to null before the Exchange is returned, because the handle is freed there.
  CURL* curl = nullptr;
  std::optional<std::string> location;
  std::optional<std::string> content_type;
  std::string body;
  // Set by the callbacks when they abort a transfer themselves; curl would report just a generic
  // write error.
  bool too_large = false;
  std::vector<IpAddress> pinned;
  std::uint16_t port = 443;
  bool refused_address = false;
};

// curl calls this once per complete header line, line ending included and without a terminating
// null. Returning anything but the line's length aborts the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  // A status line opens a new head, for instance the final answer after an interim 1xx one. Values
  // from the earlier head are dropped so that they cannot be taken for the final response's.
  if (line.starts_with("HTTP/")) {
    exchange.location.reset();
    exchange.content_type.reset();
    return length;
  }
  // The blank line ends the head, so status and declared length are both known here, and an
  // oversized body is refused before any of it is read.
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(exchange.curl, CURLINFO_RESPONSE_CODE, &status);
    // Stays negative when the response declares no length, as with chunked transfer. Such a body
    // passes this test and is left to the count in on_body.
    curl_off_t declared = -1;
    curl_easy_getinfo(exchange.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    if (status >= 200 && status <= 299 && declared > static_cast<curl_off_t>(kMaxFetchedBytes)) {
      exchange.too_large = true;
      return 0;
    }
    return length;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  const std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
  // The value still has its leading blank here; fetch_public_resource trims it. When a header is
  // repeated within one head, the last one wins.
  if (common::ascii_iequals(name, "location")) exchange.location = std::string(value);
  if (common::ascii_iequals(name, "content-type")) exchange.content_type = std::string(value);
  return length;
}

// Tests the size before appending, so the body never grows past the limit: exactly 20,971,520
// bytes pass and one more aborts. This holds for a response of any status, and also when the
// declared length was missing.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  if (exchange.body.size() + length > kMaxFetchedBytes) {
    exchange.too_large = true;
    return 0;
  }
  exchange.body.append(data, length);
  return length;
}

// Fills the same layout as IpAddress::parse: an IPv4 address takes four bytes and the other twelve
// stay zero. The comparison with the pinned list depends on that, since it covers all sixteen
// bytes. Families other than IPv4 and IPv6 give nothing.
std::optional<IpAddress> socket_address(const sockaddr* address) {
  IpAddress ip;
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    std::memcpy(ip.bytes.data(), &v4->sin_addr, 4);
    return ip;
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    ip.v6 = true;
    std::memcpy(ip.bytes.data(), &v6->sin6_addr, 16);
    return ip;
  }
  return std::nullopt;
}

// The address must be IPv4 or IPv6, as everything that is not AF_INET is read as IPv6.
// open_pinned_socket ensures this by testing the result of socket_address first.
std::uint16_t socket_port(const sockaddr* address) {
  if (address->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
  return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
}

// The last guard: curl may open a socket only to a checked address.
curl_socket_t open_pinned_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto& exchange = *static_cast<Exchange*>(user);
  const auto ip = socket_address(&address->addr);
  // The order matters: `ip` is tested before it is dereferenced and before the port is read. A
  // checked address on a different port is refused too.
  const bool pinned = ip && std::find(exchange.pinned.begin(), exchange.pinned.end(), *ip) != exchange.pinned.end() &&
                      socket_port(&address->addr) == exchange.port;
  if (!pinned) {
    // Lets request_once tell this refusal from an ordinary connection failure, as curl reports
    // both as a failed connect.
    exchange.refused_address = true;
    return CURL_SOCKET_BAD;
  }
  // Close-on-exec keeps the descriptor from leaking into programs the process starts while the
  // fetch is running.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// The host as the resolver and curl's pinning table take it: an IPv6
// literal without its brackets.
std::string bare_host(const common::Url& url) {
  // The URL must have a host; parse_source_url rejects one without.
  std::string host = *url.host();
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

std::string pinning_entry(const common::Url& url, std::uint16_t port, const std::vector<IpAddress>& addresses) {
  std::string entry = *url.host() + ":" + std::to_string(port) + ":";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) entry += ",";
    entry += addresses[i].v6 ? "[" + addresses[i].text() + "]" : addresses[i].text();
  }
  return entry;
}

struct Hop {
  long status = 0;
  Exchange exchange;
};

// Makes a single request without following redirects. Any HTTP status, 404 included, is a success
// here and is judged by the caller; the error text covers set-up, size and transport failures.
// `addresses` must come from checked_addresses, as these become the allowed connection targets.
tl::expected<Hop, std::string> request_once(const common::Url& url, const std::vector<IpAddress>& addresses,
                                            const Connector& connector) {
  // The static runs curl's global set-up once per process, even with several threads arriving
  // together. If it fails, the result is kept and each later request fails as well.
  static const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  common::CurlEasyHandle curl(curl_ready ? curl_easy_init() : nullptr);
  if (!curl) return tl::unexpected(std::string("failed to create the HTTP client"));
  Hop hop;
  Exchange& exchange = hop.exchange;
  exchange.curl = curl.get();
  exchange.pinned = addresses;
  exchange.port = connector.port;
  const std::string target = url.serialize();
  // curl does not copy these lists, so they have to live until the transfer is over.
  common::CurlHeaderList resolve;
  common::CurlHeaderList connect_to;
  if (!common::append_header(resolve, pinning_entry(url, connector.port, addresses))) {
    return tl::unexpected(std::string("failed to create the HTTP client"));
  }
  // The URL itself stays on port 443, so another port is reached by redirecting the connection:
  // with 8443 the entry reads "host:443::8443", where the empty third field keeps the host. The
  // certificate is still checked against the URL's host name.
  if (connector.port != 443 && !common::append_header(connect_to, *url.host() + ":443::" +
                                                                      std::to_string(connector.port))) {
    return tl::unexpected(std::string("failed to create the HTTP client"));
  }
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  // The chain stops at the first option curl rejects, and nothing is then sent. Redirects stay off
  // so that fetch_public_resource can check each target first. The empty proxy and the "*"
  // exemption override proxy settings from the environment, which would otherwise move the
  // connection to another machine. NOSIGNAL keeps time-outs from using signals in a threaded
  // process.
  bool built = curl_easy_setopt(h, CURLOPT_URL, target.c_str()) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_NOPROXY, "*") == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(kFetchTimeout.count() * 1000)) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                                static_cast<long>(kFetchConnectTimeout.count() * 1000)) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(kImageUserAgent).c_str()) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get()) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_pinned_socket) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &exchange) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer) == CURLE_OK;
  if (built && connect_to) built = curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get()) == CURLE_OK;
  if (built && !connector.ca_pem.empty()) {
    // curl_blob takes a non-const pointer, hence the cast; with the copy flag curl keeps its own
    // copy of the certificates.
    curl_blob blob{const_cast<char*>(connector.ca_pem.data()), connector.ca_pem.size(), CURL_BLOB_COPY};
    built = curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
  }
  if (!built) return tl::unexpected(std::string("failed to configure the HTTP client"));
  const CURLcode code = curl_easy_perform(h);
  exchange.curl = nullptr;
  // Comes before the result code, because an abort by on_header or on_body also makes curl fail,
  // with a less useful message.
  if (exchange.too_large) return tl::unexpected(std::string(kSourceTooLarge));
  if (code != CURLE_OK) {
    // curl asked for a socket to an address nobody checked.
    if (exchange.refused_address) return tl::unexpected(std::string(kNotPublicAddresses));
    const std::string reason = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    return tl::unexpected(std::string(kImageDownloadPrefix) + reason);
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &hop.status);
  return hop;
}

tl::expected<std::vector<IpAddress>, std::string> checked_addresses(const common::Url& url,
                                                                    const FetchNetwork& network) {
  auto resolved = network.resolve(bare_host(url));
  if (!resolved) return tl::unexpected(std::string(kImageDnsPrefix) + resolved.error());
  std::vector<IpAddress> addresses;
  for (const std::string& text : *resolved) {
    const auto address = IpAddress::parse(text);
    if (!address || !network.admits(*address)) return tl::unexpected(std::string(kNotPublicAddresses));
    if (std::find(addresses.begin(), addresses.end(), *address) == addresses.end()) addresses.push_back(*address);
  }
  if (addresses.empty()) return tl::unexpected(std::string(kNotPublicAddresses));
  return addresses;
}

tl::expected<std::vector<std::string>, std::string> resolve_with_getaddrinfo(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo would list each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), "443", &hints, &found);
  if (rc != 0) return tl::unexpected(std::string(::gai_strerror(rc)));
  std::vector<std::string> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (const auto ip = socket_address(entry->ai_addr)) addresses.push_back(ip->text());
  }
  ::freeaddrinfo(found);
  return addresses;
}

}  // namespace

std::string http_status_failure(long status) {
  return "Image source returned HTTP " + std::to_string(status) +
         "; choose another source instead of retrying unchanged";
}

namespace {

std::mutex test_network_mutex;
std::optional<FetchNetwork> test_network;

}  // namespace

// Returns a copy made under the lock, so a fetch already running keeps its network when a test
// sets another.
FetchNetwork image_fetch_network() {
  std::lock_guard lock(test_network_mutex);
  return test_network ? *test_network : production_fetch_network();
}

void set_image_fetch_network(std::optional<FetchNetwork> network) {
  std::lock_guard lock(test_network_mutex);
  test_network = std::move(network);
}

FetchNetwork production_fetch_network() {
  return {.resolve = resolve_with_getaddrinfo, .admits = is_public_address, .connect = {}};
}

tl::expected<PublicResource, std::string> fetch_public_resource(const common::Url& url) {
  return fetch_public_resource(url, image_fetch_network());
}

tl::expected<PublicResource, std::string> fetch_public_resource(const common::Url& url,
                                                                const FetchNetwork& network) {
  common::Url current = url;
  // The count is tested before each request. With a limit of 5, up to six requests are made; a
  // redirect from the sixth raises the count to 6 and ends here before its target is resolved.
  for (int redirects = 0;; ++redirects) {
    if (redirects > kMaxImageRedirects) return tl::unexpected(std::string(kTooManyRedirects));
    // Resolved and checked anew for each hop, even when a redirect stays on the same host.
    auto addresses = checked_addresses(current, network);
    if (!addresses) return tl::unexpected(addresses.error());
    auto hop = request_once(current, *addresses, network.connect);
    if (!hop) return tl::unexpected(hop.error());
    Exchange& exchange = hop->exchange;
    if (hop->status >= 300 && hop->status <= 399) {
      if (!exchange.location || !printable_header_value(*exchange.location)) {
        return tl::unexpected(std::string(kRedirectWithoutLocation));
      }
      // A relative location such as "/a.png" is resolved against the current hop, not the URL the
      // caller passed.
      auto next = current.join(trim_header_value(*exchange.location));
      if (!next) return tl::unexpected(next.error());
      // The full source rule applies again, so a redirect to plain HTTP, to another port or to a
      // URL with credentials ends the fetch.
      auto checked = parse_source_url(next->serialize());
      if (!checked) return tl::unexpected(checked.error());
      current = std::move(*checked);
      continue;
    }
    if (hop->status < 200 || hop->status > 299) return tl::unexpected(http_status_failure(hop->status));
    PublicResource resource{.url = current, .content_type = {}, .body = std::move(exchange.body)};
    if (exchange.content_type) {
      const std::string_view value = trim_header_value(*exchange.content_type);
      // An unprintable type leaves the field empty and does not fail the fetch.
      if (printable_header_value(value)) resource.content_type = std::string(value);
    }
    return resource;
  }
}

}  // namespace tarvo::documents
