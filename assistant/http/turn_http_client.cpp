#include "assistant/http/turn_http_client.hpp"

#include "account/curl_request.hpp"
#include "common/crypto/blake3.hpp"
#include "common/text/ascii.hpp"
#include "common/url/curl_handles.hpp"
#include "common/url/http_header_line.hpp"
#include "common/logging/logging.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string_view>
#include <utility>

namespace tarvo::assistant {
namespace {

using Clock = std::chrono::steady_clock;

// Body bytes a transfer holds for its reader before it stops taking more
// from the connection: a stream nobody reads at the moment (the turn is busy
// with another request) must not grow without bound.
constexpr std::size_t kPauseThreshold = std::size_t{1} << 20;
// Longer read timeouts are treated as this (the clock's range is finite).
constexpr std::chrono::nanoseconds kLongestReadTimeout = std::chrono::hours(24 * 365 * 10);

HttpClientError build_error(std::string detail) {
  return HttpClientError{.kind = HttpErrorKind::kBuild, .timeout = false, .connect = false, .detail = std::move(detail)};
}

// "HTTP/1.1 204 No Content" and "HTTP/2 200" give their status; anything
// else gives 0.
std::uint16_t parse_status_line(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  std::uint16_t status = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    status = static_cast<std::uint16_t>(status * 10 + (line[i] - '0'));
  }
  return status;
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
    case CURLE_SSL_INVALIDCERTSTATUS:
      return true;
    default:
      return false;
  }
}

// What a connection is made for: the origin, where it is reached (the test
// transport's mapping and authority), the proxy settings libcurl takes from
// the environment, and the credentials the requests carry. Hashed, so that
// an idle engine keeps no token in the clear.
std::string connection_key(const TransferRequest& request) {
  std::string key;
  const std::string_view url = request.url;
  const std::size_t scheme_end = url.find("://");
  const std::size_t authority_end =
      scheme_end == std::string_view::npos ? std::string_view::npos : url.find_first_of("/?#", scheme_end + 3);
  key.append(url.substr(0, authority_end)).push_back('\n');
  if (const auto test = account::test_transport()) {
    key.append(test->connect_to).push_back('\n');
    key.append(test->ca_file).push_back('\n');
  }
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    const char* value = std::getenv(name);
    key.append(name).push_back('=');
    if (value != nullptr) key.append(value);
    key.push_back('\n');
  }
  for (const auto& [name, value] : request.headers) {
    for (const std::string_view credential : {"Authorization", "Proxy-Authorization", "Cookie"}) {
      if (!common::ascii_iequals(name, credential)) continue;
      key.append(credential).push_back(':');
      key.append(value).push_back('\n');
    }
  }
  return common::blake3_hex(key);
}

// Engines kept between turns, so that a turn's requests go out on the
// connections an earlier turn left open instead of a new TCP and TLS
// handshake each. An engine is kept only while every request it carried had
// one connection key, and is handed only to a client whose first request has
// that same key; libcurl still matches each reused connection to the
// request's host, port, proxy and TLS settings, and checks that it is alive.
constexpr std::size_t kIdleEngines = 4;
// An engine is let go once it is this old, so that a changed certificate
// store (cached by libcurl in the engine) or a moved address is seen.
constexpr std::chrono::minutes kEngineLifetime{10};
// An engine idle this long has no connection worth keeping.
constexpr std::chrono::minutes kIdleLimit{2};

}  // namespace

struct TurnHttpClient::Engine {
  CURLM* multi = nullptr;
  std::string key;        // the connection key of its requests
  bool reusable = true;   // false once a request had another key
  Clock::time_point created = Clock::now();
  Clock::time_point idle_since = Clock::now();
  ~Engine() {
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
};

namespace {

class IdleEngines {
 public:
  std::unique_ptr<TurnHttpClient::Engine> take(const std::string& key) {
    std::vector<std::unique_ptr<TurnHttpClient::Engine>> expired;
    std::unique_ptr<TurnHttpClient::Engine> found;
    {
      const std::lock_guard lock(mutex_);
      expire_locked(Clock::now(), expired);
      const auto match = std::find_if(idle_.begin(), idle_.end(), [&](const auto& engine) { return engine->key == key; });
      if (match != idle_.end()) {
        found = std::move(*match);
        idle_.erase(match);
      }
    }
    return found;  // the expired ones close their connections outside the lock
  }

  void put(std::unique_ptr<TurnHttpClient::Engine> engine) {
    std::vector<std::unique_ptr<TurnHttpClient::Engine>> expired;
    const Clock::time_point now = Clock::now();
    if (now - engine->created >= kEngineLifetime) return;
    engine->idle_since = now;
    const std::lock_guard lock(mutex_);
    idle_.push_front(std::move(engine));
    expire_locked(now, expired);
    while (idle_.size() > kIdleEngines) {
      expired.push_back(std::move(idle_.back()));
      idle_.pop_back();
    }
  }

 private:
  void expire_locked(Clock::time_point now, std::vector<std::unique_ptr<TurnHttpClient::Engine>>& expired) {
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (now - (*it)->idle_since >= kIdleLimit || now - (*it)->created >= kEngineLifetime) {
        expired.push_back(std::move(*it));
        it = idle_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::mutex mutex_;
  std::deque<std::unique_ptr<TurnHttpClient::Engine>> idle_;  // the latest put first
};

// Never destroyed: the engines left at exit close with the process.
IdleEngines& idle_engines() {
  static auto* const engines = new IdleEngines;
  return *engines;
}

}  // namespace

struct Transfer::State {
  // Declared first so that it is cleaned up last, after the lists it uses.
  common::CurlEasyHandle easy;
  account::CurlRequestLists lists;
  TransferRequest request;  // libcurl points into its body
  char error_text[CURL_ERROR_SIZE] = {};

  HttpHead block;               // the head being received
  std::optional<HttpHead> head;  // the final head, once complete
  std::deque<std::string> chunks;
  std::size_t queued = 0;
  std::uint64_t body_bytes = 0;
  bool too_large = false;
  bool paused = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  Clock::time_point last_activity = Clock::now();
};

namespace {

using State = Transfer::State;

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<State*>(user);
  const std::string_view line(data, size * count);
  state.last_activity = Clock::now();
  // Lines after the final head are trailers of a chunked body: not part of
  // the head the caller has already been given.
  if (state.head) return line.size();
  if (line.starts_with("HTTP/")) {
    state.block = HttpHead{.status = parse_status_line(line), .headers = {}};
    return line.size();
  }
  if (common::trim_header_text(line).empty()) {
    // An interim answer (100 Continue) is followed by the real one.
    if (state.block.status < 100 || state.block.status >= 200) state.head = std::move(state.block);
    return line.size();
  }
  if (const auto field = common::split_header_line(line)) {
    state.block.headers.emplace_back(std::string(field->name), std::string(field->value));
  }
  return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<State*>(user);
  const std::size_t length = size * count;
  if (state.queued >= kPauseThreshold) {
    state.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  state.last_activity = Clock::now();
  std::size_t take = length;
  if (state.request.body_limit) {
    // Keep at most one byte past the cap: enough to tell the body is too
    // large without holding what an unbounded answer would send.
    const std::uint64_t room = *state.request.body_limit + 1 - state.body_bytes;
    take = static_cast<std::size_t>(std::min<std::uint64_t>(length, room));
  }
  if (take > 0) {
    state.chunks.emplace_back(data, take);
    state.queued += take;
    state.body_bytes += take;
  }
  if (state.request.body_limit && state.body_bytes > *state.request.body_limit) {
    state.too_large = true;
    return 0;  // a short count makes libcurl end the transfer
  }
  return length;
}

tl::expected<void, HttpClientError> apply_settings(State& state, std::chrono::milliseconds connect_timeout) {
  CURL* easy = state.easy.get();
  const TransferRequest& request = state.request;
  const auto ready = account::set_up_curl_request(easy,
                                                  {.method = request.method,
                                                   .url = request.url,
                                                   .headers = request.headers,
                                                   .body = request.body,
                                                   .connect_timeout = connect_timeout,
                                                   .total_timeout = request.total_timeout},
                                                  state.lists);
  if (!ready) return tl::unexpected(build_error(ready.error()));
  bool ok = curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, state.error_text) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_PRIVATE, static_cast<void*>(&state)) == CURLE_OK;
  if (!ok) return tl::unexpected(build_error("the HTTP client refused the request"));
  return {};
}

HttpClientError transfer_error(const State& state) {
  const CURLcode code = state.result;
  HttpClientError error;
  error.kind = state.head ? HttpErrorKind::kBody : HttpErrorKind::kRequest;
  if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL) error.kind = HttpErrorKind::kBuild;
  error.timeout = code == CURLE_OPERATION_TIMEDOUT;
  if (!state.head) {
    curl_off_t handshake_done_us = 0;
    curl_easy_getinfo(state.easy.get(), CURLINFO_APPCONNECT_TIME_T, &handshake_done_us);
    // A limit that passed before the TLS handshake finished ended the
    // connection attempt itself.
    error.connect = is_connect_failure(code) || (error.timeout && handshake_done_us == 0);
  }
  error.detail = state.error_text[0] != '\0' ? std::string(state.error_text) : std::string(curl_easy_strerror(code));
  return error;
}

tl::unexpected<WaitStop> stopped(WaitStop::Kind kind) { return tl::unexpected(WaitStop{.kind = kind, .error = {}}); }

tl::unexpected<WaitStop> failed(HttpClientError error) {
  return tl::unexpected(WaitStop{.kind = WaitStop::Kind::kFailed, .error = std::move(error)});
}

enum class DriveEnd { kReady, kCancelled, kFailed };

void collect_finished(CURLM* multi) {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    char* owner = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
    if (owner == nullptr) continue;
    auto& state = *reinterpret_cast<State*>(owner);
    state.done = true;
    state.result = message->data.result;
  }
}

// Runs the client's transfers until `ready(now)` holds or the stop token is
// set. The token is looked at before anything is sent and again after every
// period of at most 25 ms in which the caller's condition did not come true;
// `wake_by()` is the next moment the condition may turn true by time alone.
template <class Ready, class WakeBy>
DriveEnd drive(CURLM* multi, const std::stop_token& stop, Ready&& ready, WakeBy&& wake_by, std::string& failure) {
  if (stop.stop_requested()) return DriveEnd::kCancelled;
  // A stop requested on another thread cuts the current poll short; the
  // periodic look at the token stays the rule that bounds the delay.
  std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
  for (;;) {
    int running = 0;
    const CURLMcode performed = curl_multi_perform(multi, &running);
    if (performed != CURLM_OK) {
      failure = curl_multi_strerror(performed);
      return DriveEnd::kFailed;
    }
    collect_finished(multi);
    const Clock::time_point now = Clock::now();
    if (ready(now)) return DriveEnd::kReady;
    if (stop.stop_requested()) return DriveEnd::kCancelled;

    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kStopCheckPeriod);
    long curl_wants_ms = -1;
    if (curl_multi_timeout(multi, &curl_wants_ms) == CURLM_OK && curl_wants_ms >= 0) {
      wait = std::min(wait, std::chrono::milliseconds(curl_wants_ms));
    }
    const Clock::time_point wake_at = wake_by();
    if (wake_at <= now) {
      wait = std::chrono::milliseconds(0);
    } else {
      // Round up so the wake-up lands at or after the moment, not just before.
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(wake_at - now));
    }
    const CURLMcode polled = curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    if (polled != CURLM_OK) {
      failure = curl_multi_strerror(polled);
      return DriveEnd::kFailed;
    }
  }
}

// A response dropped once its caller has what it wanted (a model stream at
// its last event) may have the rest of its body, the end of a chunked body,
// already in the socket: libcurl reads it in one pass without waiting, so the
// transfer completes and its connection stays in the pool for the next
// request, where removing an unfinished transfer closes the connection and
// the next request pays for a new one and its TLS handshake. A body whose end
// has not arrived is cut off as before; nothing here waits.
void take_arrived_end(CURLM* multi, State& state) {
  if (!state.head || state.done || state.paused || state.too_large) return;
  int running = 0;
  if (curl_multi_perform(multi, &running) != CURLM_OK) return;
  collect_finished(multi);
}

}  // namespace

// ---- TurnHttpClient ----

TurnHttpClient::TurnHttpClient(std::unique_ptr<Engine> engine, std::chrono::nanoseconds read_timeout)
    : engine_(std::move(engine)), read_timeout_(read_timeout) {}

// Every transfer holds the client, so none is left on the engine here.
TurnHttpClient::~TurnHttpClient() {
  if (engine_ && engine_->reusable) idle_engines().put(std::move(engine_));
}

tl::expected<std::shared_ptr<TurnHttpClient>, HttpClientError> TurnHttpClient::create(
    std::chrono::nanoseconds read_timeout) {
  if (!account::http_transport_ready()) return tl::unexpected(build_error("libcurl could not be initialised"));
  const auto timeout = std::clamp(read_timeout, std::chrono::nanoseconds(0), kLongestReadTimeout);
  // The engine is chosen by the first request.
  return std::shared_ptr<TurnHttpClient>(new TurnHttpClient(nullptr, timeout));
}

tl::expected<Transfer, HttpClientError> TurnHttpClient::start(TransferRequest request) {
  std::string key = connection_key(request);
  if (!engine_) {
    engine_ = idle_engines().take(key);
    if (!engine_) {
      auto engine = std::make_unique<Engine>();
      engine->multi = curl_multi_init();
      if (engine->multi == nullptr) return tl::unexpected(build_error("cannot create a transfer engine"));
      engine->key = std::move(key);
      engine_ = std::move(engine);
    }
  } else if (engine_->key != key) {
    engine_->reusable = false;
  }
  auto state = std::make_unique<State>();
  state->request = std::move(request);
  state->easy.reset(curl_easy_init());
  if (!state->easy) return tl::unexpected(build_error("cannot create a transfer"));
  if (auto applied = apply_settings(*state, kConnectTimeout); !applied) return tl::unexpected(applied.error());
  if (curl_multi_add_handle(engine_->multi, state->easy.get()) != CURLM_OK) {
    return tl::unexpected(build_error("the transfer engine refused the request"));
  }
  return Transfer(shared_from_this(), std::move(state));
}

// ---- Transfer ----

Transfer::Transfer() = default;

Transfer::Transfer(std::shared_ptr<TurnHttpClient> client, std::unique_ptr<State> state)
    : client_(std::move(client)), state_(std::move(state)) {}

Transfer::Transfer(Transfer&& other) noexcept = default;

Transfer& Transfer::operator=(Transfer&& other) noexcept {
  if (this != &other) {
    abandon();
    client_ = std::move(other.client_);
    state_ = std::move(other.state_);
  }
  return *this;
}

Transfer::~Transfer() { abandon(); }

void Transfer::abandon() {
  if (state_ && client_) {
    take_arrived_end(client_->engine_->multi, *state_);
    curl_multi_remove_handle(client_->engine_->multi, state_->easy.get());
  }
  state_.reset();
  client_.reset();
}

tl::expected<HttpHead, WaitStop> Transfer::wait_head(const std::stop_token& stop,
                                                     std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!state_) return failed(build_error("no request to wait for"));
  State& state = *state_;
  const Clock::time_point started = Clock::now();
  const auto read_deadline = [&] { return std::max(started, state.last_activity) + client_->read_timeout(); };
  bool late = false;
  bool silent = false;
  std::string failure;
  const DriveEnd end = drive(
      client_->engine_->multi, stop,
      [&](Clock::time_point now) {
        if (state.head || state.done) return true;
        late = deadline && now >= *deadline;
        silent = now >= read_deadline();
        return late || silent;
      },
      [&] { return deadline ? std::min(*deadline, read_deadline()) : read_deadline(); }, failure);
  if (end == DriveEnd::kCancelled) return stopped(WaitStop::Kind::kCancelled);
  if (end == DriveEnd::kFailed) return failed({HttpErrorKind::kRequest, false, false, failure});
  if (state.head) return *state.head;
  if (state.done) {
    if (state.result == CURLE_OK) return failed({HttpErrorKind::kRequest, false, false, "no response head"});
    return failed(transfer_error(state));
  }
  if (late && !silent) return stopped(WaitStop::Kind::kDeadline);
  return failed({HttpErrorKind::kRequest, true, false, "no response within the read timeout"});
}

namespace {

std::string take_chunk(State& state) {
  std::string chunk = std::move(state.chunks.front());
  state.chunks.pop_front();
  state.queued -= chunk.size();
  if (state.paused && state.queued < kPauseThreshold) {
    state.paused = false;
    curl_easy_pause(state.easy.get(), CURLPAUSE_CONT);
  }
  return chunk;
}

tl::expected<std::optional<std::string>, WaitStop> body_end(const State& state) {
  if (state.too_large) {
    return failed({HttpErrorKind::kBody, false, false,
                   fmt::format("response body exceeds {} bytes", state.request.body_limit.value_or(0))});
  }
  if (state.result != CURLE_OK) return failed(transfer_error(state));
  return std::optional<std::string>();
}

}  // namespace

tl::expected<std::optional<std::string>, WaitStop> Transfer::next_chunk(
    const std::stop_token& stop, std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!state_) return failed(build_error("no response to read"));
  State& state = *state_;
  if (stop.stop_requested()) return stopped(WaitStop::Kind::kCancelled);
  if (!state.chunks.empty()) return take_chunk(state);
  if (state.done) return body_end(state);

  const Clock::time_point started = Clock::now();
  const auto read_deadline = [&] { return std::max(started, state.last_activity) + client_->read_timeout(); };
  bool late = false;
  bool silent = false;
  std::string failure;
  const DriveEnd end = drive(
      client_->engine_->multi, stop,
      [&](Clock::time_point now) {
        if (!state.chunks.empty() || state.done) return true;
        late = deadline && now >= *deadline;
        silent = now >= read_deadline();
        return late || silent;
      },
      [&] { return deadline ? std::min(*deadline, read_deadline()) : read_deadline(); }, failure);
  if (end == DriveEnd::kCancelled) return stopped(WaitStop::Kind::kCancelled);
  if (end == DriveEnd::kFailed) return failed({HttpErrorKind::kBody, false, false, failure});
  if (!state.chunks.empty()) return take_chunk(state);
  if (state.done) return body_end(state);
  if (late) return stopped(WaitStop::Kind::kDeadline);
  return failed({HttpErrorKind::kBody, true, false, "no data within the read timeout"});
}

tl::expected<std::string, WaitStop> Transfer::read_to_end(const std::stop_token& stop) {
  std::string body;
  for (;;) {
    auto chunk = next_chunk(stop);
    if (!chunk) return tl::unexpected(chunk.error());
    if (!*chunk) return body;
    body += **chunk;
  }
}

}  // namespace tarvo::assistant
