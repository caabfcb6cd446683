/*
 * Performs one GET as a chain of libcurl transfers, one per URL, each with a fresh handle and its
 * own Hop. The callbacks note in the Hop why they ended a transfer, and the loop reads those notes
 * before libcurl's result code, which would only say that a callback gave up. A redirect has to
 * pass the client's policy before the next transfer starts. The deadline and the list of visited
 * URLs span the whole chain.
 */
#include "desktop/update/update_http.hpp"

#include "account/http_transport.hpp"
#include "common/text/ascii.hpp"
#include "common/url/curl_handles.hpp"
#include "common/url/http_header_line.hpp"
#include "common/url/url.hpp"
#include "desktop/update/update_urls.hpp"

#include <curl/curl.h>

#include <fmt/format.h>

#include <memory>
#include <vector>

namespace tarvo::desktop {

namespace {

using Clock = std::chrono::steady_clock;

using EasyHandle = common::CurlEasyHandle;
using HeaderList = common::CurlHeaderList;

bool append(HeaderList& list, const std::string& line) { return common::append_header(list, line); }

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request of the chain, as the callbacks see it.
struct Hop {
  CURL* handle = nullptr;
  const UpdateFetch* fetch = nullptr;
  std::optional<std::chrono::milliseconds> read_timeout;
  // Runs from construction, so connecting and waiting for the first header count towards the read
  // time-out too.
  Clock::time_point last_read = Clock::now();
  long status = 0;
  // Belongs to the head being read: on_header clears it at each status line, so an interim head
  // leaves nothing behind for the real one.
  std::optional<std::string> location;
  std::optional<std::uint64_t> total;
  bool redirect = false;
  bool refused_status = false;
  bool too_large = false;
  bool stalled = false;
  std::string body;
};

// The head decides what happens to the body: a redirect's and an error's
// are never read, and a body announced larger than the cap is not started.
// False ends the transfer.
bool accept_head(Hop& hop) {
  curl_easy_getinfo(hop.handle, CURLINFO_RESPONSE_CODE, &hop.status);
  if (hop.status < 200) return true;  // an interim head; the real one follows
  if (is_redirect_status(hop.status) && hop.location) {
    hop.redirect = true;
    return false;
  }
  // Also takes in a 3xx that is not followed, such as 304, or a 302 without a Location.
  if (hop.status > 299) {
    hop.refused_status = true;
    return false;
  }
  // libcurl reports -1 for an unknown length. The total then stays empty, and the limit is
  // enforced by on_body alone.
  curl_off_t announced = -1;
  curl_easy_getinfo(hop.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  if (announced >= 0) hop.total = static_cast<std::uint64_t>(announced);
  if (hop.total && *hop.total > hop.fetch->body_limit) {
    hop.too_large = true;
    return false;
  }
  return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  hop.last_read = Clock::now();
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    hop.location.reset();
    return line.size();
  }
  // A short count makes libcurl end the transfer.
  if (line == "\r\n" || line == "\n") return accept_head(hop) ? line.size() : 0;
  if (const auto field = common::split_header_line(line); field && common::ascii_iequals(field->name, "location")) {
    hop.location = std::string(field->value);
  }
  return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  hop.last_read = Clock::now();
  const size_t length = size * count;
  // The body never grows past the limit, so the subtraction cannot wrap. With a limit of 10 and 8
  // bytes held, a piece of 2 is taken and a piece of 3 ends the transfer.
  if (length > hop.fetch->body_limit - hop.body.size()) {
    hop.too_large = true;
    return 0;
  }
  hop.body.append(data, length);
  if (hop.fetch->on_chunk) hop.fetch->on_chunk(length, hop.total);
  return length;
}

// libcurl calls this about once a second even while nothing arrives, which
// is what the read time-out needs.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& hop = *static_cast<Hop*>(user);
  // Each header line or piece of body moves last_read forward, so a slow but steady answer is not
  // cut off here. Returning non-zero makes libcurl abort the transfer.
  if (hop.read_timeout && Clock::now() - hop.last_read > *hop.read_timeout) {
    hop.stalled = true;
    return 1;
  }
  return 0;
}

// Returns false if any option could not be set. libcurl keeps the pointers to the two lists, the
// Hop and the error buffer without copying what they point to, so the caller has to keep all of
// them alive and in place until the transfer has run.
bool apply_settings(CURL* handle, const std::string& url, const UpdateFetch& fetch, const UpdateClientSettings& client,
                    std::optional<std::chrono::milliseconds> remaining, const std::optional<UpdateTestTransport>& test,
                    HeaderList& headers, HeaderList& connect_to, Hop& hop, char* error_text) {
  bool ok = true;
  // After the first failure ok stays false and the remaining options are skipped. The protocol
  // setting applies to every hop, so a plain HTTP address fails in libcurl even if a redirect
  // policy let it through.
  auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(handle, option, value) == CURLE_OK; };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_VERBOSE, 0L);
  if (client.connect_timeout) set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client.connect_timeout->count()));
  // libcurl reads 0 as no time-out at all, hence the floor of 1 ms.
  if (remaining) set(CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(remaining->count())));
  if (!fetch.accept.empty()) ok = ok && append(headers, "Accept: " + fetch.accept);
  if (headers) set(CURLOPT_HTTPHEADER, headers.get());
  if (test) {
    ok = ok && append(connect_to, test->connect_to);
    set(CURLOPT_CONNECT_TO, connect_to.get());
    set(CURLOPT_CAINFO, test->ca_file.c_str());
    // A proxy from the developer's environment must not stand between the
    // client and the loopback server.
    set(CURLOPT_NOPROXY, "*");
  }
  set(CURLOPT_ERRORBUFFER, error_text);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &hop);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &hop);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &on_progress);
  set(CURLOPT_XFERINFODATA, &hop);
  return ok;
}

}  // namespace

// Values the caller had already set in these members are replaced.
UpdateClientSettings configure_update_client(UpdateClientSettings settings) {
  settings.connect_timeout = kUpdateConnectTimeout;
  settings.read_timeout = kUpdateReadTimeout;
  settings.redirect_policy = update_redirect_policy;
  return settings;
}

tl::expected<std::string, std::string> fetch_update_resource(const UpdateFetch& fetch,
                                                             const UpdateClientSettings& client,
                                                             const std::optional<UpdateTestTransport>& test) {
  if (!account::http_transport_ready()) return tl::unexpected(std::string("the HTTP library is not available"));
  // Fixed once for the chain: with 20 s allowed and 5 s spent on a redirect, the next transfer
  // gets about 15 s.
  const auto deadline = fetch.timeout ? std::optional(Clock::now() + *fetch.timeout) : std::nullopt;
  std::vector<std::string> visited;
  std::string url = fetch.url;
  for (;;) {
    std::optional<std::chrono::milliseconds> remaining;
    if (deadline) {
      remaining = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      if (remaining->count() <= 0) return tl::unexpected(std::string("the update request timed out"));
    }
    EasyHandle handle(curl_easy_init());
    if (!handle) return tl::unexpected(std::string("the update request could not be made"));
    HeaderList headers;
    HeaderList connect_to;
    Hop hop;
    hop.handle = handle.get();
    hop.fetch = &fetch;
    hop.read_timeout = client.read_timeout;
    char error_text[CURL_ERROR_SIZE] = {};
    if (!apply_settings(handle.get(), url, fetch, client, remaining, test, headers, connect_to, hop, error_text)) {
      return tl::unexpected(std::string("the update request could not be made"));
    }
    const CURLcode code = curl_easy_perform(handle.get());

    // Has to come before the look at code: on_header ends the transfer by a short count, so
    // curl_easy_perform reports an error even for an orderly redirect.
    if (hop.redirect) {
      std::optional<std::string> target;
      // A Location may be relative, so it is joined to the URL of this hop, not to the first one.
      // If either step fails, target stays empty and the redirect is refused.
      if (auto current = common::Url::parse(url)) {
        if (auto joined = current->join(*hop.location)) target = joined->serialize();
      }
      // Added before the policy is asked, so at the first redirect the policy sees a list of one
      // URL, and the list's length is the number of redirects including this one.
      visited.push_back(url);
      if (!target || !client.redirect_policy || !client.redirect_policy(*target, visited)) {
        return tl::unexpected(std::string(kUpdateRedirectRejected));
      }
      url = std::move(*target);
      continue;
    }
    if (hop.refused_status) return tl::unexpected(fmt::format("the update server answered with status {}", hop.status));
    if (hop.too_large) return tl::unexpected(fmt::format("the answer is larger than {} bytes", fetch.body_limit));
    if (hop.stalled) return tl::unexpected(std::string("the update server stopped sending"));
    // libcurl gives this code both when connecting took too long and when the time left for the
    // chain ran out.
    if (code == CURLE_OPERATION_TIMEDOUT) return tl::unexpected(std::string("the update request timed out"));
    if (code != CURLE_OK) {
      // libcurl may leave the buffer empty on a failure; the general text for the code then stands
      // in.
      return tl::unexpected(
          fmt::format("the update request failed: {}", error_text[0] != '\0' ? error_text : curl_easy_strerror(code)));
    }
    return std::move(hop.body);
  }
}

}  // namespace tarvo::desktop
