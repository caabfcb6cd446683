#include "tests/support/fake_backend.hpp"

#include "tests/support/message_signature_check.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_crypto.hpp"

#include <httplib.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace tarvo::testing {
namespace {

// Routes are stored without this prefix, so scripted answers and request queries name
// "/responses", not "/v1/responses".
constexpr std::string_view kApiPrefix = "/v1";
// Put in front of a multipart content type while the server reads the body;
// see start().
constexpr std::string_view kRawMultipartMark = "x-stand-in-raw,";
// How often a delayed or held answer looks whether its client has left.
constexpr std::chrono::milliseconds kClientCheckInterval{20};
// The size of the pieces a generated body is sent in.
constexpr std::size_t kGeneratedPiece = 64 * 1024;
// Routes whose POST requests must carry a live session and a valid request signature before any
// answer, scripted or standard, is considered. is_known_route() takes its entries from here by
// index, so a change in the length of this list must be carried over there.
constexpr std::array<std::string_view, 4> kPaidRoutes = {"/responses", "/embeddings",
                                                         "/images/generations", "/images/edits"};

// The response in the form handle() writes it, whether it came from a script or from
// standard_reply(). handle() fills it by position, so the order of the fields matters.
struct Reply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // When not empty, sent chunked instead of `body`.
  std::vector<std::string> chunks{};
  std::string content_type = "application/json";
};

Reply json_reply(int status, const nlohmann::json& body) { return {status, body.dump(), {}}; }
Reply error_reply(int status, std::string_view code) {
  return json_reply(status, {{"error", code}});
}

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char above 0x7F can be.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Requires a slash right after the prefix: "/v1/responses" passes, while "/v1", "/v1beta/x" and
// "/v1?x=1" do not.
bool under_api(std::string_view target) {
  return target.substr(0, kApiPrefix.size()) == kApiPrefix && target.size() > kApiPrefix.size() &&
         target[kApiPrefix.size()] == '/';
}

std::string route_key(std::string_view method, std::string_view route) {
  return std::string(method) + " " + std::string(route);
}

bool is_paid_route(std::string_view route) {
  return std::find(kPaidRoutes.begin(), kPaidRoutes.end(), route) != kPaidRoutes.end();
}

constexpr std::string_view kResponseRoutePrefix = "/responses/";
constexpr std::string_view kByKeyRoutePrefix = "/account/requests/by-key/";

// The one segment after `prefix`, percent-decoded; nothing when the route
// does not start with it or holds more segments.
std::optional<std::string> route_segment(std::string_view route, std::string_view prefix) {
  if (!route.starts_with(prefix)) return std::nullopt;
  const std::string_view raw = route.substr(prefix.size());
  if (raw.empty() || raw.find('/') != std::string_view::npos) return std::nullopt;
  std::string decoded;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    unsigned byte = 0;
    // Decodes only when two hex digits follow; anything else is kept as written. "a%2Fb" becomes
    // "a/b", while "a%zz" and a trailing "%2" stay unchanged. The search for '/' ran on the raw
    // text, so an encoded slash does not split the segment.
    if (raw[i] == '%' && i + 2 < raw.size() &&
        std::from_chars(raw.data() + i + 1, raw.data() + i + 3, byte, 16).ptr == raw.data() + i + 3) {
      decoded += static_cast<char>(byte);
      i += 2;
    } else {
      decoded += raw[i];
    }
  }
  return decoded;
}

// The value of `name` in the target's query, as written.
std::optional<std::string> query_value(std::string_view target, std::string_view name) {
  const std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(mark + 1);
  // Walks the pairs from left to right and returns the first match. For
  // "?stream=true&starting_after=5", the name "starting_after" gives "5". A name without '=' gives
  // an empty string, which differs from the nullopt of an absent name.
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      return std::string(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// Decides between a standard answer and a 404. The two GET families that end in an id or key are
// matched by prefix plus one segment, the rest by exact text. Scripted answers do not pass through
// here, so a test can script a route that is not listed.
bool is_known_route(std::string_view method, std::string_view route) {
  if (method == "GET" && (route_segment(route, kResponseRoutePrefix) || route_segment(route, kByKeyRoutePrefix))) {
    return true;
  }
  static constexpr std::array<std::string_view, 11> kPosts = {
      "/auth/login", "/auth/logout", "/auth/register", "/auth/resend-verification",
      "/auth/forgot-password", "/account/feedback", "/account/task-diagnostics",
      kPaidRoutes[0], kPaidRoutes[1], kPaidRoutes[2], kPaidRoutes[3]};
  static constexpr std::array<std::string_view, 4> kGets = {"/auth/me", "/client/config",
                                                            "/account/credits", "/account/feedback"};
  const auto known = [&](const auto& routes) {
    return std::find(routes.begin(), routes.end(), route) != routes.end();
  };
  return method == "POST" ? known(kPosts) : method == "GET" && known(kGets);
}

// The shape of the backend's session tokens: 32 random bytes in unpadded
// URL-safe Base64, 43 characters.
std::string new_session_token() {
  // 32 bytes encode to 44 Base64 characters, the last of them one '=' of padding; removing it
  // leaves the 43. Without random bytes the process aborts rather than hand out a predictable
  // token.
  std::string raw(32, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), 32) != 1) std::abort();
  std::string token = base64_encode(raw);
  token.erase(std::remove(token.begin(), token.end(), '='), token.end());
  std::replace(token.begin(), token.end(), '+', '-');
  std::replace(token.begin(), token.end(), '/', '_');
  return token;
}

std::int64_t unix_seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What the embeddings route answers by itself: one vector of the requested
// length per input text, in input order, each value drawn from the text so
// that equal texts get equal vectors. A body without texts, or without a
// usable length, gets an empty list.
nlohmann::json embeddings_reply(const std::string& body) {
  nlohmann::json data = nlohmann::json::array();
  // With exceptions turned off, a malformed body gives a discarded value. That is not an object,
  // so it falls through to the empty list.
  const auto request = nlohmann::json::parse(body, nullptr, false);
  std::uint64_t tokens = 0;
  if (request.is_object() && request.contains("input") && request["input"].is_array() &&
      request.contains("dimensions") && request["dimensions"].is_number_unsigned()) {
    const auto dimensions = request["dimensions"].get<std::uint64_t>();
    const auto& input = request["input"];
    // The limit on dimensions is part of the loop condition: a request for 70000 values gets an
    // empty list instead of a huge allocation. Inputs that are not strings are embedded by their
    // JSON text.
    for (std::size_t i = 0; i < input.size() && dimensions <= 65536; ++i) {
      const std::string text = input[i].is_string() ? input[i].get<std::string>() : input[i].dump();
      std::uint64_t state = 1469598103934665603ULL;  // FNV-1a of the text seeds the values
      for (unsigned char c : text) state = (state ^ c) * 1099511628211ULL;
      nlohmann::json vector = nlohmann::json::array();
      for (std::uint64_t j = 0; j < dimensions; ++j) {
        // A linear congruential step; unsigned overflow wraps, which it relies on. The value is
        // taken from the high bits, since the low bits of such a generator repeat after short
        // periods.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The remainder lies in 0 to 2000, so values run from -1.0 to 1.0 in steps of 0.001; a
        // remainder of 1500 gives 0.5.
        vector.push_back(static_cast<double>(static_cast<float>((state >> 40) % 2001) / 1000.0f - 1.0f));
      }
      data.push_back({{"object", "embedding"}, {"index", i}, {"embedding", std::move(vector)}});
      // A rough count of one token per four bytes plus one, so that even an empty text counts: 10
      // bytes give 3 tokens.
      tokens += text.size() / 4 + 1;
    }
  }
  return {{"object", "list"},
          {"data", std::move(data)},
          {"model", request.is_object() && request.contains("model") ? request["model"] : nlohmann::json("")},
          {"usage", {{"prompt_tokens", tokens}, {"total_tokens", tokens}}}};
}

// Turns the library's request into the record that tests see. The target keeps its query, because
// the signature check needs it as sent, while the route loses both the query and the API prefix.
// Header names are lowercased here, and the lookups in ReceivedRequest rely on that.
ReceivedRequest describe(const httplib::Request& req) {
  ReceivedRequest out;
  out.received_at = std::chrono::steady_clock::now();
  out.method = req.method;
  out.target = req.target;
  const std::string_view path = std::string_view(req.target).substr(0, req.target.find('?'));
  out.route = std::string(under_api(path) ? path.substr(kApiPrefix.size()) : path);
  for (const auto& [name, value] : req.headers) {
    std::string_view shown = value;
    // Takes back the mark put on by the pre-routing handler, so the recorded content type is the
    // one the client sent.
    if (lower(name) == "content-type" && shown.starts_with(kRawMultipartMark)) {
      shown.remove_prefix(kRawMultipartMark.size());
    }
    out.headers.emplace_back(lower(name), std::string(shown));
  }
  out.body = req.body;
  return out;
}

// The scheme is compared with exact case and one space; "bearer abc" counts as no token.
std::optional<std::string> bearer_token(const ReceivedRequest& request) {
  const auto value = request.header("authorization");
  constexpr std::string_view kScheme = "Bearer ";
  if (!value || std::string_view(*value).substr(0, kScheme.size()) != kScheme) return std::nullopt;
  return value->substr(kScheme.size());
}

}  // namespace

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (key == wanted) return value;
  }
  return std::nullopt;
}

// Repeated headers are all kept in the list, so a test can tell a header sent twice from one sent
// once; header() would show just the first value.
std::size_t ReceivedRequest::header_count(std::string_view name) const {
  const std::string wanted = lower(name);
  return static_cast<std::size_t>(std::count_if(
      headers.begin(), headers.end(), [&](const auto& header) { return header.first == wanted; }));
}

// Everything the server threads and the test share. It lives on the heap behind the FakeBackend,
// so references held by the handlers stay valid when the owning pointer moves. The fields from
// `mutex` down are guarded by it; those above are set up by start(), and `listen_ended` is atomic
// because the server thread writes it without the lock.
class FakeBackend::State {
 public:
  // Declared first and so destroyed last: the certificate files in it outlive the server that was
  // set up from them.
  TempDir dir;
  TestTlsFiles tls;
  std::vector<std::string> host_names;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  std::atomic<bool> listen_ended{false};
  int port = 0;

  mutable std::mutex mutex;
  // One variable serves several conditions, so it is signalled with notify_all; notify_one could
  // wake a waiter whose condition has not changed and leave the right one asleep.
  mutable std::condition_variable changed;
  bool stopping = false;
  // Counts the calls of release_held(). A held answer remembers the number it found and leaves
  // when it changes: one held at 3 goes on at 4, while one that starts to wait at 4 needs another
  // release. A plain flag would have to be reset, and a slow thread could miss it.
  std::uint64_t release_generation = 0;
  std::size_t held = 0;
  FakeAccount account;
  // Keyed by method and route, as in "POST /responses". Queued answers are used up one per
  // request, ahead of the standing answer in `set`.
  std::map<std::string, std::deque<Answer>> queued;
  std::map<std::string, Answer> set;
  // The values must always be valid Base64, since check_paid() decodes them without testing the
  // result. login() verifies a key before storing it, and add_session() encodes it itself.
  std::map<std::string, std::string> sessions;  // token -> Base64 public key
  std::vector<nlohmann::json> feedback;
  std::map<std::string, StoredResponse> stored;  // by response id
  std::vector<ReceivedRequest> received;
  std::uint64_t next_response = 1;

  void handle(const httplib::Request& req, httplib::Response& res);

 private:
  std::optional<std::string> check_paid(const ReceivedRequest& request,
                                        const std::optional<std::string>& bearer);
  Answer pick_answer(const std::string& key);
  void wait_as_scripted(const httplib::Request& req, const Answer& answer);
  Reply standard_reply(const ReceivedRequest& request, const std::optional<std::string>& bearer);
  Reply login(const ReceivedRequest& request);
  Reply stored_reply(const ReceivedRequest& request);
  void keep_answered_response(const ReceivedRequest& request, const nlohmann::json& object);

 public:
  // Waits `interval` before the next chunk of a stream; false when the
  // stand-in stops or the client has gone meanwhile.
  bool pause_between_chunks(int fd, std::chrono::milliseconds interval);
  void send_generated(const GeneratedBody& body, const std::string& content_type, httplib::Response& res);
};

// Returns why a paid request is refused, or nothing when it is accepted. It takes the lock itself,
// so it must be called without it; the key is copied out so that the signature is verified with
// the lock free.
std::optional<std::string> FakeBackend::State::check_paid(const ReceivedRequest& request,
                                                          const std::optional<std::string>& bearer) {
  std::string public_key;
  {
    std::lock_guard lock(mutex);
    const auto session = bearer ? sessions.find(*bearer) : sessions.end();
    if (session == sessions.end()) return "the bearer token is not a live session";
    public_key = *base64_decode(session->second);
  }
  if (request.header("x-tarvo-model-protocol") != "roles-v1") {
    return "x-tarvo-model-protocol is not roles-v1";
  }
  // The target goes in with prefix and query, and the body byte for byte, since any rewriting
  // would change what was signed.
  return check_request_signature(request.method, request.target, request.headers, request.body,
                                 public_key, unix_seconds_now());
}

// Must be called with the lock held. The order is queued answer, then standing answer, then a
// marker for the standard reply. A used-up queue leaves an empty deque in the map, hence the test
// for emptiness.
Answer FakeBackend::State::pick_answer(const std::string& key) {
  if (auto q = queued.find(key); q != queued.end() && !q->second.empty()) {
    Answer answer = std::move(q->second.front());
    q->second.pop_front();
    return answer;
  }
  if (auto s = set.find(key); s != set.end()) return s->second;
  Answer standard;
  standard.standard = true;
  return standard;
}

namespace {

// A client that gave up (its time limit, say) has closed its end. Its answer
// is not waited for any longer: a stalled route would otherwise pin one
// server thread per abandoned request until none is left.
bool client_gone(int fd) {
  // A timeout of zero makes this a mere look at the socket, which matters because callers hold the
  // lock. POLLRDHUP reports that the peer has closed its sending side, without reading any bytes
  // from the TLS stream.
  pollfd peer{fd, POLLRDHUP, 0};
  return ::poll(&peer, 1, 0) > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool client_gone(const httplib::Request& req) { return client_gone(SSL_get_fd(req.ssl)); }

nlohmann::json default_response_object(const std::string& id) {
  return {{"id", id}, {"object", "response"}, {"status", "completed"}, {"output", nlohmann::json::array()}};
}

}  // namespace

// Waits on the server thread of the request, first for the delay and then for the hold. Waiting on
// the condition variable frees the lock, so other requests and the test go on meanwhile. An early
// end, through shutdown or a lost client, is not reported; the caller still goes on to write its
// answer.
void FakeBackend::State::wait_as_scripted(const httplib::Request& req, const Answer& answer) {
  std::unique_lock lock(mutex);
  const auto until = std::chrono::steady_clock::now() + answer.delay;
  while (!stopping && std::chrono::steady_clock::now() < until && !client_gone(req)) {
    // A client that leaves signals nothing here, so the wait is cut into short slices. A delay of
    // 50 ms is checked after about 20, 40 and 50 ms, whereas shutdown wakes it at once.
    changed.wait_until(lock, std::min(until, std::chrono::steady_clock::now() + kClientCheckInterval));
  }
  if (answer.hold) {
    const std::uint64_t generation = release_generation;
    // The generation is read and the count raised under the same lock. A test that sees this
    // answer through wait_for_held() can therefore call release_held() at once, and the release is
    // not missed.
    ++held;
    changed.notify_all();
    while (!stopping && release_generation == generation && !client_gone(req)) {
      changed.wait_for(lock, kClientCheckInterval);
    }
    --held;
    changed.notify_all();
  }
}

bool FakeBackend::State::pause_between_chunks(int fd, std::chrono::milliseconds interval) {
  std::unique_lock lock(mutex);
  const auto until = std::chrono::steady_clock::now() + interval;
  while (!stopping && std::chrono::steady_clock::now() < until) {
    if (client_gone(fd)) return false;
    changed.wait_until(lock, std::min(until, std::chrono::steady_clock::now() + kClientCheckInterval));
  }
  return !stopping;
}

// Sends a large body without ever building it whole: `size` bytes that start with `prefix` and go
// on with `fill`. A size of 150000 goes out as pieces of 65536, 65536 and 18928 bytes.
void FakeBackend::State::send_generated(const GeneratedBody& body, const std::string& content_type,
                                        httplib::Response& res) {
  struct Progress {
    GeneratedBody body;
    std::uint64_t sent = 0;
    std::string piece;
  };
  // The library calls the provider after handle() has returned, so the progress cannot live on the
  // stack. A shared pointer also keeps the lambda copyable, as std::function requires, with all
  // copies sharing one position.
  auto progress = std::make_shared<Progress>(Progress{body, 0, {}});
  res.set_chunked_content_provider(content_type, [this, progress](std::size_t, httplib::DataSink& sink) {
    Progress& p = *progress;
    if (p.sent >= p.body.size) {
      sink.done();
      return true;
    }
    {
      std::lock_guard lock(mutex);
      if (stopping) return false;
    }
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kGeneratedPiece, p.body.size - p.sent));
    p.piece.assign(length, p.body.fill);
    // Lays the part of the prefix that falls into this piece over the fill. A prefix longer than
    // one piece goes on in the next, and one longer than the whole body is cut at `size`.
    if (p.sent < p.body.prefix.size()) {
      const std::size_t from = static_cast<std::size_t>(p.sent);
      const std::size_t count = std::min(length, p.body.prefix.size() - from);
      p.piece.replace(0, count, p.body.prefix, from, count);
    }
    p.sent += length;
    return sink.write(p.piece.data(), p.piece.size());
  });
}

// Called with the lock held and a live session checked.
Reply FakeBackend::State::stored_reply(const ReceivedRequest& request) {
  // Finds a response by the idempotency key of the request that made it and gives back its id. The
  // map is keyed by id, so this is a linear search; if several share a key, the one with the
  // lowest id in string order wins.
  if (const auto key = route_segment(request.route, kByKeyRoutePrefix)) {
    for (const auto& [id, response] : stored) {
      if (response.idempotency_key == *key) {
        return json_reply(200, {{"stored", true}, {"upstream_response_id", id}});
      }
    }
    return error_reply(404, "not_found");
  }
  const auto id = route_segment(request.route, kResponseRoutePrefix);
  const auto found = id ? stored.find(*id) : stored.end();
  if (found == stored.end()) return error_reply(404, "not_found");
  const StoredResponse& response = found->second;
  if (query_value(request.target, "stream") != "true") {
    return json_reply(200, response.object.is_null() ? default_response_object(response.id) : response.object);
  }
  // Resumes a stream after a given event: with events numbered 0 to 4 and starting_after=2, events
  // 3 and 4 are sent. Without the parameter the whole list is replayed.
  const auto after_text = query_value(request.target, "starting_after");
  std::uint64_t after = 0;
  if (after_text && std::from_chars(after_text->data(), after_text->data() + after_text->size(), after).ptr !=
                        after_text->data() + after_text->size()) {
    return error_reply(400, "invalid_starting_after");
  }
  Reply reply;
  reply.content_type = "text/event-stream";
  for (const nlohmann::json& event : response.events) {
    const auto sequence = event.find("sequence_number");
    // JSON numbers built from a signed int are stored as signed even when positive, so both kinds
    // are accepted. Negative ones are excluded before the conversion to unsigned, which would turn
    // them into huge numbers. Events without a usable number are dropped from a resumed stream but
    // kept in a full one.
    const bool counted = sequence != event.end() && sequence->is_number_integer() &&
                         (sequence->is_number_unsigned() || sequence->get<std::int64_t>() >= 0);
    if (after_text && (!counted || sequence->get<std::uint64_t>() <= after)) continue;
    reply.chunks.push_back(server_sent_event(event));
  }
  // An empty chunk list would be taken for a plain body: end the stream
  // with a comment line instead.
  if (reply.chunks.empty()) reply.chunks.push_back(": no events\n\n");
  return reply;
}

// Called with the lock held.
void FakeBackend::State::keep_answered_response(const ReceivedRequest& request, const nlohmann::json& object) {
  const auto id = object.find("id");
  StoredResponse response{.id = id != object.end() && id->is_string() ? id->get<std::string>() : std::string(),
                          .object = object,
                          .idempotency_key = request.header("idempotency-key")};
  std::string key = response.id;
  stored[std::move(key)] = std::move(response);
}

// Opens a session bound to the caller's public key, which later signs the paid requests. The shape
// of the body and key is checked before the credentials, so a bad key gives 400 even with a wrong
// password. It locks the mutex itself and must be called without it.
Reply FakeBackend::State::login(const ReceivedRequest& request) {
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return error_reply(400, "invalid_json");
  const auto key = body.find("request_public_key");
  if (key == body.end() || !key->is_string()) return error_reply(400, "request_public_key_required");
  const auto raw_key = base64_decode(key->get<std::string>());
  if (!raw_key || raw_key->size() != 32) return error_reply(400, "invalid_request_public_key");

  // A missing or non-text member reads as empty, so it fails the comparison with the account
  // unless the account's own value is empty.
  const auto text = [&](const char* name) {
    const auto member = body.find(name);
    return member != body.end() && member->is_string() ? member->get<std::string>() : std::string();
  };
  std::lock_guard lock(mutex);
  if (text("email") != account.email || text("password") != account.password ||
      (!account.code.empty() && text("code") != account.code)) {
    return error_reply(401, "invalid_credentials");
  }
  std::string token = new_session_token();
  sessions[token] = key->get<std::string>();
  return json_reply(200, {{"access_token", token}, {"token_type", "bearer"}});
}

// The built-in behaviour for a route without a script. Unknown routes get 404 before the session
// is looked at, so they do not depend on being logged in.
Reply FakeBackend::State::standard_reply(const ReceivedRequest& request,
                                         const std::optional<std::string>& bearer) {
  const std::string& route = request.route;
  const bool post = request.method == "POST";
  if (!is_known_route(request.method, route)) return error_reply(404, "not_found");
  // Login and the routes below are served without a session and before the lock is taken. For
  // login the order is essential: it locks the same non-recursive mutex and would deadlock further
  // down.
  if (post && route == "/auth/login") return login(request);
  if (post && (route == "/auth/register" || route == "/auth/forgot-password" ||
               route == "/account/task-diagnostics")) {
    return json_reply(200, {{"ok", true}});
  }

  std::lock_guard lock(mutex);
  // Paid routes passed a session check in handle() already, but the session may have ended during
  // a delay or hold, so it is looked up again.
  const auto session = bearer ? sessions.find(*bearer) : sessions.end();
  if (session == sessions.end()) return error_reply(401, "unauthorized");

  if (post && route == "/auth/logout") {
    sessions.erase(session);
    return json_reply(200, {{"ok", true}});
  }
  if (!post && route == "/auth/me") {
    return json_reply(200, {{"id", account.id},
                            {"email", account.email},
                            {"email_verified", account.email_verified}});
  }
  if (!post && route == "/client/config") return json_reply(200, account.client_config);
  if (!post && (route.starts_with(kResponseRoutePrefix) || route.starts_with(kByKeyRoutePrefix))) {
    return stored_reply(request);
  }
  if (!post && route == "/account/credits") return json_reply(200, account.credits);
  if (route == "/account/feedback") {
    if (!post) return json_reply(200, {{"items", feedback}});
    auto form = nlohmann::json::parse(request.body, nullptr, false);
    if (form.is_discarded()) return error_reply(400, "invalid_json");
    feedback.push_back(std::move(form));
    return json_reply(200, {{"ok", true}});
  }
  if (is_paid_route(route)) {
    // The counter gives the response and the request header the same number: the first paid answer
    // is "resp_1" with "req_1" on /responses. Embeddings and image requests draw from it too, so
    // response ids may have gaps.
    const std::string id = std::to_string(next_response++);
    Reply reply;
    if (route == "/responses") {
      reply = json_reply(200, {{"id", "resp_" + id},
                               {"object", "response"},
                               {"status", "completed"},
                               {"output", nlohmann::json::array()}});
    } else if (route == "/embeddings") {
      reply = json_reply(200, embeddings_reply(request.body));
    } else {
      reply = json_reply(200, {{"created", unix_seconds_now()}, {"data", nlohmann::json::array()}});
    }
    reply.headers.emplace_back("x-request-id", "req_" + id);
    return reply;
  }
  return json_reply(200, {{"ok", true}});  // /auth/resend-verification
}

// Runs once per request on a pool thread. The signature is checked first, because check_paid()
// takes the lock itself and its verdict belongs in the record.
void FakeBackend::State::handle(const httplib::Request& req, httplib::Response& res) {
  ReceivedRequest request = describe(req);
  const bool api = under_api(req.target);
  const auto bearer = bearer_token(request);
  if (api && request.method == "POST" && is_paid_route(request.route)) {
    request.signature_rejection = check_paid(request, bearer);
  }

  Answer answer;
  {
    std::lock_guard lock(mutex);
    // Recording and choosing the answer happen under one lock, so when requests arrive together,
    // queued answers are handed out in the order of the log. A refused signature or a path outside
    // the API does not use up a queued answer.
    received.push_back(request);
    if (request.signature_rejection) {
      answer.body = nlohmann::json{{"error", "invalid_request_signature"}}.dump();
      answer.status = 401;
    } else if (!api) {
      answer.status = 404;
      answer.body = nlohmann::json{{"error", "not_found"}}.dump();
    } else {
      answer = pick_answer(route_key(request.method, request.route));
      // Stored before any delay or cut, so a client that loses this answer can still fetch the
      // response afterwards. It is taken from the scripted answer itself, not from what
      // `from_request` returns below.
      if (answer.keep_response) keep_answered_response(request, *answer.keep_response);
    }
  }
  changed.notify_all();
  // Called without the lock, so the callback may use the FakeBackend's own methods. Its result
  // replaces the whole answer, including the delay, hold and cut that follow.
  if (answer.from_request) answer = answer.from_request(request);
  wait_as_scripted(req, answer);

  // The standard reply is worked out after the wait, so it reflects the account and sessions at
  // that moment, not those on arrival.
  Reply reply = answer.standard ? standard_reply(request, bearer)
                                : Reply{answer.status, answer.body, answer.headers, answer.chunks, answer.content_type};
  const std::string content_type = reply.content_type;
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);

  if (answer.cut == Cut::kBeforeHead) {
    // Closing the socket under the TLS session is how a dropped connection
    // looks to the client: no response, no close_notify.
    ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
    return;
  }
  if (answer.generated && !answer.standard) {
    send_generated(*answer.generated, content_type, res);
    return;
  }
  if (!reply.chunks.empty()) {
    // As with a generated body, the chunks and the position must outlive this call, because the
    // library pulls them later.
    auto chunks = std::make_shared<std::vector<std::string>>(std::move(reply.chunks));
    auto next = std::make_shared<std::size_t>(0);
    const bool cut = answer.cut == Cut::kMidBody;
    const auto interval = answer.chunk_interval;
    const auto end_pause = answer.end_pause;
    const int fd = SSL_get_fd(req.ssl);
    res.set_chunked_content_provider(content_type, [this, chunks, next, cut, interval, end_pause, fd](
                                                       std::size_t, httplib::DataSink& sink) {
      if (*next < chunks->size()) {
        // The pause comes before each chunk but the first, so the first goes out at once: three
        // chunks have two intervals between them.
        if (*next > 0 && interval.count() > 0 && !pause_between_chunks(fd, interval)) return false;
        const std::string& chunk = (*chunks)[(*next)++];
        return sink.write(chunk.data(), chunk.size());
      }
      // Returning false without sink.done() leaves out the terminating chunk, so the client can
      // tell that the stream broke off. All listed chunks have been sent by then, and the cut
      // takes the place of the end pause.
      if (cut) return false;
      if (end_pause.count() > 0 && !pause_between_chunks(fd, end_pause)) return false;
      sink.done();
      return true;
    });
    return;
  }
  if (answer.cut == Cut::kMidBody) {
    auto body = std::make_shared<std::string>(std::move(reply.body));
    // The head announces the full length but only half of the body follows, rounded down: of 11
    // bytes, 5 are sent. The client then sees a connection that ended too early.
    res.set_content_provider(body->size(), content_type,
                             [body](std::size_t, std::size_t, httplib::DataSink& sink) {
                               sink.write(body->data(), body->size() / 2);
                               return false;
                             });
    return;
  }
  res.set_content(reply.body, content_type);
}

tl::expected<std::unique_ptr<FakeBackend>, std::string> FakeBackend::start(
    FakeBackendOptions options) {
  // A client that gives up on a held or cut answer must not kill the test
  // process when the stand-in writes to its closed socket.
  static const bool sigpipe_ignored = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)sigpipe_ignored;

  // From here on, each early return destroys the backend. Its destructor copes with that by
  // leaving the server alone while no thread has been started.
  std::unique_ptr<FakeBackend> backend(new FakeBackend());
  backend->state_ = std::make_unique<State>();
  State& state = *backend->state_;
  state.host_names = std::move(options.host_names);
  state.account = std::move(options.account);

  auto tls = make_test_tls(state.dir.path(), state.host_names);
  if (!tls) return tl::unexpected(tls.error());
  state.tls = *tls;

  // The library runs this while constructing the server; one failed step makes is_valid() false.
  // Clients must speak TLS 1.3. The last check makes sure that key and certificate belong
  // together.
  state.server = std::make_unique<httplib::SSLServer>([&](SSL_CTX& ctx) {
    return SSL_CTX_set_min_proto_version(&ctx, TLS1_3_VERSION) == 1 &&
           SSL_CTX_use_certificate_chain_file(&ctx, state.tls.cert_file.c_str()) == 1 &&
           SSL_CTX_use_PrivateKey_file(&ctx, state.tls.key_file.c_str(), SSL_FILETYPE_PEM) == 1 &&
           SSL_CTX_check_private_key(&ctx) == 1;
  });
  if (!state.server->is_valid()) return tl::unexpected(std::string("fake backend: TLS set-up failed"));

  // The library owns and deletes the pool it gets here. Each held or delayed request occupies one
  // of its threads, so `server_threads` must exceed the number of requests a test holds at once if
  // others are to be answered meanwhile.
  state.server->new_task_queue = [threads = options.server_threads] {
    return new httplib::ThreadPool(threads);
  };
  // Each streamed event goes out when it is written, as a production server
  // sends them; otherwise the kernel holds an event back until the client
  // acknowledges the one before, which a client with nothing to send delays
  // by its delayed-ACK time (40 ms on Linux).
  state.server->set_tcp_nodelay(true);
  // Otherwise one request per connection: a connection left open keeps a
  // server thread waiting at shutdown, for the idle second at most.
  if (options.keep_alive) {
    state.server->set_keep_alive_max_count(std::numeric_limits<std::size_t>::max());
    state.server->set_keep_alive_timeout(1);
  } else {
    state.server->set_keep_alive_max_count(1);
  }
  // cpp-httplib parses a multipart body into its parts and keeps none of its
  // bytes, but the signature and the tests need the body exactly as sent: the
  // type is hidden from the library until the request is recorded. The
  // request object is the server's own, not a constant.
  state.server->set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    auto& request = const_cast<httplib::Request&>(req);
    for (auto [at, end] = request.headers.equal_range("Content-Type"); at != end; ++at) {
      if (at->second.starts_with("multipart/form-data")) at->second.insert(0, kRawMultipartMark);
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  const auto handler = [&state](const httplib::Request& req, httplib::Response& res) {
    state.handle(req, res);
  };
  state.server->Get(".*", handler);
  state.server->Post(".*", handler);

  // Binding is separate from listening so that the kernel-chosen port is known, and a failure can
  // be reported, before the thread starts.
  state.port = state.server->bind_to_any_port("127.0.0.1");
  if (state.port <= 0) return tl::unexpected(std::string("fake backend: cannot bind 127.0.0.1"));
  state.thread = std::thread([&state] {
    state.server->listen_after_bind();
    // Tells the wait below that listening has ended, so a failed start is noticed at once instead
    // of after ten seconds.
    state.listen_ended = true;
  });

  // stop() only works once the accept loop runs, so the destructor must not
  // come earlier.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!state.server->is_running() && !state.listen_ended &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  if (!state.server->is_running()) {
    return tl::unexpected(std::string("fake backend: the server did not start"));
  }
  return backend;
}

// The order matters: the flag and the wake-up come first, so that delayed, held and streaming
// answers give up. Otherwise join() would wait for pool threads that are still holding their
// requests.
FakeBackend::~FakeBackend() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  if (state_->thread.joinable()) {
    state_->server->stop();
    state_->thread.join();
  }
}

// Carries no port, so clients address the server as if on 443; connect_to() gives the redirection
// to the real port. At least one host name must have been configured.
std::string FakeBackend::base_url() const {
  return "https://" + state_->host_names.front() + std::string(kApiPrefix);
}

int FakeBackend::port() const { return state_->port; }

const std::filesystem::path& FakeBackend::ca_file() const { return state_->tls.ca_file; }

std::string FakeBackend::connect_to(std::string_view host) const {
  const std::string name = host.empty() ? state_->host_names.front() : std::string(host);
  return name + ":443:127.0.0.1:" + std::to_string(state_->port);
}

void FakeBackend::queue_answer(std::string_view method, std::string_view route, Answer answer) {
  std::lock_guard lock(state_->mutex);
  state_->queued[route_key(method, route)].push_back(std::move(answer));
}

void FakeBackend::set_answer(std::string_view method, std::string_view route, Answer answer) {
  std::lock_guard lock(state_->mutex);
  state_->set[route_key(method, route)] = std::move(answer);
}

// Affects later requests only; one that is already delayed or held has its own copy of the answer.
void FakeBackend::clear_answers() {
  std::lock_guard lock(state_->mutex);
  state_->queued.clear();
  state_->set.clear();
}

// Lets go the answers that are held at this moment, not later ones. It returns without waiting for
// them to leave; wait_for_released() does that.
void FakeBackend::release_held() {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->release_generation;
  }
  state_->changed.notify_all();
}

// Formats one event for a text/event-stream body. The "event:" line appears only when the type is
// a string, and the blank line at the end is what completes the event. dump() without indentation
// writes no line breaks, so one "data:" line is enough.
std::string server_sent_event(const nlohmann::json& event) {
  const auto type = event.find("type");
  std::string text;
  if (type != event.end() && type->is_string()) text += "event: " + type->get<std::string>() + "\n";
  text += "data: " + event.dump() + "\n\n";
  return text;
}

void FakeBackend::store_response(StoredResponse response) {
  std::lock_guard lock(state_->mutex);
  // The id is copied for the key, since the response that contains it is moved into the map in the
  // same statement.
  std::string id = response.id;
  state_->stored[std::move(id)] = std::move(response);
}

void FakeBackend::clear_stored_responses() {
  std::lock_guard lock(state_->mutex);
  state_->stored.clear();
}

FakeAccount FakeBackend::account() const {
  std::lock_guard lock(state_->mutex);
  return state_->account;
}

// Open sessions stay valid, even if the e-mail or password changes; later logins and standard
// replies use the new account.
void FakeBackend::set_account(FakeAccount account) {
  std::lock_guard lock(state_->mutex);
  state_->account = std::move(account);
}

std::vector<std::pair<std::string, std::string>> FakeBackend::live_sessions() const {
  std::lock_guard lock(state_->mutex);
  return {state_->sessions.begin(), state_->sessions.end()};
}

// Opens a session without a login. Unlike the login body, it takes the key as raw bytes and
// encodes it for the map.
void FakeBackend::add_session(std::string token, std::string raw_public_key) {
  std::lock_guard lock(state_->mutex);
  state_->sessions[std::move(token)] = base64_encode(raw_public_key);
}

std::size_t FakeBackend::count(std::string_view method, std::string_view route) const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(
      std::count_if(state_->received.begin(), state_->received.end(), [&](const auto& request) {
        return request.method == method && request.route == route;
      }));
}

std::size_t FakeBackend::total_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->received.size();
}

std::vector<ReceivedRequest> FakeBackend::requests(std::string_view method,
                                                   std::string_view route) const {
  std::lock_guard lock(state_->mutex);
  std::vector<ReceivedRequest> out;
  for (const auto& request : state_->received) {
    if (request.method == method && request.route == route) out.push_back(request);
  }
  return out;
}

std::vector<ReceivedRequest> FakeBackend::all_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

// Returns true at once if enough requests are already recorded, and false at the timeout. A
// request counts from its arrival, so it may not have been answered yet. Calling clear_requests()
// lowers the count again.
bool FakeBackend::wait_for_count(std::string_view method, std::string_view route, std::size_t n,
                                 std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(
               state_->received.begin(), state_->received.end(), [&](const auto& request) {
                 return request.method == method && request.route == route;
               })) >= n;
  });
}

bool FakeBackend::wait_for_held(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->held >= n; });
}

// Also true when nothing was ever held. A count of zero means that the holds are over, not that
// the answers have reached their clients.
bool FakeBackend::wait_for_released(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->held == 0; });
}

std::size_t FakeBackend::held_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->held;
}

// Empties the log only: sessions, scripted answers, stored responses and the numbering of response
// ids carry on.
void FakeBackend::clear_requests() {
  std::lock_guard lock(state_->mutex);
  state_->received.clear();
}

}  // namespace tarvo::testing
