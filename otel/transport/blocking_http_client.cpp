/*
 * Sends one HTTP request at a time over a reused libcurl easy handle. build parses the TLS
 * material, makes the handle and sets its lasting options; send adds the request's own options,
 * runs the transfer and turns the outcome into a response or an error. The callbacks reach the
 * shared Transfer through pointers registered on the handle: on_body and on_header fill it,
 * on_progress asks its stop whether to go on. Copies of a client share one State, and with it the
 * handle, the mutex and the connections.
 */
#include "otel/transport/blocking_http_client.hpp"

#include "common/url/curl_handles.hpp"
#include "common/url/sendable_header.hpp"

#include <fmt/format.h>

#include <mutex>
#include <string>

namespace tarvo::otel {

using http_client::IoError;
using http_client::IoErrorKind;

namespace {

// What the callbacks and send exchange during one transfer. stop points at the caller's object and
// must be set before curl_easy_perform, because on_progress dereferences it without a check.
struct Transfer {
  http_client::Response response;
  bool too_large = false;
  const http_client::TelemetryStop* stop = nullptr;
};

}  // namespace

// The handle keeps raw pointers to detail, transfer and, with TLS material, the State itself, so a
// State must stay at one address. build makes it under a shared_ptr for this; moving a client
// moves just the pointer.
struct BlockingHttpClient::State {
  std::chrono::milliseconds timeout{0};
  std::optional<http_client::ExtraRootCertificate> roots;
  std::optional<http_client::ClientIdentity> identity;
  // One handle, so that its connections are reused; one request at a time.
  // The options that hold for every request are set on it once; a request
  // sets only its own URL, method, headers and body.
  std::mutex mutex;
  common::CurlEasyHandle handle;
  Transfer transfer;
  char detail[CURL_ERROR_SIZE] = {0};
  // An exporter sends the same headers every time: the list of the last
  // request is kept and made again only when they change.
  http_client::HeaderMap listed_headers;
  common::CurlHeaderList header_list;
};

namespace {

// libcurl hands the body over in pieces, so the limit is tested against the sum before each
// append. A body that ends exactly at the limit passes; the first piece that would go past it is
// dropped whole.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (transfer->response.body.size() + bytes > http_client::kTelemetryResponseLimit) {
    transfer->too_large = true;
    // Returning fewer bytes than were given makes libcurl end the transfer with a write error;
    // too_large lets send tell this case from other failures.
    return 0;
  }
  transfer->response.body.append(data, bytes);
  return bytes;
}

// Called once for each header line, which is not NUL-terminated, hence the explicit length.
// "Content-Type: text/plain\r\n" is stored as "Content-Type" and "text/plain"; the blank line that
// ends the headers has no colon and is passed over.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A status line starts a new set of headers, so those of an interim answer such as a 1xx do
    // not mix with the final ones. "HTTP/1.1 200 OK" gives the version "HTTP/1.1".
    transfer->response.headers.clear();
    transfer->response.version = std::string(line.substr(0, line.find(' ')));
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
    transfer->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

// A non-zero result makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which send then maps back
// to the reason by asking stop again.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* transfer = static_cast<const Transfer*>(user);
  return transfer->stop->revoked() || transfer->stop->abandoned() ? 1 : 0;
}

// The extra roots beside the ones libcurl loaded, and the identity.
CURLcode on_ssl_context(CURL*, void* context, void* user) {
  auto* ssl = static_cast<SSL_CTX*>(context);
  const auto* state = static_cast<const BlockingHttpClient::State*>(user);
  if (state->roots) {
    X509_STORE* store = SSL_CTX_get_cert_store(ssl);
    // The store takes a reference of its own, so the certificates in State stay owned by State and
    // serve later connections too.
    for (const auto& cert : state->roots->certificates) X509_STORE_add_cert(store, cert.get());
  }
  if (state->identity) {
    const auto& chain = state->identity->chain;
    // The first certificate of the chain is the client's own; the ones after it are sent along as
    // intermediates.
    if (chain.empty() || SSL_CTX_use_certificate(ssl, chain.front().get()) != 1) return CURLE_SSL_CERTPROBLEM;
    for (std::size_t i = 1; i < chain.size(); ++i) {
      // SSL_CTX_add_extra_chain_cert takes over the caller's reference. Without the extra one,
      // freeing the context would free a certificate that State still holds.
      X509_up_ref(chain[i].get());
      if (SSL_CTX_add_extra_chain_cert(ssl, chain[i].get()) != 1) return CURLE_SSL_CERTPROBLEM;
    }
    // Set after the certificate, so that OpenSSL can compare the two and refuse a key that does
    // not belong to it.
    if (SSL_CTX_use_PrivateKey(ssl, state->identity->key.get()) != 1) return CURLE_SSL_CERTPROBLEM;
  }
  return CURLE_OK;
}

// What every request of the handle shares: the callbacks and their data,
// the time-out, the protocols and the TLS material.
bool set_lasting_options(BlockingHttpClient::State& state) {
  CURL* handle = state.handle.get();
  bool ok = true;
  // After the first failure the remaining options are skipped and ok stays false. curl_easy_setopt
  // is variadic, so each value must already have the exact type its option expects, such as 1L and
  // not 1.
  auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(handle, option, value) == CURLE_OK; };
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_ERRORBUFFER, state.detail);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(state.timeout.count()));
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &state.transfer);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &state.transfer);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &on_progress);
  set(CURLOPT_XFERINFODATA, &state.transfer);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  // Set just when there is material to add, because a libcurl whose TLS backend lacks this hook
  // rejects the option and the build would fail.
  if (state.roots || state.identity) {
    set(CURLOPT_SSL_CTX_FUNCTION, &on_ssl_context);
    set(CURLOPT_SSL_CTX_DATA, &state);
  }
  return ok;
}

std::shared_ptr<const http_client::ErrorObject> failure(IoErrorKind kind, std::string text) {
  return std::make_shared<IoError>(IoError::custom(kind, std::move(text)));
}

// The header lines of a request, and an empty Expect line so that libcurl
// never holds a large body back to wait for a "100 Continue".
tl::expected<common::CurlHeaderList, std::shared_ptr<const http_client::ErrorObject>> header_lines(
    const http_client::Request& request) {
  common::CurlHeaderList lines;
  bool ok = true;
  for (const auto& [name, value] : request.headers) {
    // A line break inside a name or value would end the line early and start another header, so
    // the whole request is refused before libcurl sees it.
    if (!common::is_sendable_header(name, value)) {
      return tl::unexpected(failure(IoErrorKind::InvalidInput,
                                    "a request header is empty or holds a colon in its name, a line break or NUL"));
    }
    // libcurl reads "Name:" with nothing after it as an order to leave that header out; "Name;" is
    // its form for sending a header with an empty value.
    ok = ok && common::append_header(lines, value.empty() ? name + ";" : name + ": " + value);
  }
  ok = ok && common::append_header(lines, "Expect:");
  if (!ok) return tl::unexpected(failure(IoErrorKind::InvalidInput, "the request cannot be sent: " + request.url));
  return lines;
}

}  // namespace

tl::expected<BlockingHttpClient, IoError> BlockingHttpClient::build(std::chrono::milliseconds timeout,
                                                                    const std::optional<TlsFile>& ca_certificate,
                                                                    const std::optional<TlsIdentityFiles>& identity) {
  // Made on the heap first, because set_lasting_options registers addresses inside it.
  auto state = std::make_shared<State>();
  state->timeout = timeout;
  if (ca_certificate) {
    auto parsed = http_client::parse_extra_root_certificate(ca_certificate->bytes);
    if (!parsed) {
      return tl::unexpected(IoError::custom(IoErrorKind::InvalidData,
                                            fmt::format("failed to parse certificate {}: {}",
                                                        ca_certificate->path.string(), parsed.error().message())));
    }
    state->roots = std::move(*parsed);
  }
  if (identity) {
    auto parsed = http_client::parse_client_identity(identity_pem(*identity));
    if (!parsed) {
      return tl::unexpected(IoError::custom(
          IoErrorKind::InvalidData, fmt::format("failed to parse client identity using {} and {}: {}",
                                                identity->certificate.path.string(), identity->key.path.string(),
                                                parsed.error().message())));
    }
    state->identity = std::move(*parsed);
  }
  state->handle.reset(curl_easy_init());
  if (!state->handle || !set_lasting_options(*state)) {
    return tl::unexpected(IoError::custom(IoErrorKind::Other, "the HTTP client cannot be made"));
  }
  BlockingHttpClient client;
  client.state_ = std::move(state);
  return client;
}

std::chrono::milliseconds BlockingHttpClient::timeout() const { return state_->timeout; }

// Needs a client that came from build, as a default-constructed one has no State. An HTTP error
// status such as 503 is still returned as a response; errors stand for requests that were refused
// or transfers that did not complete.
http_client::TelemetryResult BlockingHttpClient::send(const http_client::Request& request,
                                                      const http_client::TelemetryStop& stop) const {
  // Held for the whole transfer, so a second caller waits here, and that wait does not count
  // towards its time-out.
  std::lock_guard lock(state_->mutex);
  CURL* handle = state_->handle.get();
  if (!state_->header_list || request.headers != state_->listed_headers) {
    // Dropped before the new list is made: if header_lines fails, the empty list forces a rebuild
    // next time even when the headers equal listed_headers.
    state_->header_list.reset();
    auto lines = header_lines(request);
    if (!lines) return tl::unexpected(std::move(lines).error());
    state_->header_list = std::move(*lines);
    state_->listed_headers = request.headers;
  }
  Transfer& transfer = state_->transfer;
  // Assigned in place, since the handle holds the address of this object; it also clears what the
  // last request left behind.
  transfer = Transfer{};
  transfer.stop = &stop;
  // libcurl may fail without writing a message, and an old one would then be reported for this
  // request.
  state_->detail[0] = '\0';
  bool ok = true;
  auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(handle, option, value) == CURLE_OK; };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  set(CURLOPT_HTTPHEADER, state_->header_list.get());
  // The body is sent from where it lies, never copied.
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body ? request.body->size() : 0));
  set(CURLOPT_POSTFIELDS, request.body ? request.body->data() : "");
  if (!ok) return tl::unexpected(failure(IoErrorKind::InvalidInput, "the request cannot be sent: " + request.url));
  const CURLcode code = curl_easy_perform(handle);
  // The caller's stop may be gone once send returns, so the pointer is not kept.
  transfer.stop = nullptr;
  // Tested before code, which for this case holds just a general write error.
  if (transfer.too_large) {
    return tl::unexpected(failure(IoErrorKind::InvalidData, http_client::telemetry_response_too_large_text()));
  }
  // stop is asked again only after an abort by callback, so an answer that arrived in full is kept
  // even if permission is revoked just afterwards. Revocation wins when both reasons hold.
  if (code == CURLE_ABORTED_BY_CALLBACK && stop.revoked()) {
    return tl::unexpected(std::make_shared<http_client::RouteAwareRequestError>(
        http_client::RouteAwareRequestError::Policy{http_client::NetworkPolicyError::Revoked}));
  }
  if (code == CURLE_ABORTED_BY_CALLBACK && stop.abandoned()) {
    return tl::unexpected(failure(IoErrorKind::TimedOut, std::string(http_client::kTelemetryRequestAbandoned)));
  }
  if (code != CURLE_OK) {
    const std::string text = state_->detail[0] != '\0' ? state_->detail : curl_easy_strerror(code);
    const auto kind = code == CURLE_OPERATION_TIMEDOUT ? IoErrorKind::TimedOut : IoErrorKind::Other;
    return tl::unexpected(failure(kind, fmt::format("error sending request for url ({}): {}", request.url, text)));
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = status;
  return std::move(transfer.response);
}

}  // namespace tarvo::otel
