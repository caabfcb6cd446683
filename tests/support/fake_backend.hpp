#pragma once

// A stand-in for the managed backend: an HTTPS server on 127.0.0.1 that plays
// the routes under /v1 the way the real service does, closely enough for the
// account and model code to run end to end against it.
//
// The real backend refuses a loopback base URL by design, so the client keeps
// the base URL "https://api.tarvo.app/v1" and the tests map that host to the
// stand-in's port (connect_to()), trusting the test certificate authority
// made at start (ca_file()).
//
//   auto started = FakeBackend::start();
//   ASSERT_TRUE(started) << started.error();
//   auto& backend = **started;
//   set_test_transport({backend.connect_to(), backend.ca_file().string()});
//   backend.queue_answer("GET", "/auth/me", {.status = 502, .body = "<html>"});
//   ... run the code under test ...
//   EXPECT_EQ(backend.count("GET", "/auth/me"), 1u);
//
// Routes are named by method and by the path below /v1 ("/auth/login"); the
// query is not part of the route. What a route answers, in this order: the
// oldest answer queued for it (used once), else the answer set for it, else
// the stand-in's own answer:
//   POST /auth/login       checks email and password (and the code when the
//                          account has one), registers `request_public_key`
//                          (Base64 of 32 bytes) and answers a fresh
//                          43-character `access_token`; a body that is not
//                          JSON, or a missing or bad key, gets 400 with
//                          `error` "invalid_json", "request_public_key_required"
//                          or "invalid_request_public_key"
//   POST /auth/logout      ends the bearer's session
//   POST /auth/register, /auth/resend-verification, /auth/forgot-password
//                          {"ok": true}
//   GET  /auth/me          {"id", "email", "email_verified"} of the account
//   GET  /client/config    the account's client configuration
//   GET  /account/credits  the account's credits reply
//   GET  /account/feedback {"items": [every form posted so far]}
//   POST /account/feedback {"ok": true}
//   POST /account/task-diagnostics  {"ok": true}
//   POST /responses, /embeddings, /images/generations, /images/edits
//                          (the paid paths) a small success body of the kind
//                          each path returns, with an `x-request-id` header;
//                          /embeddings answers one vector of the body's
//                          `dimensions` per `input` text, in input order,
//                          equal texts getting equal vectors
//   GET  /responses/<id>   a response kept with store_response() (or by an
//                          answer's keep_response): with the
//                          query stream=true its events whose
//                          `sequence_number` is greater than `starting_after`
//                          (all of them without it) as server-sent events,
//                          one chunk each; otherwise its response object
//   GET  /account/requests/by-key/<key>
//                          {"stored": true, "upstream_response_id": id} for
//                          the kept response created with that
//                          Idempotency-Key
// The <id> and <key> segments are percent-decoded; an unknown one is 404.
// Any other route, and any path outside /v1, answers 404 unless scripted.
// Every route but login, register, forgot-password and task diagnostics needs
// the bearer token of a live session and answers 401 without it.
//
// Paid paths are always checked first, whatever is scripted: the stand-in
// rebuilds the HTTP message signature base (RFC 9421) from what it received,
// checks `content-digest` (RFC 9530) against the body, and verifies the
// Ed25519 signature with the key registered at login for the bearer's
// session. Any mismatch answers 401 {"error": "invalid_request_signature"}
// without consuming a scripted answer, and the reason is recorded.
// Bodies are recorded and checked exactly as sent, multipart forms included.

#include "tests/support/test_tls.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::testing {

inline constexpr std::string_view kFakeBackendHost = "api.tarvo.app";

// How an answer leaves the connection.
enum class Cut {
  kNone,        // a complete answer
  kBeforeHead,  // the connection is closed before anything is sent
  kMidBody,     // the head and part of the body are sent, then the connection
                // is closed: half of `body`, or every chunk without the end
                // of the chunked body
};

// A body made piece by piece while it is sent, for answers too large to hold
// in memory: `prefix`, then `fill` repeated until it is `size` bytes long.
struct GeneratedBody {
  std::string prefix{};
  char fill = 'x';
  std::uint64_t size = 0;
};

struct ReceivedRequest;

struct Answer {
  int status = 200;
  // Sent as given, after Content-Type; names may repeat.
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string content_type = "application/json";
  std::string body{};
  // When not empty, the body is sent with chunked transfer encoding, one
  // chunk per element (`body` is then ignored), for streamed events.
  std::vector<std::string> chunks{};
  // Play the stand-in's own answer for the route (and its effects, such as
  // registering a login key) instead of status, headers and body; delay,
  // hold and cut still apply.
  bool standard = false;
  // Wait this long before answering (cut short when the stand-in stops).
  std::chrono::milliseconds delay{0};
  // Wait until release_held() or until the stand-in stops, then answer.
  // A delay or hold ends early when the client closes its connection.
  bool hold = false;
  // With `chunks`: the pause before each chunk after the first (a stream
  // that trickles); it ends early when the client closes its connection.
  std::chrono::milliseconds chunk_interval{0};
  // With `chunks`: the pause after the last chunk before the body ends (a
  // stream that goes quiet before it closes); it ends early when the client
  // closes its connection.
  std::chrono::milliseconds end_pause{0};
  Cut cut = Cut::kNone;
  // When set, sent chunked in place of `body` and `chunks`; it ends early
  // when the client closes its connection or the stand-in stops.
  std::optional<GeneratedBody> generated{};
  // When set, the stand-in keeps this response object (its "id" names it)
  // under the request's Idempotency-Key as the request arrives, as
  // store_response() would: the backend finished the work whatever this
  // answer then says, and a lookup by that key finds the result.
  std::optional<nlohmann::json> keep_response{};
  // When set, the answer is the one this makes of the request as it
  // arrives (outside the stand-in's lock), for a scripted client whose next
  // step depends on what the last one returned; the other members are
  // ignored.
  std::function<Answer(const ReceivedRequest&)> from_request{};
};

// One request as received.
struct ReceivedRequest {
  std::string method;
  std::string route;   // the path below /v1, without the query ("/auth/me")
  std::string target;  // the request target as sent ("/v1/auth/me?x=1")
  // Header names lower-cased, sorted by name; the values of one name stay
  // in the order received.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // For a paid path: why its signature was refused, or nothing when it was
  // accepted. Always nothing for other routes.
  std::optional<std::string> signature_rejection;
  // When its head and body had arrived, for tests of the waits between
  // attempts.
  std::chrono::steady_clock::time_point received_at{};

  // The first value of a header (name in any case), if present.
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

// The one account the stand-in knows.
struct FakeAccount {
  std::string email = "user@example.com";
  std::string password = "correct horse battery";
  // Empty: any code (also none) is accepted.
  std::string code;
  std::string id = "acct_0001";
  bool email_verified = true;
  nlohmann::json credits = {
      {"balance_microcredits", 5000000},
      {"held_microcredits", 0},
      {"available_microcredits", 5000000},
  };
  nlohmann::json client_config = {
      {"model_protocol", "roles-v1"},
      {"chat_model", "tarvo-response"},
      {"document_index_model", "tarvo-document-index"},
      {"image_model", "tarvo-image"},
      {"embedding_model",
       "tarvo-embedding-00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"},
      {"embedding_dimensions", 1536},
  };
};

// A model response the stand-in keeps, as the backend keeps one: its events
// for resumed streams, its object for snapshots, and the Idempotency-Key it
// was created with for the record by key.
struct StoredResponse {
  std::string id{};
  std::vector<nlohmann::json> events{};  // each with its "sequence_number"
  // Null: {"id": id, "object": "response", "status": "completed", "output": []}.
  nlohmann::json object = nullptr;
  std::optional<std::string> idempotency_key{};
};

// One server-sent event: "event: <type>\ndata: <compact JSON>\n\n".
std::string server_sent_event(const nlohmann::json& event);

struct FakeBackendOptions {
  // Host names the server certificate is made for; the first is the one the
  // base URL and connect_to() use.
  std::vector<std::string> host_names = {std::string(kFakeBackendHost)};
  FakeAccount account;
  // Requests answered at once; more wait for a free thread.
  std::size_t server_threads = 32;
  // Connections stay open for further requests, as the real service keeps
  // them, and are closed after a second without one.
  bool keep_alive = false;
};

class FakeBackend {
 public:
  // Makes the certificates in a private folder, binds an ephemeral port on
  // 127.0.0.1 and serves on a thread of its own (TLS 1.3 only).
  static tl::expected<std::unique_ptr<FakeBackend>, std::string> start(
      FakeBackendOptions options = {});

  // Releases held answers, then stops serving and joins the server thread.
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  // "https://api.tarvo.app/v1": the built-in base URL that the client keeps.
  std::string base_url() const;
  int port() const;
  const std::filesystem::path& ca_file() const;
  // "api.tarvo.app:443:127.0.0.1:PORT" (curl's CURLOPT_CONNECT_TO form), for
  // the first host name, or for `host` when given.
  std::string connect_to(std::string_view host = {}) const;

  // Scripting. `route` is the path below /v1, as in ReceivedRequest::route.
  void queue_answer(std::string_view method, std::string_view route, Answer answer);
  void set_answer(std::string_view method, std::string_view route, Answer answer);
  void clear_answers();  // queued and set, on every route

  // Lets every answer held at this moment go.
  void release_held();

  FakeAccount account() const;
  void set_account(FakeAccount account);

  // Keeps `response` (replacing one with the same id) until
  // clear_stored_responses().
  void store_response(StoredResponse response);
  void clear_stored_responses();

  // Session tokens the stand-in handed out and has not seen logged out, and
  // the Base64 public key each was registered with.
  std::vector<std::pair<std::string, std::string>> live_sessions() const;
  // Adds a session the stand-in accepts, with the raw 32-byte Ed25519 public
  // key that signs its paid requests (for tests that sign by themselves).
  void add_session(std::string token, std::string raw_public_key);

  // Recording. A request is recorded when its head and body have arrived,
  // before any delay or hold.
  std::size_t count(std::string_view method, std::string_view route) const;
  std::size_t total_count() const;
  std::vector<ReceivedRequest> requests(std::string_view method, std::string_view route) const;
  std::vector<ReceivedRequest> all_requests() const;
  // Waits until `route` has seen at least `n` requests; false at the deadline.
  bool wait_for_count(std::string_view method, std::string_view route, std::size_t n,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until at least `n` answers are being held at once; false at the
  // deadline.
  bool wait_for_held(std::size_t n,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  std::size_t held_count() const;
  // Waits until no answer is held (their clients left, or release_held());
  // false at the deadline.
  bool wait_for_released(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void clear_requests();

 private:
  class State;
  FakeBackend() = default;

  std::unique_ptr<State> state_;
};

}  // namespace tarvo::testing
