/*
 * Drives the turn HTTP client against loopback servers and checks how exchanges end: with a body,
 * a timeout, a limit, a refused request or a failed connection. Most exchanges go through one
 * helper that starts a transfer, waits for its head and reads the body to the end; tests of single
 * chunks make those steps themselves. The test transport decides which server a request reaches,
 * so tests that change it must set it again afterwards. The second fixture shares one server that
 * keeps connections open and puts counting relays before it, which makes connection reuse visible.
 */
#include "assistant/http/turn_http_client.hpp"

#include "account/tests/stand_in_fixture.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/test_tls.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvo::assistant {
namespace {

using tarvo::testing::Answer;
using namespace std::chrono_literals;

// The transport alone, against scripted answers of the stand-in (which need
// no session), on routes of the tests' own.
class TurnHttpClientTest : public account::StandInTest {
 protected:
  // Answers queued with `hold` are let go before the base class tears down, so that none is still
  // held at that point.
  void TearDown() override {
    backend().release_held();
    account::StandInTest::TearDown();
  }

  // The default of 900 s lies far beyond what a test waits for, so a test that leaves it alone is
  // ended by the limit it sets itself. After a failed creation the expectation has already
  // recorded the error and the result is null.
  std::shared_ptr<TurnHttpClient> client(std::chrono::nanoseconds read_timeout = 900s) {
    auto made = TurnHttpClient::create(read_timeout);
    EXPECT_TRUE(made) << made.error().to_string();
    return made ? *made : nullptr;
  }

  // The route must start with a slash, as it is appended to the base as it stands.
  static TransferRequest get(std::string_view route) {
    return TransferRequest{.method = "GET", .url = "https://api.tarvo.app/v1" + std::string(route)};
  }

  // No test here requests a stop, so a wait ends through data, an error or a time limit.
  std::stop_source stop_;
};

// What a whole exchange came to: the body, or the failure that ended it.
struct Outcome {
  // Exactly one of the two is set: run fills the body only after the last step succeeded.
  std::optional<std::string> body;
  std::optional<HttpClientError> error;
};

// A failure to start is returned as it is, while the two waits wrap theirs in a reason for
// stopping, from which the HTTP error is taken. No deadline is passed, so only the client's and
// the request's own limits bound the time.
Outcome run(TurnHttpClient& client, TransferRequest request, const std::stop_token& stop) {
  auto transfer = client.start(std::move(request));
  if (!transfer) return {std::nullopt, transfer.error()};
  auto head = transfer->wait_head(stop);
  if (!head) return {std::nullopt, head.error().error};
  auto body = transfer->read_to_end(stop);
  if (!body) return {std::nullopt, body.error().error};
  return {*body, std::nullopt};
}

TEST_F(TurnHttpClientTest, TheReadTimeoutBoundsSilenceNotTheWholeExchange) {
  struct Case {
    const char* name;
    Answer answer;
    std::optional<std::string> body;
    std::optional<HttpErrorKind> failure;
  };
  // Eleven chunks leave ten gaps of 200 ms, about 2 s in all against a timeout of 1 s, and no
  // single gap reaches it. The two silent cases differ in when the silence falls: before the head
  // it is a kRequest failure, after it a kBody one.
  const Case cases[] = {
      {"chunks more often than the timeout, for twice its length",
       {.chunks = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}, .chunk_interval = 200ms}, "abcdefghijk",
       std::nullopt},
      {"silent before the head", {.hold = true}, std::nullopt, HttpErrorKind::kRequest},
      {"silent in the middle of the body", {.chunks = {"a", "b"}, .chunk_interval = 5s}, std::nullopt,
       HttpErrorKind::kBody},
  };
  // The timeout is wide enough that a loaded machine never stretches a 200 ms gap past it, while the whole
  // chunked exchange still runs for twice its length.
  const auto http = client(1s);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend().queue_answer("GET", "/stream", c.answer);
    const auto started = std::chrono::steady_clock::now();
    const Outcome outcome = run(*http, get("/stream"), stop_.get_token());
    EXPECT_EQ(outcome.body, c.body);
    // Fatal, because the checks below dereference the error.
    ASSERT_EQ(outcome.error.has_value(), c.failure.has_value());
    if (c.failure) {
      EXPECT_EQ(outcome.error->kind, *c.failure);
      // The server was reached and then went silent, so the timeout must not be reported as a
      // failed connection.
      EXPECT_TRUE(outcome.error->timeout);
      EXPECT_FALSE(outcome.error->connect);
      // 4 s leaves room beyond the 1 s timeout but is less than the 5 s gap, so the wait cannot
      // have ended because the second chunk came.
      EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    }
  }
}

TEST_F(TurnHttpClientTest, ATransferLimitEndsTheWholeExchange) {
  backend().queue_answer("GET", "/slow", {.hold = true});
  TransferRequest request = get("/slow");
  // The read timeout stays at 900 s, so only this limit can end the exchange in time. The answer
  // is held before its head, hence the kRequest below.
  request.total_timeout = 300ms;
  const Outcome outcome = run(*client(), std::move(request), stop_.get_token());
  ASSERT_TRUE(outcome.error);
  EXPECT_TRUE(outcome.error->timeout);
  EXPECT_EQ(outcome.error->kind, HttpErrorKind::kRequest);
}

TEST_F(TurnHttpClientTest, ABodyIsHeldToItsCap) {
  const std::string thousand(1000, 'x');
  // Ten times 100 bytes: against a cap of 999 only the last byte is too many, and no single chunk
  // exceeds the cap.
  std::vector<std::string> chunks(10, std::string(100, 'x'));
  struct Case {
    const char* name;
    Answer answer;
    std::size_t limit;
    bool accepted;
  };
  const Case cases[] = {
      {"exactly the cap", {.body = thousand}, 1000, true},
      {"one byte over", {.body = thousand}, 999, false},
      {"over, in chunks", {.chunks = chunks}, 999, false},
      {"far over in one chunk", {.body = std::string(1 << 20, 'y')}, 10, false},
  };
  const auto http = client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend().queue_answer("GET", "/capped", c.answer);
    TransferRequest request = get("/capped");
    request.body_limit = c.limit;
    auto transfer = http->start(std::move(request));
    ASSERT_TRUE(transfer);
    ASSERT_TRUE(transfer->wait_head(stop_.get_token()));
    std::size_t handed_out = 0;
    std::optional<HttpClientError> error;
    // Read chunk by chunk instead of through run, to count what reaches the caller before the
    // failure.
    for (;;) {
      auto chunk = transfer->next_chunk(stop_.get_token());
      if (!chunk) {
        error = chunk.error().error;
        break;
      }
      // A successful result without a chunk is the end of the body.
      if (!*chunk) break;
      handed_out += (*chunk)->size();
    }
    EXPECT_EQ(!error, c.accepted);
    // At most one byte past the cap may be handed out. With a cap of 10 and a body of 1 MiB that
    // is 11 bytes, so the excess is not passed on.
    EXPECT_LE(handed_out, c.limit + 1);
    if (error) {
      EXPECT_EQ(error->kind, HttpErrorKind::kBody);
    }
  }
}

TEST_F(TurnHttpClientTest, ABodyNobodyReadsWaitsIntactWhileAnotherRequestRuns) {
  // A large stream stays open while the turn waits on another request; it
  // stops being taken off the connection at the transfer's bound and goes on
  // where it stopped once read.
  std::string large;
  // Counting up ("0,1,2,") makes stretches of the body differ, so that a lost, repeated or swapped
  // piece shows in the comparison.
  for (int i = 0; large.size() < (3u << 20); ++i) large += std::to_string(i) + ",";
  std::vector<std::string> chunks;
  // 64 KiB pieces: 48 of them make 3 MiB, and substr shortens the last one to what is left.
  for (std::size_t at = 0; at < large.size(); at += 64 * 1024) chunks.push_back(large.substr(at, 64 * 1024));
  backend().queue_answer("GET", "/large", {.chunks = chunks});
  // The delay keeps the second request under way for half a second while nobody reads the stream.
  backend().queue_answer("GET", "/later", {.body = "later", .delay = 500ms});

  const auto http = client();
  auto stream = http->start(get("/large"));
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->wait_head(stop_.get_token()));
  // The same client carries both transfers at once; an unread stream must not hold up the other.
  const Outcome other = run(*http, get("/later"), stop_.get_token());
  EXPECT_EQ(other.body, "later");
  auto rest = stream->read_to_end(stop_.get_token());
  ASSERT_TRUE(rest) << rest.error().error.to_string();
  // Compared inside EXPECT_TRUE so that a failure prints the size and not two bodies of 3 MiB.
  EXPECT_TRUE(*rest == large) << "body of " << rest->size() << " bytes differs";
}

TEST_F(TurnHttpClientTest, ADeadlineEndsAWaitForTheNextChunk) {
  backend().queue_answer("GET", "/trickle", {.chunks = {"a", "b"}, .chunk_interval = 500ms});
  const auto http = client();
  auto transfer = http->start(get("/trickle"));
  ASSERT_TRUE(transfer);
  ASSERT_TRUE(transfer->wait_head(stop_.get_token()));
  auto first = transfer->next_chunk(stop_.get_token());
  // Two checks: the read succeeded, and it gave a chunk instead of the end of the body.
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, "a");
  // 50 ms falls well inside the 500 ms gap before "b". The deadline belongs to this one wait and
  // not to the transfer.
  auto late = transfer->next_chunk(stop_.get_token(), std::chrono::steady_clock::now() + 50ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, WaitStop::Kind::kDeadline);
  // The transfer is still there to be read on.
  auto second = transfer->next_chunk(stop_.get_token());
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(**second, "b");
}

TEST_F(TurnHttpClientTest, AHeaderThatWouldSmuggleAnotherIsNotSent) {
  // A line break in a value, a colon in a name and an empty name: each would change how the header
  // lines are read.
  const account::HttpHeaders refused[] = {
      {{"Authorization", "Bearer x\r\nX-Evil: 1"}},
      {{"X-Name:With-Colon", "v"}},
      {{"", "v"}},
  };
  const auto http = client();
  for (const auto& headers : refused) {
    TransferRequest request = get("/never");
    request.headers = headers;
    auto transfer = http->start(std::move(request));
    ASSERT_FALSE(transfer);
    // The refusal comes from start itself, before there is a transfer to wait on.
    EXPECT_EQ(transfer.error().kind, HttpErrorKind::kBuild);
  }
  EXPECT_EQ(backend().total_count(), 0u);
}

// A loopback TLS server that offers nothing newer than TLS 1.2.
class Tls12Server {
 public:
  // The setup callback runs while server_ is constructed and reads tls_, which therefore has to be
  // initialised before it. If making the certificate files failed, the callback returns false
  // before touching them and the server is invalid.
  Tls12Server()
      : tls_(tarvo::testing::make_test_tls(dir_.path(), {std::string(tarvo::testing::kFakeBackendHost)})),
        server_([this](SSL_CTX& ctx) {
          return tls_ && SSL_CTX_set_max_proto_version(&ctx, TLS1_2_VERSION) == 1 &&
                 SSL_CTX_use_certificate_chain_file(&ctx, tls_->cert_file.c_str()) == 1 &&
                 SSL_CTX_use_PrivateKey_file(&ctx, tls_->key_file.c_str(), SSL_FILETYPE_PEM) == 1;
        }) {
    // Each early return leaves the thread unstarted, so running() is false and the destructor has
    // nothing to stop.
    if (!tls_ || !server_.is_valid()) return;
    server_.Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "text/plain"); });
    // Bound before the thread starts, so the port is known, and is written before the other thread
    // exists.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only works once the accept loop runs.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  }
  // The thread uses server_, so it must have ended before the members are destroyed; a std::thread
  // destroyed while joinable would also end the program.
  ~Tls12Server() {
    if (!thread_.joinable()) return;
    server_.stop();
    thread_.join();
  }
  bool running() const { return thread_.joinable() && server_.is_running(); }
  int port() const { return port_; }
  std::string ca_file() const { return tls_ ? tls_->ca_file.string() : std::string(); }

 private:
  // The order of these members matters: the folder holds the certificate files, and the server is
  // set up from them.
  tarvo::testing::TempDir dir_;
  tl::expected<tarvo::testing::TestTlsFiles, std::string> tls_;
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
};

// A loopback port with nothing listening on it.
int closed_port() {
  // The address keeps port 0, so the system picks a free port on bind. getsockname reads which
  // one, and after the close a connection to it is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST_F(TurnHttpClientTest, AConnectionThatCannotBeMadeIsAConnectFailure) {
  Tls12Server tls12;
  // Without this check, a server that failed to start would turn the first case into a second
  // "nothing listening".
  ASSERT_TRUE(tls12.running());
  struct Case {
    const char* name;
    int port;
    std::string ca_file;
  };
  const Case cases[] = {
      {"a server that offers only TLS 1.2", tls12.port(), tls12.ca_file()},
      {"nothing listening", closed_port(), backend().ca_file().string()},
  };
  const auto http = client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Maps the public host to the case's port and gives the CA that goes with it, so that an
    // unknown certificate is not what fails the TLS 1.2 case.
    account::set_test_transport(account::TestTransport{
        std::string(tarvo::testing::kFakeBackendHost) + ":443:127.0.0.1:" + std::to_string(c.port), c.ca_file});
    const Outcome outcome = run(*http, get("/anything"), stop_.get_token());
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind, HttpErrorKind::kRequest);
    // The kind alone is the same as for silence before the head; this flag is what tells a
    // connection that was never made.
    EXPECT_TRUE(outcome.error->connect) << outcome.error->to_string();
    EXPECT_FALSE(outcome.error->timeout);
  }
  account::set_test_transport(account::TestTransport{backend().connect_to(), backend().ca_file().string()});
}

// Carries loopback connections to a port, counting them, and can cut every
// one it carries, the way a server drops a connection it kept idle.
class Relay {
 public:
  // A failed step returns with port_ still 0 and no thread started, which running() reports.
  explicit Relay(int target) : target_(target) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    accepting_ = std::thread([this] { accept_all(); });
  }

  // The order matters. Shutting the listener down wakes the accepting thread; once it is joined no
  // sockets or pumps are added, so the vectors can be walked without the lock. cut then ends the
  // pumps, and the sockets are closed last, because a number closed earlier could be reused while
  // a pump still reads it.
  ~Relay() {
    ::shutdown(listener_, SHUT_RDWR);
    if (accepting_.joinable()) accepting_.join();
    cut();
    for (std::thread& pump : pumps_) pump.join();
    for (const int fd : sockets_) ::close(fd);
    ::close(listener_);
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  bool running() const { return port_ != 0; }
  // Counts only connections that also reached the target.
  std::size_t accepted() const { return accepted_; }
  account::TestTransport transport(const std::string& ca_file) const {
    return {std::string(tarvo::testing::kFakeBackendHost) + ":443:127.0.0.1:" + std::to_string(port_), ca_file};
  }

  // Shuts the sockets down without closing them: the pumps wake and return while their numbers
  // stay valid. The listener is untouched, so new connections are still accepted.
  void cut() {
    const std::lock_guard lock(mutex_);
    for (const int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
  }

 private:
  void accept_all() {
    for (;;) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      // Connects before taking the lock, so that a slow connection does not block cut.
      const int server = tarvo::testing::connect_loopback(target_);
      const std::lock_guard lock(mutex_);
      sockets_.push_back(client);
      // The target did not answer: the client is hung up on and not counted, but stays in sockets_
      // to be closed by the destructor.
      if (server < 0) {
        ::shutdown(client, SHUT_RDWR);
        continue;
      }
      sockets_.push_back(server);
      ++accepted_;
      pumps_.emplace_back([client, server] { pump(client, server); });
    }
  }

  // Copies bytes both ways on one thread until either end closes or fails. It uses no member and
  // closes nothing; the sockets belong to the Relay.
  static void pump(int a, int b) {
    char buffer[16384];
    pollfd ends[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    for (;;) {
      if (::poll(ends, 2, -1) < 0) return;
      for (int i = 0; i < 2; ++i) {
        // Hang-ups and errors are set here even though only POLLIN was asked for; the read then
        // returns 0 or less and ends the pump.
        if (ends[i].revents == 0) continue;
        const ssize_t got = ::read(ends[i].fd, buffer, sizeof buffer);
        if (got <= 0) return;
        for (ssize_t sent = 0; sent < got;) {
          // send may take only part of the buffer, hence the loop. MSG_NOSIGNAL turns a closed
          // peer into an error, where SIGPIPE would kill the test program.
          const ssize_t wrote = ::send(ends[1 - i].fd, buffer + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
          if (wrote <= 0) return;
          sent += wrote;
        }
      }
    }
  }

  int target_;
  int listener_ = -1;
  int port_ = 0;
  // Atomic because the test reads it while the accepting thread counts.
  std::atomic<std::size_t> accepted_{0};
  // Guards sockets_ between the accepting thread and cut.
  std::mutex mutex_;
  std::vector<int> sockets_;
  std::vector<std::thread> pumps_;
  std::thread accepting_;
};

// Clients of successive turns, against a stand-in that keeps connections
// open as the real service does.
class TurnHttpConnectionReuseTest : public ::testing::Test {
 protected:
  // One server for all tests of the suite, held by a raw static pointer that TearDownTestSuite
  // deletes. The answer is set rather than queued because turns ask for the same route repeatedly.
  static void SetUpTestSuite() {
    tarvo::testing::FakeBackendOptions options;
    options.keep_alive = true;
    auto started = tarvo::testing::FakeBackend::start(std::move(options));
    ASSERT_TRUE(started) << started.error();
    backend_ = std::move(*started).release();
    backend_->set_answer("GET", "/reuse", {.body = "ok"});
  }

  static void TearDownTestSuite() {
    delete backend_;
    backend_ = nullptr;
  }

  // The relays end with each test, so the transport must not go on naming their ports.
  void TearDown() override { account::set_test_transport(std::nullopt); }

  static std::string ca_file() { return backend_->ca_file().string(); }
  static int port() { return backend_->port(); }

  // One turn: a client of its own, one request, and the client dropped.
  static std::optional<HttpClientError> turn(std::string authorization = "Bearer first") {
    // The client lives only for this call, so a connection used again by a later turn must have
    // been kept outside it.
    auto made = TurnHttpClient::create(30s);
    if (!made) return made.error();
    TransferRequest request{.method = "GET", .url = "https://api.tarvo.app/v1/reuse"};
    request.headers.emplace_back("Authorization", std::move(authorization));
    const std::stop_source stop;
    const Outcome outcome = run(**made, std::move(request), stop.get_token());
    if (outcome.error) return outcome.error;
    // A wrong body is returned as an error too, so that callers have one result to check.
    if (outcome.body != "ok") return HttpClientError{.kind = HttpErrorKind::kBody, .timeout = false, .connect = false, .detail = "unexpected body"};
    return std::nullopt;
  }

 private:
  static inline tarvo::testing::FakeBackend* backend_ = nullptr;
};

TEST_F(TurnHttpConnectionReuseTest, ALaterTurnReusesAConnectionOnlyForTheSameSettings) {
  struct Case {
    const char* name;
    // Changes what the second turn sends, or where.
    void (*second)(Relay& other, std::optional<tarvo::testing::ScopedEnv>& env, std::string& authorization);
    std::size_t connections_first;  // made through the first turn's relay
    std::size_t connections_other;  // made through the other relay
  };
  // One connection through the first relay means the second turn reused it, two that it opened
  // another there. With a proxy set the second still arrives at the first relay; with another
  // address it arrives at the other one, giving 1 and 1.
  const Case cases[] = {
      {"the same settings", [](Relay&, auto&, std::string&) {}, 1, 0},
      {"another credential", [](Relay&, auto&, std::string& authorization) { authorization = "Bearer second"; }, 2,
       0},
      {"a proxy set since", [](Relay&, auto& env, std::string&) { env.emplace("HTTPS_PROXY", "http://127.0.0.1:9"); },
       2, 0},
      {"another backend address",
       [](Relay& other, auto&, std::string&) { account::set_test_transport(other.transport(ca_file())); }, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Relays of its own: no engine kept by an earlier case matches them.
    Relay first(port());
    Relay other(port());
    ASSERT_TRUE(first.running() && other.running());
    account::set_test_transport(first.transport(ca_file()));
    const auto opened = turn();
    ASSERT_FALSE(opened) << opened->to_string();
    // Declared outside the callback so that the variable stays set during the second turn and is
    // restored at the end of the case.
    std::optional<tarvo::testing::ScopedEnv> env;
    std::string authorization = "Bearer first";
    c.second(other, env, authorization);
    const auto next = turn(authorization);
    ASSERT_FALSE(next) << next->to_string();
    EXPECT_EQ(first.accepted(), c.connections_first);
    EXPECT_EQ(other.accepted(), c.connections_other);
  }
}

TEST_F(TurnHttpConnectionReuseTest, ATurnAfterTheServerDroppedTheIdleConnectionMakesANewOne) {
  Relay relay(port());
  ASSERT_TRUE(relay.running());
  account::set_test_transport(relay.transport(ca_file()));
  const auto opened = turn();
  ASSERT_FALSE(opened) << opened->to_string();
  // The connection is cut while no turn uses it. The next turn must succeed all the same, with the
  // loss showing only in the count.
  relay.cut();
  const auto next = turn();
  ASSERT_FALSE(next) << next->to_string();
  EXPECT_EQ(relay.accepted(), 2u);
  // And the new connection is kept for the turn after.
  const auto third = turn();
  ASSERT_FALSE(third) << third->to_string();
  EXPECT_EQ(relay.accepted(), 2u);
}

}  // namespace
}  // namespace tarvo::assistant
