/*
 * Turns a Request into a libcurl transfer, and what libcurl reports back into a Response or a
 * TransportError. build() checks the settings and ties one Core, with its settings, roots and
 * engine, to a runtime; clones share that Core. For a request, prepare() completes and checks the
 * headers, gathers what libcurl will point at in a Flight, and returns the function that starts
 * the transfer. The engine then has configure_flight() set the options, libcurl feeds on_header()
 * and on_body(), and finish_flight() makes the result. Running transfers hold both Core and
 * Flight, since libcurl keeps raw pointers into them. The blocking calls wait on this same path.
 */
#include "http-client/client/transport_client.hpp"

#include "common/logging/logging.hpp"
#include "common/text/ascii.hpp"
#include "common/url/curl_handles.hpp"
#include "common/url/http_header_line.hpp"
#include "common/url/sendable_header.hpp"
#include "common/url/url.hpp"
#include "http-client/errors/io_error.hpp"
#include "http-client/client/transfer_engine.hpp"
#include "http-client/errors/text_error.hpp"
#include "http-client/proxy/proxy_rules.hpp"
#include "http-client/tls/native_roots.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

namespace tarvo::http_client {
namespace {

// Responses are read into memory; a body past this is refused, not kept.
constexpr std::size_t kResponseBodyLimit = 64u << 20;
// Idle pooled connections close after this unless the client keeps them.
constexpr long kIdleConnectionSeconds = 90;
// 365 days are 31,536,000 seconds, which still fits a 32-bit long.
constexpr long kKeptIdleConnectionSeconds = 365L * 24 * 60 * 60;

auto log() { return common::logger("tarvo::http_client"); }

// What the callbacks of one transfer fill in.
struct Exchange {
  Response response;
  std::size_t body_limit = kResponseBodyLimit;
  // Tells transport_error() that on_body() itself stopped the transfer; libcurl's code alone would
  // only speak of a failed write.
  bool body_too_large = false;
  std::atomic<std::uint8_t>* redirect_observer = nullptr;
  bool following = false;
  // Set by configure_flight() before the transfer runs; keep_cookie() asks it for the URL of the
  // current hop.
  CURL* handle = nullptr;
  // Not owned: the store belongs to the Core's settings, which the transfer's finish function
  // keeps alive. Null means that no cookies are kept.
  const CookieStore* cookies = nullptr;
};

// The limit is inclusive: with a limit of 10 and 8 bytes held, 2 more are taken, while 3 more make
// 11 and are refused. Returning fewer bytes than were offered makes libcurl abort the transfer, so
// nothing past the limit is stored.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t bytes = size * count;
  if (exchange->response.body.size() + bytes > exchange->body_limit) {
    exchange->body_too_large = true;
    return 0;
  }
  exchange->response.body.append(data, bytes);
  return bytes;
}

// Set-Cookie values go to the store with the URL of the hop that sent them.
void keep_cookie(const Exchange& exchange, std::string_view value) {
  const char* effective = nullptr;
  curl_easy_getinfo(exchange.handle, CURLINFO_EFFECTIVE_URL, &effective);
  // Without a URL that parses there is no host to file the cookie under, so it is dropped and the
  // transfer goes on.
  if (effective == nullptr) return;
  if (auto url = common::Url::parse(effective)) exchange.cookies->store({std::string(value)}, *url);
}

// Hands libcurl up to size * count bytes of the upload. Zero means the end of the body to libcurl,
// so a body without a reader is sent as an empty one.
std::size_t on_streamed_body(char* out, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<StreamedBody*>(user);
  return body->read ? body->read(out, size * count) : 0;
}

// libcurl calls this once for each complete header line, status lines included. Every path returns
// the full line length, because any other count would make libcurl abort the transfer; a line that
// does not split into name and value is passed over.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new head (after a redirect or a 1xx answer) replaces the one before.
    exchange->response.headers.clear();
    // In "HTTP/1.1 302 Found" the first space is at index 8, so the code is "302". A status line
    // without a space gives an empty code, which the size check below rejects before code[0] is
    // read.
    const std::size_t space = line.find(' ');
    const std::string_view code = space == std::string_view::npos ? std::string_view() : line.substr(space + 1, 3);
    if (exchange->following && exchange->redirect_observer != nullptr && code.size() == 3 && code[0] == '3') {
      exchange->redirect_observer->store(1);
    }
    return line.size();
  }
  if (const auto field = common::split_header_line(line)) {
    if (exchange->cookies != nullptr && common::ascii_iequals(field->name, "set-cookie")) {
      keep_cookie(*exchange, field->value);
    }
    exchange->response.headers.emplace_back(std::string(field->name), std::string(field->value));
  }
  return line.size();
}

std::string version_text(long version) {
  switch (version) {
    case CURL_HTTP_VERSION_1_0: return "HTTP/1.0";
    case CURL_HTTP_VERSION_2_0: return "HTTP/2.0";
    case CURL_HTTP_VERSION_3: return "HTTP/3.0";
    default: return "HTTP/1.1";
  }
}

// Covers name lookup, connecting, proxy and TLS set-up, certificate trouble included. A time-out
// while connecting is not among them: libcurl reports it as CURLE_OPERATION_TIMEDOUT, which
// transport_error() turns into a Timeout error.
bool is_connect_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_PROXY:
      return true;
    default:
      return false;
  }
}

TransportError cancelled_error(const std::string& url) {
  return TransportError(TransportErrorKind::Request, url,
                        std::make_shared<IoError>(IoError::custom(IoErrorKind::Other, std::string(kRequestCancelled))));
}

constexpr long kProxyAuthenticationRequired = 407;

// Picks the error kind from the most specific evidence first, so the order of the checks matters.
// The text is libcurl's detail for this transfer, or its general text for the code when the buffer
// stayed empty.
TransportError transport_error(CURLcode code, const char* detail_buffer, const Exchange& exchange,
                               const std::string& url, long connect_code) {
  std::string detail = detail_buffer[0] != '\0' ? detail_buffer : curl_easy_strerror(code);
  // Comes before the checks on the code, since libcurl has no code of its own for a proxy that
  // answers CONNECT with 407; only the CONNECT status tells it apart.
  if (connect_code == kProxyAuthenticationRequired) {
    auto leaf = std::make_shared<IoError>(IoError::custom(IoErrorKind::Other, std::string(kProxyAuthorizationRequired)));
    return TransportError(TransportErrorKind::Connect, url,
                          std::make_shared<TextError>("ConnectError", std::string(kConnectLinkText), std::move(leaf)));
  }
  // Comes before the code is looked at: the abort by on_body() reaches here as a write error and
  // would otherwise end as a plain Request error.
  if (exchange.body_too_large) {
    return TransportError(TransportErrorKind::Body, url,
                          std::make_shared<IoError>(IoError::custom(
                              IoErrorKind::InvalidData, fmt::format("response body exceeds {} bytes", exchange.body_limit))));
  }
  if (code == CURLE_OPERATION_TIMEDOUT) {
    return TransportError(TransportErrorKind::Timeout, url,
                          std::make_shared<IoError>(IoError::custom(IoErrorKind::TimedOut, std::move(detail))));
  }
  auto leaf = std::make_shared<IoError>(IoError::custom(IoErrorKind::Other, std::move(detail)));
  if (is_connect_failure(code)) {
    return TransportError(TransportErrorKind::Connect, url,
                          std::make_shared<TextError>("ConnectError", std::string(kConnectLinkText), std::move(leaf)));
  }
  if (code == CURLE_TOO_MANY_REDIRECTS) return TransportError(TransportErrorKind::Redirect, url, std::move(leaf));
  return TransportError(TransportErrorKind::Request, url, std::move(leaf));
}

// Writes the headers for the log as {"content-type": "text/plain", "set-cookie": Sensitive}: names
// in lower case, and the values of the two names below replaced by a bare word without quotes.
std::string headers_text(const HeaderMap& headers) {
  std::string out = "{";
  for (std::size_t i = 0; i < headers.size(); ++i) {
    const bool sensitive = common::ascii_lower(headers[i].first) == "set-cookie" ||
                           common::ascii_lower(headers[i].first) == "authorization";
    out += fmt::format("{}\"{}\": {}", i == 0 ? "" : ", ", common::ascii_lower(headers[i].first),
                       sensitive ? std::string("Sensitive") : "\"" + headers[i].second + "\"");
  }
  return out + "}";
}

}  // namespace

std::shared_ptr<common::AsyncRuntime> process_http_runtime() {
  // The shared pointer is allocated and never deleted, so no destructor takes the loop down at
  // process exit while a client may still use it. The static's initialisation is thread-safe, so
  // threads that call first at the same time get the same runtime.
  static const auto* runtime = new std::shared_ptr<common::AsyncRuntime>(common::AsyncRuntime::current_thread());
  return *runtime;
}

// libcurl gets the address of this object as callback data, so it must stay in place for as long
// as a transfer can open a connection; it is therefore held through shared pointers and not
// copied.
struct TransportClient::Core {
  TransportSettings settings;
  RootStore builtin_roots;  // for the built-in back-end: system roots and the extra ones
  // Declared last and so released first, before the settings and roots that on_ssl_context()
  // reads.
  std::shared_ptr<TransferEngine> engine;

  // libcurl calls this with the context of a new TLS connection, before the handshake. For the
  // built-in back-end it applies the client's own roots and identity; otherwise it adds the extra
  // roots to the store already in the context. A failure is returned as CURLE_SSL_CERTPROBLEM,
  // which is_connect_failure() counts, so the caller sees a Connect error.
  static CURLcode on_ssl_context(CURL*, void* context, void* user) {
    auto* core = static_cast<Core*>(user);
    auto* ssl = static_cast<SSL_CTX*>(context);
    if (core->settings.tls_backend == TlsBackend::Builtin) {
      const ClientIdentity* identity = core->settings.identity ? &*core->settings.identity : nullptr;
      return apply_builtin_tls(ssl, core->builtin_roots, identity) ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
    }
    X509_STORE* store = SSL_CTX_get_cert_store(ssl);
    for (const auto& cert : core->settings.extra_roots) X509_STORE_add_cert(store, cert.get());
    // OpenSSL's error queue belongs to the thread; an entry left by adding a certificate could be
    // taken for a failure of a later TLS call.
    ERR_clear_error();
    return CURLE_OK;
  }

  // Sets the options that depend only on the client, not on the request. After the first refusal
  // the helper sets nothing more, and false is returned.
  bool apply_settings(CURL* handle) {
    bool ok = true;
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(handle, option, value) == CURLE_OK; };
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, settings.follow_redirects ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    set(CURLOPT_VERBOSE, 0L);
    set(CURLOPT_QUICK_EXIT, 1L);
    set(CURLOPT_TCP_NODELAY, 1L);
    set(CURLOPT_MAXAGE_CONN, settings.keep_idle_connections ? kKeptIdleConnectionSeconds : kIdleConnectionSeconds);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (settings.http2_only) set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE));
    // At least 1 ms, because libcurl reads 0 as its default connect time-out: a setting of 0 ms
    // becomes 1 and fails fast instead of waiting for minutes.
    if (settings.connect_timeout) {
      set(CURLOPT_CONNECTTIMEOUT_MS, std::max<long>(1, static_cast<long>(settings.connect_timeout->count())));
    }
    // The built-in back-end always needs the callback, as its roots and identity are applied
    // there; the system one needs it only to add extra roots.
    if (settings.tls_backend == TlsBackend::Builtin || !settings.extra_roots.empty()) {
      set(CURLOPT_SSL_CTX_FUNCTION, &Core::on_ssl_context);
      set(CURLOPT_SSL_CTX_DATA, this);
    }
    // The third alternative, LibraryProxyDefault, matches neither branch. The option then stays
    // unset, which is what makes libcurl read the proxy variables.
    if (std::holds_alternative<NoProxySetting>(settings.proxy)) {
      set(CURLOPT_PROXY, "");  // an empty proxy also stops libcurl reading the variables
    } else if (const auto* proxy = std::get_if<ProxySetting>(&settings.proxy)) {
      set(CURLOPT_PROXY, proxy->url.c_str());
      // Without a list of its own an empty one, so that libcurl does not
      // take NO_PROXY from the environment for a proxy the desktop named.
      set(CURLOPT_NOPROXY, proxy->no_proxy ? proxy->no_proxy->c_str() : "");
    }
    // libcurl ignores every proxy when it connects to a local socket.
    if (settings.unix_socket_path) set(CURLOPT_UNIX_SOCKET_PATH, settings.unix_socket_path->c_str());
    // False as soon as one option was refused, even if others before it were taken.
    return ok;
  }
};

namespace {

// One request on its way: what libcurl reads from and writes into until
// the transfer ends.
struct Flight {
  // Must not change while the transfer runs: libcurl copies the URL and the method, but reads a
  // body given through CURLOPT_POSTFIELDS straight from here.
  Request request;
  common::CurlHeaderList header_list;
  Exchange exchange;
  char detail[CURL_ERROR_SIZE] = {0};
};

// Sets up the handle for one request. With options_kept the client's settings are already on it,
// and only the request's own options are set again, among them every pointer into the previous
// Flight. An option that is set here only under a condition must be reflected in
// options_kind_of(), or a kept handle would carry it into the next request.
bool configure_flight(TransportClient::Core& core, Flight& flight, CURL* handle, bool options_kept) {
  bool ok = options_kept || core.apply_settings(handle);
  auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(handle, option, value) == CURLE_OK; };
  const Request& request = flight.request;
  flight.exchange.handle = handle;
  // A request can lower the limit but not raise it: 1 MiB stays 1 MiB, while 100 MiB becomes the
  // general 64 MiB.
  if (request.response_body_limit) flight.exchange.body_limit = std::min(*request.response_body_limit, kResponseBodyLimit);
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_ERRORBUFFER, flight.detail);
  set(CURLOPT_HTTPHEADER, flight.header_list.get());
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &flight.exchange);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &flight.exchange);
  // Here too 0 has a meaning of its own in libcurl, no time limit at all, so a limit of 0 ms is
  // sent as 1.
  if (request.total_timeout) set(CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(request.total_timeout->count())));
  // The size is given explicitly because libcurl would otherwise take the length up to the first
  // NUL byte.
  if (request.body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    set(CURLOPT_POSTFIELDS, request.body->data());
  } else if (request.streamed_body) {
    set(CURLOPT_UPLOAD, 1L);
    set(CURLOPT_READFUNCTION, &on_streamed_body);
    set(CURLOPT_READDATA, request.streamed_body.get());
    // Without a known length libcurl sends an HTTP/1.1 upload in chunks.
    if (request.streamed_body->length) {
      set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(*request.streamed_body->length));
    }
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // The upload option implies PUT and the custom method has just replaced that word. The choice
    // below must be skipped: CURLOPT_HTTPGET, for one, would switch the upload off again.
    return ok;
  }
  // POST with a body needs no branch, as CURLOPT_POSTFIELDS already implies it. Other methods, and
  // a GET that has a body, keep libcurl's request type and only have the method word replaced.
  if (request.method == "GET" && !request.body) {
    set(CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (request.method != "POST" || !request.body) {
    if (!request.body) set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  return ok;
}

// Runs once the transfer is over and reads all it needs from the handle before the engine can use
// it again. The missing code is checked first, since a cancelled transfer may have no handle
// either.
SendResult finish_flight(Flight& flight, CURL* handle, std::optional<CURLcode> code) {
  const std::string& url = flight.request.url;
  if (!code) return tl::unexpected(cancelled_error(url));
  if (handle == nullptr) return tl::unexpected(TransportError::builder("the HTTP client cannot be made", url));
  long status = 0;
  long version = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(handle, CURLINFO_HTTP_VERSION, &version);
  long connect_code = 0;
  curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connect_code);
  // libcurl points at these until the next set-up of the handle.
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  if (*code == CURLE_BAD_FUNCTION_ARGUMENT) {
    return tl::unexpected(TransportError::builder("the HTTP client refused the request", url));
  }
  if (*code != CURLE_OK) return tl::unexpected(transport_error(*code, flight.detail, flight.exchange, url, connect_code));
  flight.exchange.response.status = status;
  flight.exchange.response.version = version_text(version);
  // Moves the response out, so the Flight cannot be finished a second time.
  return std::move(flight.exchange.response);
}

// A GET without a body sets the same options as every other one with the
// same time limit, beside those configure_flight() sets each time. Through a
// proxy, or with a user name in the URL (an '@' anywhere), every handle is
// reset, so that no authentication state carries over.
std::string options_kind_of(const TransportSettings& settings, const Request& request) {
  // Any setting but a direct connection counts as a possible proxy, also LibraryProxyDefault,
  // where the environment may name one.
  if (!std::holds_alternative<NoProxySetting>(settings.proxy)) return {};
  if (request.method != "GET" || request.body || request.streamed_body) return {};
  if (request.url.find('@') != std::string::npos) return {};
  // The limit is part of the name because configure_flight() leaves the time-out alone when a
  // request has none. With 5000 ms the kind is "GET 5000", without a limit "GET"; were they one
  // kind, the second request would inherit the 5000 ms of the first.
  return request.total_timeout ? fmt::format("GET {}", request.total_timeout->count()) : std::string("GET");
}

// Header checks and the header list: everything that can refuse a request
// before a byte leaves.
tl::expected<common::CurlHeaderList, TransportError> header_list_of(const Request& request) {
  // A client sends to one address over and over, and the same text always
  // parses the same: the last URL this thread found sendable is not parsed
  // again.
  thread_local std::string last_sendable_url;
  // The remembered URL starts out empty, so an empty request URL has to be tested by itself, or it
  // would match and skip the parse.
  if (request.url.empty() || request.url != last_sendable_url) {
    auto parsed = common::Url::parse(request.url);
    if (!parsed) return tl::unexpected(TransportError::builder("the URL does not parse: " + parsed.error()));
    if (parsed->scheme() != "http" && parsed->scheme() != "https") {
      return tl::unexpected(TransportError::builder("the URL scheme is not http or https: " + parsed->scheme()));
    }
    // Stored only after both checks passed, so a refused URL is parsed and refused again each
    // time.
    last_sendable_url = request.url;
  }
  common::CurlHeaderList header_list;
  for (const auto& [name, value] : request.headers) {
    if (!common::is_sendable_header(name, value)) {
      return tl::unexpected(TransportError::builder(
          "a request header is empty or holds a colon in its name, a line break or NUL", request.url));
    }
    // libcurl takes "Name:" as an order to leave that header out; "Name;" is its form for sending
    // a header with an empty value.
    if (!common::append_header(header_list, value.empty() ? name + ";" : name + ": " + value)) {
      return tl::unexpected(TransportError::builder("the request headers cannot be held", request.url));
    }
  }
  // In libcurl's notation this removes the "Expect: 100-continue" it may add to larger uploads,
  // and with it the wait for the server's interim answer.
  common::append_header(header_list, "Expect:");
  return header_list;
}

}  // namespace

tl::expected<TransportClient, TransportError> TransportClient::build(TransportSettings settings,
                                                                     HeaderMap default_headers,
                                                                     RequestLogging request_logging) {
  if (const auto* proxy = std::get_if<ProxySetting>(&settings.proxy); proxy != nullptr && !usable_proxy_url(proxy->url)) {
    return tl::unexpected(TransportError::builder("the proxy URL cannot be used: " + proxy->url));
  }
  for (const auto& [name, value] : default_headers) {
    if (!common::is_sendable_header(name, value)) {
      return tl::unexpected(TransportError::builder("a default header cannot be sent: " + name));
    }
  }
  TransportClient client;
  client.runtime_ = common::AsyncRuntime::current();
  // The choice is made once, here: a client built outside a runtime stays on the process-wide one,
  // even if it is later used inside another.
  if (!client.runtime_) client.runtime_ = process_http_runtime();
  auto core = std::make_shared<Core>();
  if (settings.tls_backend == TlsBackend::Builtin) {
    // Works on a copy of the shared native roots, so the extra roots added next stay with this
    // client. Both steps read `settings` and must come before it is moved into the core.
    core->builtin_roots.anchors = shared_native_roots()->anchors;
    for (const auto& cert : settings.extra_roots) core->builtin_roots.anchors.push_back(cert);
  }
  core->settings = std::move(settings);
  core->engine = TransferEngine::create(client.runtime_->executor());
  if (!core->engine) return tl::unexpected(TransportError::builder("the HTTP client cannot be made"));
  client.core_ = std::move(core);
  client.default_headers_ = std::make_shared<const HeaderMap>(std::move(default_headers));
  client.request_logging_ = request_logging;
  return client;
}

asio::any_io_executor TransportClient::loop_executor() const { return runtime_->executor(); }

// Does all the work that can refuse a request in the caller's own call, but starts nothing. The
// returned function moves its captures out when it runs, so it may be called only once.
std::function<void()> TransportClient::prepare(Request request, asio::cancellation_slot slot, Completion done) const {
  merge_default_headers(request.headers, *default_headers_);
  // Trace headers come after the defaults were merged and first remove any header of the same
  // name, so they win over both the request's and the default ones.
  for (auto& [name, values] : request.trace_context ? *request.trace_context : inject_trace_context()) {
    remove_header(request.headers, name);
    request.headers.emplace_back(name, values);
  }
  const CookieStore* cookies = core_->settings.cookie_store.get();
  // A Cookie header from the request or the defaults is already in place by now and keeps the
  // store's cookies out.
  if (cookies != nullptr && !has_header(request.headers, "cookie")) {
    if (auto url = common::Url::parse(request.url)) {
      if (auto cookie = cookies->read(*url)) request.headers.emplace_back("Cookie", std::move(cookie->value));
    }
  }
  // Runs after the last header was added, so trace and cookie headers pass the same checks as the
  // caller's.
  auto header_list = header_list_of(request);
  if (!header_list) {
    // Completed through the loop, never inside the caller's own call.
    return [executor = loop_executor(), done = std::move(done), error = std::move(header_list).error()]() mutable {
      asio::post(executor, [done = std::move(done), error = std::move(error)]() mutable {
        done(tl::unexpected(std::move(error)));
      });
    };
  }
  auto flight = std::make_shared<Flight>();
  flight->request = std::move(request);
  flight->header_list = std::move(*header_list);
  flight->exchange.redirect_observer = core_->settings.redirect_observer.get();
  flight->exchange.following = core_->settings.follow_redirects;
  flight->exchange.cookies = cookies;
  auto ticket = std::make_shared<TransferEngine::Ticket>();
  // The handler holds only weak pointers, so a slot that outlives the request keeps neither engine
  // nor ticket alive, and a late signal finds nothing to cancel.
  if (slot.is_connected()) {
    slot.assign([engine = std::weak_ptr<TransferEngine>(core_->engine), weak = std::weak_ptr(ticket)](
                    asio::cancellation_type type) {
      // Every type but none has the same effect: the transfer is taken off the handle.
      if (type == asio::cancellation_type::none) return;
      if (auto live = engine.lock()) live->cancel(weak);
    });
  }
  EngineTransfer transfer;
  transfer.configure = [core = core_, flight](CURL* handle, bool options_kept) {
    return configure_flight(*core, *flight, handle, options_kept);
  };
  // Reads the request from the flight, since `request` itself was moved from above.
  transfer.options_kind = options_kind_of(core_->settings, flight->request);
  // The settings (and the TLS callback's data) live until the transfer ends,
  // even when the last clone of the client goes first.
  transfer.finish = [core = core_, flight, done = std::move(done)](CURL* handle, std::optional<CURLcode> code) {
    done(finish_flight(*flight, handle, code));
  };
  return [engine = core_->engine, ticket, transfer = std::move(transfer)]() mutable {
    engine->start(ticket, std::move(transfer));
  };
}

SendResult TransportClient::send_request(Request request) const {
  // Copied first, because the request is moved into the wait and the error below still needs its
  // URL.
  const std::string url = request.url;
  auto result = runtime_->block_on<SendResult>(
      [this, request = std::move(request)](auto done) mutable { async_send_request(std::move(request), done); });
  // Two results are nested: the outer one fails when the wait on the runtime itself failed, the
  // inner one carries the outcome of the request.
  if (!result) return tl::unexpected(TransportError::builder(result.error(), url));
  return std::move(*result);
}

SendResult TransportClient::execute_logged(Request request) const {
  // Method and loggable URL are taken before the request is moved away.
  const std::string method = request.method;
  const std::string url = loggable_url(request.url);
  auto result = send_request(std::move(request));
  log_request_result(*this, method, url, result);
  return result;
}

// Builds the text anew from the parsed parts instead of cutting pieces out of the original. A URL
// that does not parse gives a fixed text, as it cannot be told which part of it holds a password.
std::string loggable_url(const std::string& url) {
  auto parsed = common::Url::parse(url);
  if (!parsed) return "<unparsable URL>";
  std::string out = parsed->scheme() + ":";
  if (parsed->host()) {
    out += "//" + *parsed->host();
    if (parsed->port()) out += fmt::format(":{}", *parsed->port());
  }
  out += parsed->path();
  if (parsed->query()) out += "?" + *parsed->query();
  return out;
}

void log_request_completed(const TransportClient& client, std::string_view method, std::string_view url,
                           const Response& response) {
  if (client.request_logging() == RequestLogging::Disabled) return;
  log()->debug("Request completed method={} url={} status={} headers={} version={}", method, url,
               status_text(response.status), headers_text(response.headers), response.version);
}

// Logs either outcome. A success goes through log_request_completed(), which tests the setting
// again because it is also called by itself.
void log_request_result(const TransportClient& client, std::string_view method, std::string_view url,
                        const SendResult& result) {
  if (client.request_logging() == RequestLogging::Disabled) return;
  if (result) {
    log_request_completed(client, method, url, *result);
  } else {
    log()->debug("Request failed method={} url={} error={}", method, url, result.error().message());
  }
}

// Logs only how the error is classed, as time-out or connect failure, without its message.
void log_route_request_failed(const TransportClient& client, std::string_view method, std::string_view url,
                              const TransportError& error) {
  if (client.request_logging() == RequestLogging::Disabled) return;
  log()->debug("Request failed method={} url={} is_timeout={} is_connect={}", method, url, error.is_timeout(),
               error.is_connect());
}

bool TransportClient::follows_redirects() const { return core_->settings.follow_redirects; }

std::string TransportClient::debug() const {
  return fmt::format("TransportClient {{ request_logging: {}, .. }}",
                     request_logging_ == RequestLogging::Enabled ? "Enabled" : "Disabled");
}

void merge_default_headers(HeaderMap& request_headers, const HeaderMap& defaults) {
  // The test uses the headers as they were on entry. If the defaults hold a name twice, with
  // values 1 and 2, and the request lacks it, both are added; a test against the growing list
  // would find the first and drop the second.
  const HeaderMap own = request_headers;
  for (const auto& [name, value] : defaults) {
    if (!has_header(own, name)) request_headers.emplace_back(name, value);
  }
}

}  // namespace tarvo::http_client
