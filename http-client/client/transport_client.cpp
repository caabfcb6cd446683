#include "http-client/client/transport_client.hpp"

#include "common/logging/logging.hpp"
#include "common/text/ascii.hpp"
#include "common/url/curl_handles.hpp"
#include "common/url/http_header_line.hpp"
#include "common/url/sendable_header.hpp"
#include "common/url/url.hpp"
#include "http-client/errors/io_error.hpp"
#include "http-client/errors/text_error.hpp"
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
constexpr long kKeptIdleConnectionSeconds = 365L * 24 * 60 * 60;

auto log() { return common::logger("tarvo::http_client"); }

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the callbacks of one transfer fill in.
struct Exchange {
  Response response;
  bool body_too_large = false;
  bool cancelled = false;
  const std::atomic<bool>* cancel = nullptr;
  std::atomic<std::uint8_t>* redirect_observer = nullptr;
  bool following = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t bytes = size * count;
  if (exchange->response.body.size() + bytes > kResponseBodyLimit) {
    exchange->body_too_large = true;
    return 0;
  }
  exchange->response.body.append(data, bytes);
  return bytes;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new head (after a redirect or a 1xx answer) replaces the one before.
    exchange->response.headers.clear();
    const std::size_t space = line.find(' ');
    const std::string_view code = space == std::string_view::npos ? std::string_view() : line.substr(space + 1, 3);
    if (exchange->following && exchange->redirect_observer != nullptr && code.size() == 3 && code[0] == '3') {
      exchange->redirect_observer->store(1);
    }
    return line.size();
  }
  if (const auto field = common::split_header_line(line)) {
    exchange->response.headers.emplace_back(std::string(field->name), std::string(field->value));
  }
  return line.size();
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* exchange = static_cast<Exchange*>(user);
  if (exchange->cancel != nullptr && exchange->cancel->load()) {
    exchange->cancelled = true;
    return 1;
  }
  return 0;
}

std::string version_text(long version) {
  switch (version) {
    case CURL_HTTP_VERSION_1_0: return "HTTP/1.0";
    case CURL_HTTP_VERSION_2_0: return "HTTP/2.0";
    case CURL_HTTP_VERSION_3: return "HTTP/3.0";
    default: return "HTTP/1.1";
  }
}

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

TransportError transport_error(CURLcode code, const char* detail_buffer, const Exchange& exchange,
                               const std::string& url) {
  std::string detail = detail_buffer[0] != '\0' ? detail_buffer : curl_easy_strerror(code);
  if (exchange.cancelled) {
    return TransportError(TransportErrorKind::Request, url,
                          std::make_shared<IoError>(IoError::custom(IoErrorKind::Other, "request cancelled")));
  }
  if (exchange.body_too_large) {
    return TransportError(TransportErrorKind::Body, url,
                          std::make_shared<IoError>(IoError::custom(
                              IoErrorKind::InvalidData, fmt::format("response body exceeds {} bytes", kResponseBodyLimit))));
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

// The URL as it may be logged: without user name and password.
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

struct TransportClient::Engine {
  TransportSettings settings;
  RootStore builtin_roots;  // for the built-in back-end: system roots and the extra ones
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
  std::mutex idle_mutex;
  std::vector<CURL*> idle;  // easy handles between requests

  ~Engine() {
    for (CURL* handle : idle) curl_easy_cleanup(handle);
    if (share != nullptr) curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Engine*>(user)->share_locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Engine*>(user)->share_locks[data].unlock(); }

  static CURLcode on_ssl_context(CURL*, void* context, void* user) {
    auto* engine = static_cast<Engine*>(user);
    auto* ssl = static_cast<SSL_CTX*>(context);
    if (engine->settings.tls_backend == TlsBackend::Builtin) {
      const ClientIdentity* identity = engine->settings.identity ? &*engine->settings.identity : nullptr;
      return apply_builtin_tls(ssl, engine->builtin_roots, identity) ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
    }
    X509_STORE* store = SSL_CTX_get_cert_store(ssl);
    for (const auto& cert : engine->settings.extra_roots) X509_STORE_add_cert(store, cert.get());
    ERR_clear_error();
    return CURLE_OK;
  }

  CURL* take_handle() {
    {
      std::lock_guard lock(idle_mutex);
      if (!idle.empty()) {
        CURL* handle = idle.back();
        idle.pop_back();
        curl_easy_reset(handle);
        return handle;
      }
    }
    return curl_easy_init();
  }

  void give_back(CURL* handle) {
    std::lock_guard lock(idle_mutex);
    idle.push_back(handle);
  }

  bool apply_settings(CURL* handle) {
    bool ok = true;
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(handle, option, value) == CURLE_OK; };
    set(CURLOPT_SHARE, share);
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
    if (settings.connect_timeout) {
      set(CURLOPT_CONNECTTIMEOUT_MS, std::max<long>(1, static_cast<long>(settings.connect_timeout->count())));
    }
    if (settings.tls_backend == TlsBackend::Builtin || !settings.extra_roots.empty()) {
      set(CURLOPT_SSL_CTX_FUNCTION, &Engine::on_ssl_context);
      set(CURLOPT_SSL_CTX_DATA, this);
    }
    if (std::holds_alternative<NoProxySetting>(settings.proxy)) {
      set(CURLOPT_PROXY, "");  // an empty proxy also stops libcurl reading the variables
    } else if (const auto* proxy = std::get_if<ProxySetting>(&settings.proxy)) {
      set(CURLOPT_PROXY, proxy->url.c_str());
      if (proxy->no_proxy) set(CURLOPT_NOPROXY, proxy->no_proxy->c_str());
    }
    return ok;
  }
};

tl::expected<TransportClient, TransportError> TransportClient::build(TransportSettings settings,
                                                                     HeaderMap default_headers,
                                                                     RequestLogging request_logging) {
  init_curl_once();
  if (const auto* proxy = std::get_if<ProxySetting>(&settings.proxy)) {
    std::string url = proxy->url.find("://") == std::string::npos ? "http://" + proxy->url : proxy->url;
    auto parsed = common::Url::parse(url);
    static constexpr std::array<std::string_view, 6> kProxySchemes = {"http", "https", "socks4", "socks4a", "socks5",
                                                                     "socks5h"};
    if (!parsed || !parsed->host() || parsed->host()->empty() ||
        std::find(kProxySchemes.begin(), kProxySchemes.end(), parsed->scheme()) == kProxySchemes.end()) {
      return tl::unexpected(TransportError::builder("the proxy URL cannot be used: " + proxy->url));
    }
  }
  for (const auto& [name, value] : default_headers) {
    if (!common::is_sendable_header(name, value)) {
      return tl::unexpected(TransportError::builder("a default header cannot be sent: " + name));
    }
  }
  auto engine = std::make_shared<Engine>();
  if (settings.tls_backend == TlsBackend::Builtin) {
    engine->builtin_roots.anchors = shared_native_roots()->anchors;
    for (const auto& cert : settings.extra_roots) engine->builtin_roots.anchors.push_back(cert);
  }
  engine->settings = std::move(settings);
  engine->share = curl_share_init();
  if (engine->share == nullptr) return tl::unexpected(TransportError::builder("the HTTP client cannot be made"));
  curl_share_setopt(engine->share, CURLSHOPT_LOCKFUNC, &Engine::lock);
  curl_share_setopt(engine->share, CURLSHOPT_UNLOCKFUNC, &Engine::unlock);
  curl_share_setopt(engine->share, CURLSHOPT_USERDATA, engine.get());
  curl_share_setopt(engine->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(engine->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  TransportClient client;
  client.engine_ = std::move(engine);
  client.default_headers_ = std::make_shared<const HeaderMap>(std::move(default_headers));
  client.request_logging_ = request_logging;
  return client;
}

tl::expected<Response, TransportError> TransportClient::send_request(Request request) const {
  merge_default_headers(request.headers, *default_headers_);
  for (auto& [name, values] : inject_trace_context()) {
    std::erase_if(request.headers, [&](const auto& header) { return common::ascii_iequals(header.first, name); });
    request.headers.emplace_back(name, values);
  }
  auto parsed = common::Url::parse(request.url);
  if (!parsed) return tl::unexpected(TransportError::builder("the URL does not parse: " + parsed.error()));
  if (parsed->scheme() != "http" && parsed->scheme() != "https") {
    return tl::unexpected(TransportError::builder("the URL scheme is not http or https: " + parsed->scheme()));
  }
  common::CurlHeaderList header_list;
  for (const auto& [name, value] : request.headers) {
    if (!common::is_sendable_header(name, value)) {
      return tl::unexpected(TransportError::builder(
          "a request header is empty or holds a colon in its name, a line break or NUL", request.url));
    }
    if (!common::append_header(header_list, value.empty() ? name + ";" : name + ": " + value)) {
      return tl::unexpected(TransportError::builder("the request headers cannot be held", request.url));
    }
  }
  common::append_header(header_list, "Expect:");

  Engine& engine = *engine_;
  CURL* handle = engine.take_handle();
  if (handle == nullptr) return tl::unexpected(TransportError::builder("the HTTP client cannot be made", request.url));
  Exchange exchange;
  exchange.cancel = request.cancel.get();
  exchange.redirect_observer = engine.settings.redirect_observer.get();
  exchange.following = engine.settings.follow_redirects;
  char detail[CURL_ERROR_SIZE] = {0};
  bool ok = engine.apply_settings(handle);
  auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(handle, option, value) == CURLE_OK; };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_ERRORBUFFER, detail);
  set(CURLOPT_HTTPHEADER, header_list.get());
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &exchange);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &exchange);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &on_progress);
  set(CURLOPT_XFERINFODATA, &exchange);
  if (request.total_timeout) set(CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(request.total_timeout->count())));
  if (request.body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    set(CURLOPT_POSTFIELDS, request.body->data());
  }
  if (request.method == "GET" && !request.body) {
    set(CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (request.method != "POST" || !request.body) {
    if (!request.body) set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (!ok) {
    curl_easy_cleanup(handle);
    return tl::unexpected(TransportError::builder("the HTTP client refused the request", request.url));
  }
  const CURLcode code = curl_easy_perform(handle);
  long status = 0;
  long version = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(handle, CURLINFO_HTTP_VERSION, &version);
  // libcurl points at these until the next set-up of the handle.
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  engine.give_back(handle);
  if (code != CURLE_OK) return tl::unexpected(transport_error(code, detail, exchange, request.url));
  exchange.response.status = status;
  exchange.response.version = version_text(version);
  return std::move(exchange.response);
}

tl::expected<Response, TransportError> TransportClient::execute_logged(Request request) const {
  const std::string method = request.method;
  const std::string url = loggable_url(request.url);
  auto result = send_request(std::move(request));
  if (request_logging_ == RequestLogging::Disabled) return result;
  if (result) {
    log()->debug("Request completed method={} url={} status={} headers={} version={}", method, url,
                 status_text(result->status), headers_text(result->headers), result->version);
  } else {
    log()->debug("Request failed method={} url={} error={}", method, url, result.error().message());
  }
  return result;
}

std::string TransportClient::debug() const {
  return fmt::format("TransportClient {{ request_logging: {}, .. }}",
                     request_logging_ == RequestLogging::Enabled ? "Enabled" : "Disabled");
}

void merge_default_headers(HeaderMap& request_headers, const HeaderMap& defaults) {
  const HeaderMap own = request_headers;
  for (const auto& [name, value] : defaults) {
    if (!has_header(own, name)) request_headers.emplace_back(name, value);
  }
}

HeaderMap inject_trace_context() { return {}; }

}  // namespace tarvo::http_client
