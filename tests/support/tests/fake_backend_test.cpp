/*
 * Tries the loopback backend over real HTTPS. Each test starts its own backend, scripts answers or
 * sessions, sends requests through libcurl, and checks both what came back and what the backend
 * recorded. A Fetch describes one request, fetch() performs it on a fresh handle, and Fetched
 * holds the outcome, including failed transfers. Several tests ask for /auth/me without a token:
 * the 401 is the backend's own answer and shows that no script applied. Tests with held answers
 * run fetch() on other threads and wait for the hold before they go on.
 */
#include "tests/support/fake_backend.hpp"

#include "tests/support/tests/reference_signer.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

namespace tarvo::testing {
namespace {

using namespace std::chrono_literals;

// A plain libcurl client, so that the stand-in is tried without any of the
// account code it exists to test.
struct Fetch {
  // "POST" is the one value fetch() looks for; with anything else it sends a GET and ignores the
  // body.
  std::string method = "GET";
  // The part after "/v1", with its leading slash and any query.
  std::string route;
  std::string token;
  std::string body;
  HeaderList headers;
  std::string host;  // the first host name when empty
  // When false, libcurl falls back to its default authorities, which do not know the test one.
  bool trust_test_authority = true;
  // A lowest version by itself; a highest one can be or-ed in, as the TLS 1.2 case does.
  long ssl_version = CURL_SSLVERSION_TLSv1_3;
  // Limits the whole transfer, connecting and handshake included.
  std::chrono::milliseconds timeout = 30s;
};

// code and status are independent: a connection cut in the body gives a libcurl error together
// with the status that had already arrived. A status of 0 means no response head came.
struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  // In the order received, with lower-case names; repeated headers stay separate entries.
  HeaderList headers;

  // With exceptions off, a body that is not JSON parses to a discarded value instead of throwing
  // here.
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
  // Compares exactly, so the name must be given in lower case. The first of several equal headers
  // wins.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    return std::nullopt;
  }
};

// libcurl may deliver a body in many pieces. Returning fewer bytes than were handed in would make
// it abort the transfer.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// libcurl passes one whole line per call, including the status line and the blank line at the end.
// Those have no colon and are skipped, but still count as consumed.
std::size_t append_header(char* data, std::size_t size, std::size_t count, void* out) {
  std::string line(data, size * count);
  const auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    // std::tolower is undefined for negative values, which a plain char may hold, hence the cast
    // to unsigned char first.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    // "Retry-After: 3\r\n" ends as "retry-after" and "3". For an empty value find_last_not_of
    // gives npos, npos + 1 wraps to 0, and the erase leaves an empty string.
    value.erase(0, value.find_first_not_of(' '));
    value.erase(value.find_last_not_of("\r\n") + 1);
    static_cast<HeaderList*>(out)->emplace_back(name, value);
  }
  return size * count;
}

// Blocks until the transfer ends or times out. It reports a failure in code rather than failing
// the test, because several tests expect one.
Fetched fetch(const FakeBackend& backend, const Fetch& request) {
  const std::string host = request.host.empty() ? std::string(kFakeBackendHost) : request.host;
  const std::string url = "https://" + host + "/v1" + request.route;
  Fetched out;
  CURL* curl = curl_easy_init();
  // Sends the connection to the backend's loopback port while the URL keeps the real host name, so
  // SNI, the certificate check and the Host header all see that name.
  curl_slist* connect_to = curl_slist_append(nullptr, backend.connect_to(host).c_str());
  curl_slist* headers = nullptr;
  if (!request.token.empty()) {
    headers = curl_slist_append(headers, ("Authorization: Bearer " + request.token).c_str());
  }
  for (const auto& [name, value] : request.headers) {
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, request.ssl_version);
  if (request.trust_test_authority) curl_easy_setopt(curl, CURLOPT_CAINFO, backend.ca_file().c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  // Tests call fetch() from several threads at once, where libcurl's signal-based timeouts must
  // not be used.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (request.method == "POST") {
    // libcurl keeps this pointer without copying, so request.body has to live until the transfer
    // is done. The explicit size lets the body hold zero bytes. Setting the fields also turns the
    // request into a POST.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, append_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &out.headers);
  out.code = curl_easy_perform(curl);
  // Must come before the cleanup, which destroys the handle being asked.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  // The handle still refers to both lists, so it goes first and the lists after it.
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  curl_slist_free_all(connect_to);
  return out;
}

// Names the content type itself, since libcurl would otherwise label the body as form data. A
// caller that assigns headers later replaces this entry too.
Fetch post(std::string route, std::string body, std::string token = {}) {
  Fetch request;
  request.method = "POST";
  request.route = std::move(route);
  request.body = std::move(body);
  request.token = std::move(token);
  request.headers = {{"Content-Type", "application/json"}};
  return request;
}

Fetch get(std::string route, std::string token = {}) {
  Fetch request;
  request.route = std::move(route);
  request.token = std::move(token);
  return request;
}

// ASSERT macros cannot be used in a function that returns a value, so a failed start is recorded
// here and null is returned; the caller's ASSERT_TRUE then stops the test.
std::unique_ptr<FakeBackend> start_backend(FakeBackendOptions options = {}) {
  auto started = FakeBackend::start(std::move(options));
  if (!started) {
    ADD_FAILURE() << started.error();
    return nullptr;
  }
  return std::move(*started);
}

// Wall-clock seconds since 1970, for the creation time of a signature; a steady clock has no such
// epoch.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(FakeBackend, ServesTls13OnlyWithTheTestAuthorityForEachHostName) {
  FakeBackendOptions options;
  options.host_names = {"api.tarvo.app", "second.tarvo.test"};
  auto backend = start_backend(options);
  ASSERT_TRUE(backend);
  EXPECT_EQ(backend->base_url(), "https://api.tarvo.app/v1");
  EXPECT_EQ(backend->connect_to(), "api.tarvo.app:443:127.0.0.1:" + std::to_string(backend->port()));

  struct Case {
    std::string_view name;
    std::string host;
    long ssl_version;
    bool trust;
    bool answers;
  };
  // CURL_SSLVERSION_TLSv1_2 alone would still allow 1.3, so the third case adds the maximum. The
  // first two cases complete and the last two fail in the handshake, which is why the backend
  // counts two requests at the end.
  const Case cases[] = {
      {"TLS 1.3", "api.tarvo.app", CURL_SSLVERSION_TLSv1_3, true, true},
      {"the second host name", "second.tarvo.test", CURL_SSLVERSION_TLSv1_3, true, true},
      {"at most TLS 1.2", "api.tarvo.app", static_cast<long>(CURL_SSLVERSION_TLSv1_2) | CURL_SSLVERSION_MAX_TLSv1_2,
       true, false},
      {"without the test authority", "api.tarvo.app", CURL_SSLVERSION_TLSv1_3, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    Fetch request = get("/auth/me");
    request.host = c.host;
    request.ssl_version = c.ssl_version;
    request.trust_test_authority = c.trust;
    const Fetched got = fetch(*backend, request);
    if (c.answers) {
      EXPECT_EQ(got.code, CURLE_OK) << curl_easy_strerror(got.code);
      // No token was sent, so a 401 is proof enough that the request passed TLS and reached the
      // route.
      EXPECT_EQ(got.status, 401);
    } else {
      EXPECT_NE(got.code, CURLE_OK);
      EXPECT_EQ(got.status, 0);
    }
  }
  // A refused handshake never reaches a route.
  EXPECT_EQ(backend->total_count(), 2u);
}

// Follows one session through its life: login creates it, the token opens three routes, and logout
// makes the same token worthless.
TEST(FakeBackend, SignInRegistersTheDeviceKeyUntilLogout) {
  auto backend = start_backend();
  ASSERT_TRUE(backend);
  const FakeAccount account = backend->account();
  // The private half is dropped, because the routes called here need the bearer token but no
  // signature.
  const std::string public_key = base64_encode(make_ed25519_key().public_key);
  const nlohmann::json login = {{"email", account.email},  {"password", account.password},
                                {"code", ""},              {"native", true},
                                {"request_public_key", public_key}};

  const Fetched signed_in = fetch(*backend, post("/auth/login", login.dump()));
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  // A missing field gives an empty string, which the size check below then reports.
  const std::string token = signed_in.json().value("access_token", "");
  EXPECT_EQ(token.size(), 43u);
  // The backend lists the key in the same Base64 text the login sent.
  EXPECT_EQ(backend->live_sessions(), (std::vector<std::pair<std::string, std::string>>{{token, public_key}}));

  const Fetched me = fetch(*backend, get("/auth/me", token));
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(me.json(), (nlohmann::json{{"id", account.id},
                                       {"email", account.email},
                                       {"email_verified", account.email_verified}}));
  EXPECT_EQ(fetch(*backend, get("/client/config", token)).json(), account.client_config);
  EXPECT_EQ(fetch(*backend, get("/account/credits", token)).json(), account.credits);

  EXPECT_EQ(fetch(*backend, post("/auth/logout", "{}", token)).status, 200);
  EXPECT_TRUE(backend->live_sessions().empty());
  EXPECT_EQ(fetch(*backend, get("/auth/me", token)).status, 401);
}

TEST(FakeBackend, RefusesLoginsAsTheBackendDoes) {
  FakeBackendOptions options;
  // With a code set on the account, leaving it out of a login becomes an error of its own.
  options.account.code = "123456";
  auto backend = start_backend(options);
  ASSERT_TRUE(backend);
  const FakeAccount account = backend->account();
  const std::string key = base64_encode(make_ed25519_key().public_key);
  // A null public_key leaves the field out altogether, which is a different refusal from sending a
  // bad key.
  const auto login = [&](std::string password, std::string code, nlohmann::json public_key) {
    nlohmann::json body = {{"email", account.email}, {"password", password}, {"code", code},
                           {"native", true}};
    if (!public_key.is_null()) body["request_public_key"] = public_key;
    return body.dump();
  };

  struct Case {
    std::string_view name;
    std::string body;
    long status;
    std::string_view error;
  };
  // Each login body has one thing wrong and the rest right, so the error must come from that part.
  // The 31 bytes are valid Base64, for instance, and fail by their length.
  const Case cases[] = {
      {"not JSON", "{\"email\":", 400, "invalid_json"},
      {"no key", login(account.password, "123456", nullptr), 400, "request_public_key_required"},
      {"a key of 31 bytes", login(account.password, "123456", base64_encode(std::string(31, 'k'))),
       400, "invalid_request_public_key"},
      {"a key that is not Base64", login(account.password, "123456", "not base64!"), 400,
       "invalid_request_public_key"},
      {"a wrong password", login("wrong", "123456", key), 401, "invalid_credentials"},
      {"a missing code", login(account.password, "", key), 401, "invalid_credentials"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const Fetched got = fetch(*backend, post("/auth/login", c.body));
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.json().value("error", ""), c.error);
  }
  EXPECT_TRUE(backend->live_sessions().empty());
  // The same login with every part right succeeds, so none of the refusals above came from the
  // shared fields.
  EXPECT_EQ(fetch(*backend, post("/auth/login", login(account.password, "123456", key))).status, 200);
}

// Covers the order of the checks: a request with a bad signature is turned away before the answer
// queue is touched, so a scripted answer waits for a good one.
TEST(FakeBackend, ChecksEveryPaidRequestBeforeItsScriptedAnswer) {
  auto backend = start_backend();
  ASSERT_TRUE(backend);
  const TestEd25519Key key = make_ed25519_key();
  const std::string token(43, 'a');
  // Takes the raw key bytes, where a login carries them as Base64.
  backend->add_session(token, key.public_key);
  backend->queue_answer("POST", "/responses", {.status = 202, .body = R"({"scripted":true})"});

  ReferenceRequest request;
  request.token = token;
  request.created = now_seconds();
  const auto signed_post = [&](const ReferenceRequest& r, const TestEd25519Key& signer) {
    // The signed path includes "/v1", which fetch() adds again, so three characters are dropped:
    // "/v1/responses" becomes "/responses". No token is passed, so fetch() adds no Authorization
    // header of its own.
    Fetch fetch_request = post(r.path.substr(3), r.body);
    // Replaces the headers post() set, so the request carries just what the signer returned.
    fetch_request.headers = reference_sign(r, signer);
    return fetch_request;
  };

  struct Case {
    std::string_view name;
    Fetch request;
  };
  Fetch tampered = signed_post(request, key);
  // Flips one bit after signing. The length stays the same, so the signed headers no longer fit
  // the body by content alone.
  tampered.body[5] ^= 1;
  Fetch unsigned_request = signed_post(request, key);
  std::erase_if(unsigned_request.headers, [](const auto& h) { return h.first == "signature"; });
  ReferenceRequest stranger = request;
  // The signature is made with a registered key, but no session was added for this token.
  stranger.token = std::string(43, 'b');
  Fetch no_protocol = signed_post(request, key);
  std::erase_if(no_protocol.headers,
                [](const auto& h) { return h.first == "x-tarvo-model-protocol"; });
  const Case refused[] = {
      {"one body byte changed", tampered},
      {"another key", signed_post(request, make_ed25519_key())},
      {"no signature", unsigned_request},
      {"an unknown session", signed_post(stranger, key)},
      {"no model protocol", no_protocol},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(std::string(c.name));
    const Fetched got = fetch(*backend, c.request);
    EXPECT_EQ(got.status, 401);
    EXPECT_EQ(got.json().value("error", ""), "invalid_request_signature");
  }
  // Refused requests are recorded as well, in the order they were sent, so seen[0] is the one with
  // the changed body. The reply is the same for every case; the reason can be read from the
  // record.
  const auto seen = backend->requests("POST", "/responses");
  ASSERT_EQ(seen.size(), std::size(refused));
  for (const auto& received : seen) EXPECT_TRUE(received.signature_rejection.has_value());
  EXPECT_NE(seen[0].signature_rejection->find("content-digest"), std::string::npos);

  // The refusals left the scripted answer for the first good request.
  const Fetched scripted = fetch(*backend, signed_post(request, key));
  EXPECT_EQ(scripted.status, 202);
  EXPECT_EQ(scripted.body, R"({"scripted":true})");
  EXPECT_EQ(backend->requests("POST", "/responses").back().signature_rejection, std::nullopt);

  // The queue is empty by now, so these get the standard answers. The path is part of what is
  // signed, so each one needs a new signature.
  for (const char* path : {"/v1/responses", "/v1/embeddings", "/v1/images/generations",
                           "/v1/images/edits"}) {
    ReferenceRequest r = request;
    r.path = path;
    const Fetched standard = fetch(*backend, signed_post(r, key));
    EXPECT_EQ(standard.status, 200) << path << " " << standard.body;
    EXPECT_TRUE(standard.header("x-request-id").has_value()) << path;
  }
}

// The order of precedence: a queued answer is used once, a set answer repeats, and the backend's
// own answer comes when neither is left.
TEST(FakeBackend, PlaysQueuedThenSetThenStandardAnswers) {
  auto backend = start_backend();
  ASSERT_TRUE(backend);
  backend->queue_answer("GET", "/auth/me",
                        {.status = 502,
                         .headers = {{"retry-after", "3"}, {"x-note", "a"}, {"x-note", "b"}},
                         .content_type = "text/html",
                         .body = "<html>down</html>"});
  backend->set_answer("GET", "/auth/me", {.status = 200, .body = R"({"id":"set"})"});

  const Fetched queued = fetch(*backend, get("/auth/me"));
  EXPECT_EQ(queued.status, 502);
  EXPECT_EQ(queued.body, "<html>down</html>");
  EXPECT_EQ(queued.header("retry-after"), "3");
  EXPECT_EQ(queued.header("content-type"), "text/html");
  // header() would return the first x-note alone, so the entries are counted to show that both
  // arrived.
  EXPECT_EQ(std::count_if(queued.headers.begin(), queued.headers.end(),
                          [](const auto& h) { return h.first == "x-note"; }),
            2);
  // Asking twice shows that a set answer is not used up.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(fetch(*backend, get("/auth/me")).body, R"({"id":"set"})");

  backend->clear_answers();
  EXPECT_EQ(fetch(*backend, get("/auth/me")).status, 401);
  // One queued, two set and one standard answer make four; clearing the answers does not reset the
  // count.
  EXPECT_EQ(backend->count("GET", "/auth/me"), 4u);
}

TEST(FakeBackend, MakesAnAnswerFromTheRequestItAnswers) {
  auto backend = start_backend();
  ASSERT_TRUE(backend);
  Answer echo;
  // The request's target holds the full path and query, although the answer was queued under the
  // bare route.
  echo.from_request = [](const ReceivedRequest& request) {
    return Answer{.status = 201, .body = request.target + " " + request.body};
  };
  backend->queue_answer("POST", "/account/feedback", echo);
  const Fetched made = fetch(*backend, post("/account/feedback?n=1", R"({"text":"hi"})"));
  EXPECT_EQ(made.status, 201);
  EXPECT_EQ(made.body, R"(/v1/account/feedback?n=1 {"text":"hi"})");
  // Only the queued answer was made; the next is the stand-in's own.
  EXPECT_EQ(fetch(*backend, post("/account/feedback", "{}")).status, 401);
}

TEST(FakeBackend, DelaysAndHoldsAnswersAsScripted) {
  auto backend = start_backend();
  ASSERT_TRUE(backend);
  // standard keeps the backend's own answer and adds just the delay.
  backend->queue_answer("GET", "/auth/me", {.standard = true, .delay = 300ms});
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch(*backend, get("/auth/me")).status, 401);
  // Checks a lower bound only, so a slow machine cannot fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 300ms);

  // Set rather than queued, because both requests below need it.
  backend->set_answer("POST", "/account/task-diagnostics", {.status = 204, .hold = true});
  // A held fetch() blocks its thread, so each request gets its own.
  auto first = std::async(std::launch::async, [&] {
    return fetch(*backend, post("/account/task-diagnostics", "{}"));
  });
  auto second = std::async(std::launch::async, [&] {
    return fetch(*backend, post("/account/task-diagnostics", "{}"));
  });
  // Without this wait the release could come before the requests have arrived.
  ASSERT_TRUE(backend->wait_for_held(2));
  // A wait of zero only polls; timeout means the client is still waiting for its answer.
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);
  backend->release_held();
  EXPECT_EQ(first.get().status, 204);
  EXPECT_EQ(second.get().status, 204);
}

TEST(FakeBackend, AHoldEndsWhenItsClientGivesUp) {
  FakeBackendOptions options;
  // Two holds that were never given up would take both threads and leave none for the third
  // request or for the closing GET.
  options.server_threads = 2;
  auto backend = start_backend(options);
  ASSERT_TRUE(backend);
  backend->set_answer("POST", "/account/task-diagnostics", {.status = 204, .hold = true});
  // More abandoned requests than server threads: each must let its thread go.
  for (int i = 0; i < 3; ++i) {
    Fetch stalled = post("/account/task-diagnostics", "{}");
    // Long enough for the request to reach the server (a TLS handshake on a
    // busy machine takes a while) before the client gives up on the answer.
    stalled.timeout = 2s;
    EXPECT_EQ(fetch(*backend, stalled).code, CURLE_OPERATION_TIMEDOUT);
  }
  EXPECT_EQ(fetch(*backend, get("/auth/me")).status, 401);
  EXPECT_EQ(backend->count("POST", "/account/task-diagnostics"), 3u);
}

TEST(FakeBackend, StoppingLetsHeldAnswersGo) {
  auto backend = start_backend();
  ASSERT_TRUE(backend);
  backend->set_answer("GET", "/client/config", {.status = 200, .body = "{}", .hold = true});
  // The other thread resets the unique_ptr, so the client uses a plain pointer instead of reading
  // it during the reset. By the time a request is held, fetch() has already taken the port and the
  // authority file from the backend.
  const FakeBackend* raw = backend.get();
  auto waiting = std::async(std::launch::async, [raw] { return fetch(*raw, get("/client/config")); });
  ASSERT_TRUE(backend->wait_for_held(1));
  // Stopping runs on its own thread, so the test can put a limit on how long it takes.
  auto stopped = std::async(std::launch::async, [&] { backend.reset(); });
  EXPECT_EQ(stopped.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);
  // The held client gets its scripted answer when the backend stops, not a broken connection.
  EXPECT_EQ(waiting.get().status, 200);
}

TEST(FakeBackend, CutsConnectionsAsScripted) {
  auto backend = start_backend();
  ASSERT_TRUE(backend);
  const std::string body(100, 'x');
  struct Case {
    std::string_view name;
    Answer answer;
    bool completes;
    long status;
    std::string received;
  };
  // Cutting a body of 100 bytes in the middle delivers 50 of them with the status already sent. A
  // cut stream delivers both chunks and still fails, because its end is missing.
  const Case cases[] = {
      {"before the head", {.body = body, .cut = Cut::kBeforeHead}, false, 0, ""},
      {"in the middle of the body", {.body = body, .cut = Cut::kMidBody}, false, 200,
       std::string(50, 'x')},
      {"streamed in full", {.chunks = {"data: 1\n\n", "data: 2\n\n"}}, true, 200,
       "data: 1\n\ndata: 2\n\n"},
      {"streamed, then cut", {.chunks = {"data: 1\n\n", "data: 2\n\n"}, .cut = Cut::kMidBody},
       false, 200, "data: 1\n\ndata: 2\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    backend->queue_answer("GET", "/account/feedback", c.answer);
    const Fetched got = fetch(*backend, get("/account/feedback"));
    // Compares success alone, not which libcurl error a cut produces.
    EXPECT_EQ(got.code == CURLE_OK, c.completes) << curl_easy_strerror(got.code);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.body, c.received);
  }
}

TEST(FakeBackend, GeneratesABodyWhileSendingIt) {
  auto backend = start_backend();
  ASSERT_TRUE(backend);
  struct Case {
    std::string_view name;
    GeneratedBody body;
    std::string expected;
  };
  // size includes the prefix: "data: " takes 6 of 200'000 bytes and leaves 199'994 for the fill,
  // and 70'010 less a prefix of 70'000 leaves 10.
  const Case cases[] = {
      {"a prefix, then the fill over several pieces", {.prefix = "data: ", .fill = 'a', .size = 200'000},
       "data: " + std::string(199'994, 'a')},
      {"a prefix longer than one piece", {.prefix = std::string(70'000, 'p'), .fill = 'f', .size = 70'010},
       std::string(70'000, 'p') + std::string(10, 'f')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    backend->queue_answer("GET", "/generated", {.status = 503, .generated = c.body});
    const Fetched got = fetch(*backend, get("/generated"));
    EXPECT_EQ(got.code, CURLE_OK) << curl_easy_strerror(got.code);
    EXPECT_EQ(got.status, 503);
    EXPECT_EQ(got.body, c.expected);
  }
}

TEST(FakeBackend, KeepsResponsesForResumesSnapshotsAndLookupsByKey) {
  auto backend = start_backend();
  ASSERT_TRUE(backend);
  // The lookups below are unsigned GETs, so the token matters and the key is mere filler.
  backend->add_session("live-token", std::string(32, 'k'));
  std::vector<nlohmann::json> events;
  // Sequence numbers start at 1, so events[0] has number 1 and a cursor of 1 must return events[1]
  // and events[2].
  for (int n = 1; n <= 3; ++n) {
    events.push_back({{"type", "response.output_text.delta"}, {"delta", std::to_string(n)}, {"sequence_number", n}});
  }
  // The slash in the id has to travel as %2F in the route, or it would read as another path
  // segment. No object is given, so a snapshot of this response falls back to the default one.
  backend->store_response({.id = "a/b", .events = events, .idempotency_key = "tv-1-2-3"});
  const nlohmann::json object = {{"id", "resp_2"}, {"status", "in_progress"}};
  backend->store_response({.id = "resp_2", .object = object});

  struct Case {
    std::string_view name;
    std::string route;
    std::string token;
    long status;
    std::string body;
  };
  // When no events are left, the stream holds an SSE comment line, not an empty body. Snapshots
  // can be compared as text because nlohmann::json writes its keys in sorted order.
  const Case cases[] = {
      {"the stream after a cursor", "/responses/a%2Fb?stream=true&starting_after=1", "live-token", 200,
       server_sent_event(events[1]) + server_sent_event(events[2])},
      {"the whole stream", "/responses/a%2Fb?stream=true", "live-token", 200,
       server_sent_event(events[0]) + server_sent_event(events[1]) + server_sent_event(events[2])},
      {"nothing after the last event", "/responses/a%2Fb?stream=true&starting_after=3", "live-token", 200,
       ": no events\n\n"},
      {"a snapshot", "/responses/resp_2", "live-token", 200, object.dump()},
      {"a default snapshot", "/responses/a%2Fb", "live-token", 200,
       nlohmann::json{{"id", "a/b"}, {"object", "response"}, {"status", "completed"}, {"output", nlohmann::json::array()}}
           .dump()},
      {"the record of a key", "/account/requests/by-key/tv-1-2-3", "live-token", 200,
       R"({"stored":true,"upstream_response_id":"a/b"})"},
      {"an unknown key", "/account/requests/by-key/tv-9", "live-token", 404, R"({"error":"not_found"})"},
      {"an unknown response", "/responses/resp_9?stream=true", "live-token", 404, R"({"error":"not_found"})"},
      {"no session", "/responses/resp_2", "", 401, R"({"error":"unauthorized"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const Fetched got = fetch(*backend, get(c.route, c.token));
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.body, c.body);
  }
  // The expected streams above are built with this same function, so its output is also checked
  // against literal text.
  EXPECT_EQ(server_sent_event(events[0]),
            "event: response.output_text.delta\ndata: " + events[0].dump() + "\n\n");
}

TEST(FakeBackend, TricklesAStreamAsScripted) {
  auto backend = start_backend();
  ASSERT_TRUE(backend);
  backend->queue_answer("GET", "/stream", {.chunks = {"a", "b", "c"}, .chunk_interval = std::chrono::milliseconds(100)});
  const auto started = std::chrono::steady_clock::now();
  const Fetched got = fetch(*backend, get("/stream"));
  EXPECT_EQ(got.body, "abc");
  // Three chunks have two gaps of 100 ms between them, hence at least 200 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
}

TEST(FakeBackend, RecordsWhatItReceives) {
  auto backend = start_backend();
  ASSERT_TRUE(backend);
  Fetch request = post("/account/feedback?from=test", R"({"text":"hi"})");
  request.headers.emplace_back("X-Custom", "A");
  request.headers.emplace_back("X-Custom", "B");
  auto sent = std::async(std::launch::async, [&] { return fetch(*backend, request); });
  // A request can be counted before its answer has reached the client, so the status is read from
  // the future afterwards.
  ASSERT_TRUE(backend->wait_for_count("POST", "/account/feedback", 1));
  EXPECT_EQ(sent.get().status, 401);  // feedback needs a session
  EXPECT_EQ(fetch(*backend, get("/elsewhere")).status, 404);

  const auto received = backend->requests("POST", "/account/feedback");
  ASSERT_EQ(received.size(), 1u);
  // The record keeps "/v1" and the query, while counts and lookups use the route without them.
  EXPECT_EQ(received[0].target, "/v1/account/feedback?from=test");
  EXPECT_EQ(received[0].body, R"({"text":"hi"})");
  // Names match in any case, and the first of two equal headers is returned; header_count sees
  // both.
  EXPECT_EQ(received[0].header("X-CUSTOM"), "A");
  EXPECT_EQ(received[0].header_count("x-custom"), 2u);
  EXPECT_EQ(received[0].header("content-type"), "application/json");
  // A request to an unknown route is answered with 404 and recorded all the same.
  EXPECT_EQ(backend->count("GET", "/elsewhere"), 1u);

  backend->clear_requests();
  EXPECT_EQ(backend->total_count(), 0u);
}

}  // namespace
}  // namespace tarvo::testing
