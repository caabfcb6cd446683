// Integrated proxy authentication against a throwaway Kerberos realm and a
// proxy stand-in that verifies Negotiate tokens with gss_accept_sec_context:
// the whole road through the net probe and the desktop's proxy settings,
// the tunnel's early bytes, the local socket's fresh authentication per
// connection, its names and its refusals, the relay's refusal of strangers
// and the deadlines.

#include "http-client/handle/http_client.hpp"
#include "http-client/proxy_auth/proxy_auth_pipe.hpp"
#include "http-client/proxy_auth/tunnel_relay.hpp"
#include "http-client/tests/log_capture.hpp"
#include "http-client/tests/net_probe_run.hpp"
#include "platform/local_socket.hpp"
#include "platform/unix_socket.hpp"
#include "tests/support/http_stand_in.hpp"
#include "tests/support/kerberos_realm.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/proxy_stand_in.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <fstream>

namespace tarvo::http_client {
namespace {

constexpr std::string_view kPlainRequest = "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";

// Blocks until the peer closes or the receive fails; both end the loop, and the bytes read so far
// are returned without telling the two apart.
std::string read_to_end(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

class ProxyAuth : public ::testing::Test {
 protected:
  // The realm is started once for the suite, not once per test. Its variables are set in this
  // process, because the tunnels opened directly by the tests look for their ticket here.
  static void SetUpTestSuite() {
    auto realm = testing::KerberosRealm::start("localhost");
    ASSERT_TRUE(realm) << realm.error();
    // Ownership moves to a raw static pointer, so TearDownTestSuite decides when the realm ends,
    // not static destruction.
    realm_ = std::move(*realm).release();
    runtime_dir_ = new testing::TempDir();
    for (const auto& [name, value] : realm_->environment()) env_.push_back(new testing::ScopedEnv(name.c_str(), value));
    env_.push_back(new testing::ScopedEnv("XDG_RUNTIME_DIR", runtime_dir_->path().string()));
  }
  static void TearDownTestSuite() {
    // Deleted last to first, as nested scopes would unwind, and before the directory and the realm
    // that the variables refer to.
    for (auto it = env_.rbegin(); it != env_.rend(); ++it) delete *it;
    env_.clear();
    delete runtime_dir_;
    delete realm_;
  }

  void SetUp() override {
    // A new target for each test keeps request counts exact: a count of 2 can only come from the
    // test that reads it.
    target_ = testing::HttpStandIn::start([] {
                testing::HttpStandInOptions plain;
                plain.plain_http = true;
                return plain;
              }()).value();
  }

  // The early bytes are sent by the proxy right behind its successful answer. The second argument
  // limits how many requests it answers at all; SIZE_MAX amounts to no limit, 0 makes it silent
  // from the start.
  std::unique_ptr<testing::ProxyStandIn> negotiating_proxy(std::string early = {}, std::size_t answered = SIZE_MAX) {
    testing::ProxyStandInOptions options;
    options.negotiate_keytab = realm_->service_keytab();
    options.after_established = std::move(early);
    options.answered_requests = answered;
    return testing::ProxyStandIn::start(options).value();
  }

  // The 20 seconds are generous, so that a slow machine does not fail the tests that expect
  // success; the deadline test replaces them with 300 ms.
  ProxyAuthPipeSettings settings_for(const testing::ProxyStandIn& proxy) const {
    return ProxyAuthPipeSettings{fmt::format("http://localhost:{}", proxy.port()),
                                 common::Url::parse(target_->url("/")).value(), std::nullopt,
                                 std::chrono::milliseconds(20'000)};
  }

  // Requests that proved nothing are logged as empty entries, which never equal the principal. A
  // log of nothing, nothing, user therefore counts as 1.
  static std::size_t verified(const testing::ProxyStandIn& proxy) {
    std::size_t count = 0;
    for (const auto& principal : proxy.authenticated_log()) count += principal == realm_->user_principal() ? 1 : 0;
    return count;
  }

  static testing::KerberosRealm* realm_;
  static testing::TempDir* runtime_dir_;
  static std::vector<testing::ScopedEnv*> env_;
  std::unique_ptr<testing::HttpStandIn> target_;
};

testing::KerberosRealm* ProxyAuth::realm_ = nullptr;
testing::TempDir* ProxyAuth::runtime_dir_ = nullptr;
std::vector<testing::ScopedEnv*> ProxyAuth::env_;

TEST_F(ProxyAuth, ARequestThroughTheDesktopsNegotiatingProxySucceeds) {
  auto https = testing::HttpStandIn::start().value();
  auto proxy = negotiating_proxy();
  testing::TempDir config;
  std::filesystem::create_directories(config / "glib-2.0" / "settings");
  // The desktop's manual proxy settings, written as a GSettings keyfile. The empty ignore-hosts
  // list matters: a default that exempts localhost would let the request go past the proxy.
  std::ofstream(config / "glib-2.0" / "settings" / "keyfile")
      << "[system/proxy]\nmode='manual'\nignore-hosts=@as []\n[system/proxy/https]\nhost='localhost'\nport="
      << proxy->port() << "\n";
  // The probe gets the realm's variables explicitly, together with the settings backend and folder
  // that lead it to the keyfile above.
  Env env = realm_->environment();
  env.emplace_back("GSETTINGS_BACKEND", "keyfile");
  env.emplace_back("XDG_CONFIG_HOME", config.path().string());
  env.emplace_back("XDG_RUNTIME_DIR", runtime_dir_->path().string());
  auto run = probe_lines({"--url", https->url("/"), "--ca-certificate", https->ca_file().string(),
                          "--respect-system-proxy"},
                         env);
  ASSERT_EQ(run.lines.size(), 1u) << run.log;
  EXPECT_EQ(run.lines[0]["status"], 200) << run.lines[0].dump() << run.log;
  const auto lines = proxy->request_log();
  const auto proved = proxy->authenticated_log();
  // At least two CONNECTs are needed before the first and last log entries can stand for the
  // attempt without a token and the one with it.
  ASSERT_GE(lines.size(), 2u);
  for (const auto& line : lines) EXPECT_EQ(line, fmt::format("CONNECT localhost:{} HTTP/1.1", https->port()));
  // The client's own CONNECT and libcurl's first carry no token; the last
  // one carries the user's, verified by the proxy.
  EXPECT_EQ(proved.front(), std::nullopt);
  EXPECT_EQ(proved.back(), realm_->user_principal());
  EXPECT_EQ(verified(*proxy), 1u);
  EXPECT_EQ(https->request_count(), 1u);
}

TEST_F(ProxyAuth, ANegotiationFailureThroughTheSocketSwitchesStacksWithoutRemembering) {
  testing::HttpStandInOptions tls12;
  // The server goes no higher than TLS 1.2 while the OpenSSL configuration written below demands
  // at least 1.3, so a client that honours it cannot agree on a version.
  tls12.max_tls_version = TLS1_2_VERSION;
  auto https = testing::HttpStandIn::start(tls12).value();
  auto proxy = negotiating_proxy();
  testing::TempDir config;
  std::filesystem::create_directories(config / "glib-2.0" / "settings");
  std::ofstream(config / "glib-2.0" / "settings" / "keyfile")
      << "[system/proxy]\nmode='manual'\nignore-hosts=@as []\n[system/proxy/https]\nhost='localhost'\nport="
      << proxy->port() << "\n";
  std::ofstream(config / "openssl.cnf") << "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = tls\n"
                                           "[tls]\nMinProtocol = TLSv1.3\n";
  Env env = realm_->environment();
  env.emplace_back("GSETTINGS_BACKEND", "keyfile");
  env.emplace_back("XDG_CONFIG_HOME", config.path().string());
  env.emplace_back("XDG_RUNTIME_DIR", runtime_dir_->path().string());
  // Set for the probe only; this process, which also runs the TLS server, keeps its own OpenSSL
  // configuration.
  env.emplace_back("OPENSSL_CONF", (config / "openssl.cnf").string());
  auto run = probe_lines({"--url", https->url("/"), "--ca-certificate", https->ca_file().string(),
                          "--respect-system-proxy", "--count", "2"},
                         env);
  ASSERT_EQ(run.lines.size(), 2u) << run.log;
  EXPECT_EQ(run.lines[0]["status"], 200) << run.lines[0].dump() << run.log;
  EXPECT_EQ(run.lines[1]["status"], 200) << run.lines[1].dump() << run.log;
  // A switch made through the socket is not remembered: the second request
  // meets the same refusal and switches again.
  EXPECT_EQ(occurrences(run.log, "HTTP client switched to velora after a TLS protocol negotiation failure"), 2u)
      << run.log;
  // One failed handshake for each of the two requests. Had the first switch been remembered, the
  // second request would have gone straight to the other stack and left this at 1.
  EXPECT_EQ(https->failed_handshakes(), 2u);
  EXPECT_EQ(https->request_count(), 2u);
}

TEST_F(ProxyAuth, BytesAfterTheProxysAnswerComeOutOfTheTunnelFirst) {
  // These six bytes arrive on the same connection as the answer to CONNECT, so whatever reads that
  // answer may already have taken them in and must hand them on.
  auto proxy = negotiating_proxy("early!");
  auto tunnel = authenticate_with_deadline(settings_for(*proxy));
  ASSERT_TRUE(tunnel) << tunnel.error().message();
  std::string early;
  char buffer[64];
  while (early.size() < 6) {
    // Asks only for what is still missing, so nothing behind the six bytes is swallowed: after a
    // read of 2, the next asks for at most 4.
    const long got = tunnel->read(buffer, 6 - early.size());
    ASSERT_GT(got, 0);
    early.append(buffer, static_cast<std::size_t>(got));
  }
  EXPECT_EQ(early, "early!");
  // The tunnel must still carry an ordinary exchange once the early bytes have been taken out.
  ASSERT_TRUE(tunnel->write_all(kPlainRequest.data(), kPlainRequest.size()));
  std::string answer;
  for (long got; (got = tunnel->read(buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(got));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  EXPECT_EQ(verified(*proxy), 1u);
}

// With a ticket, Negotiate stays first where the proxy offers NTLM too,
// whichever it names first: NTLM is never sent.
TEST_F(ProxyAuth, AProxyOfferingNtlmTooIsSignedInToWithTheTicket) {
  // Both orders are tried, since a client that simply took the first scheme offered would pass
  // with one of them and fail with the other.
  for (const bool ntlm_first : {false, true}) {
    testing::ProxyStandInOptions options;
    options.negotiate_keytab = realm_->service_keytab();
    options.ntlm_secret = "the domain's cached credentials";
    options.offered_schemes = ntlm_first ? std::vector<std::string>{"NTLM", "Negotiate"}
                                         : std::vector<std::string>{"Negotiate", "NTLM"};
    auto proxy = testing::ProxyStandIn::start(options).value();
    auto tunnel = authenticate_with_deadline(settings_for(*proxy));
    ASSERT_TRUE(tunnel) << tunnel.error().message();
    EXPECT_EQ(proxy->authenticated_log().back(), realm_->user_principal());
    for (const auto& scheme : proxy->authorization_log()) {
      // Empty entries are let through because a CONNECT may go out with no credentials; what must
      // not turn up is a scheme other than Negotiate.
      EXPECT_TRUE(scheme.empty() || scheme == "Negotiate") << scheme;
    }
  }
}

// A proxy that answers the ticket's token with 407 again and offers no
// NTLM: the tunnel says the ticket was refused, and a request through the
// client keeps the proxy's 407 as its error with that reason in the log.
TEST_F(ProxyAuth, ATicketTheProxyRefusesIsNamedAsTheReason) {
  testing::ProxyStandInOptions refusing;
  refusing.offered_schemes = {"Negotiate"};
  auto proxy = testing::ProxyStandIn::start(refusing).value();
  auto tunnel = authenticate_with_deadline(settings_for(*proxy));
  ASSERT_FALSE(tunnel);
  EXPECT_EQ(tunnel.error().message(), kNegotiateSignInRefused);
  const auto schemes = proxy->authorization_log();
  // The refusal text alone would not prove that a ticket was used, so the log must also show a
  // Negotiate attempt.
  EXPECT_NE(std::find(schemes.begin(), schemes.end(), "Negotiate"), schemes.end()) << "no token was sent";

  // Capturing starts only now, so that the direct attempt above cannot add to the single line
  // expected at the end.
  CapturedLog log;
  HttpClientFactory factory;
  factory.outbound_proxy_policy = OutboundProxyPolicy::RespectSystemProxy;
  HttpClient client = build_routed_http_client({}, factory, RouteClass::Other, std::nullopt, std::nullopt);
  // A cache of its own and a reader that returns fixed settings point the client at this proxy,
  // whatever the desktop running the test is set to.
  client.pool()->proxy_cache = std::make_shared<SystemProxyCache>([] { return std::chrono::steady_clock::now(); });
  client.pool()->read_proxy_settings = [port = proxy->port()] {
    platform::DesktopProxySettings manual;
    manual.proxy = fmt::format("https=localhost:{}", port);
    return tl::expected<platform::DesktopProxySettings, platform::DesktopProxyFailure>(manual);
  };
  Request request;
  // Nothing has to listen on port 9: the proxy refuses the CONNECT, so the target is never
  // dialled. The https scheme is what makes the client ask for a tunnel.
  request.url = "https://localhost:9/";
  auto response = client.send(std::move(request));
  ASSERT_FALSE(response);
  EXPECT_TRUE(is_proxy_authentication_required(response.error())) << response.error().message();
  EXPECT_EQ(log.lines_with(fmt::format("proxy sign-in failed: {}", kNegotiateSignInRefused)).size(), 1u);
}

TEST_F(ProxyAuth, EverySocketConnectionAfterTheFirstAuthenticatesAnew) {
  auto proxy = negotiating_proxy();
  const auto settings = settings_for(*proxy);
  auto tunnel = authenticate_with_deadline(settings);
  ASSERT_TRUE(tunnel) << tunnel.error().message();
  // The tunnel already signed in is handed over to the pipe, which keeps it for the first
  // connection; the settings let it open further ones.
  auto pipe = ProxyAuthPipe::open(next_proxy_auth_pipe_name(), settings, std::move(*tunnel));
  ASSERT_TRUE(pipe) << pipe.error().message();
  // Opening the pipe must not sign in again: the one proof is that of the tunnel made above.
  EXPECT_EQ(verified(*proxy), 1u);
  for (int connection = 1; connection <= 2; ++connection) {
    auto socket = platform::connect_unix_socket((*pipe)->path());
    ASSERT_TRUE(socket && *socket);
    // With MSG_NOSIGNAL a peer that has already closed shows up as a failed send here, not as a
    // SIGPIPE that ends the whole test program.
    ASSERT_EQ(::send((*socket)->fd(), kPlainRequest.data(), kPlainRequest.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(kPlainRequest.size()));
    EXPECT_TRUE(read_to_end((*socket)->fd()).starts_with("HTTP/1.1 200"));
    // The first connection uses the ready tunnel, so the count stays at 1; the second needs a
    // sign-in of its own and brings it to 2. Reading the answer to its end first means that
    // sign-in is over.
    EXPECT_EQ(verified(*proxy), static_cast<std::size_t>(connection));
  }
  EXPECT_EQ(target_->request_count(), 2u);
}

TEST_F(ProxyAuth, SocketNamesCountUpWithinTheProcess) {
  const std::string prefix = fmt::format("parvi-proxy-auth-{}-", ::getpid());
  const std::string first = next_proxy_auth_pipe_name();
  const std::string second = next_proxy_auth_pipe_name();
  ASSERT_TRUE(first.starts_with(prefix) && second.starts_with(prefix)) << first;
  // Compared with each other and not with a fixed start, because other tests in the same process
  // take names too: a suffix of 7 must be followed by 8.
  EXPECT_EQ(std::stoull(second.substr(prefix.size())), std::stoull(first.substr(prefix.size())) + 1);
}

TEST_F(ProxyAuth, ANameAlreadyBoundIsNotTakenOver) {
  auto proxy = negotiating_proxy();
  const auto settings = settings_for(*proxy);
  const std::string name = next_proxy_auth_pipe_name();
  // Binds the name first and holds it to the end of the test, so that opening the pipe meets a
  // socket in use.
  auto taken = platform::bind_local_socket(proxy_auth_pipe_folder().value() / name);
  ASSERT_TRUE(taken) << taken.error().text;
  auto tunnel = authenticate_with_deadline(settings);
  ASSERT_TRUE(tunnel) << tunnel.error().message();
  auto pipe = ProxyAuthPipe::open(name, settings, std::move(*tunnel));
  ASSERT_FALSE(pipe);
  EXPECT_NE(pipe.error().message().find("Address already in use"), std::string::npos) << pipe.error().message();
  // The failed open must leave the other owner's socket file in place; removing it while cleaning
  // up would cut that owner off.
  EXPECT_TRUE(std::filesystem::exists(proxy_auth_pipe_folder().value() / name));
}

TEST_F(ProxyAuth, OnlyLibcurlsOwnSocketReachesTheRelay) {
  auto proxy = negotiating_proxy();
  // The test enters no address here, so the connection made below is not one the relay was told to
  // expect. Declared before the relay, it also outlives it.
  PendingAddress pending;
  auto relay = TunnelRelay::start(RelayRoute{"localhost", static_cast<std::uint16_t>(proxy->port()), false, {}}, pending);
  ASSERT_TRUE(relay);
  const int stranger = testing::connect_loopback((*relay)->port());
  ASSERT_GE(stranger, 0);
  ::send(stranger, kPlainRequest.data(), kPlainRequest.size(), MSG_NOSIGNAL);
  char byte = 0;
  // Both an orderly close (0) and a reset (-1) count as refusal, since closing a connection with
  // unread bytes can produce a reset. Only a received byte would fail.
  EXPECT_LE(::recv(stranger, &byte, 1, 0), 0);
  ::close(stranger);
  // The stranger's request must not have been passed on: the proxy has seen nothing at all.
  EXPECT_TRUE(proxy->request_log().empty());
}

// The log is captured from before the test body opens a pipe until after its locals are gone, so
// the end of every connection can be counted.
class PipeEvents : public ProxyAuth {
 protected:
  std::size_t ended_with(std::string_view kind) const {
    return log_.lines_with(fmt::format("Windows proxy pipe ended kind={}", kind)).size();
  }
  CapturedLog log_;
};

// A client in another process: prints how many bytes it got back.
std::string connect_from_child(const std::string& path, std::vector<std::string> prefix) {
  std::vector<std::string> args = std::move(prefix);
  // Prints 0 both when the socket is closed without a byte and when sending or receiving fails.
  // The connect stands outside the try, so a socket that cannot be reached prints nothing to
  // standard output, and an expected "0\n" also proves that the connection was made.
  args.insert(args.end(), {"/usr/bin/python3", "-c",
                           "import socket,sys\n"
                           "s=socket.socket(socket.AF_UNIX)\n"
                           "s.connect(sys.argv[1])\n"
                           "try:\n"
                           "  s.sendall(b'GET / HTTP/1.1\\r\\nHost: x\\r\\n\\r\\n')\n"
                           "  print(len(s.recv(100)))\n"
                           "except OSError:\n"
                           "  print(0)\n",
                           path});
  testing::ChildProcess child(args);
  // The output is read to its end before the wait, so the child cannot hang on a full pipe while
  // this side waits for it to exit.
  const int out = child.take_output();
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = ::read(out, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  ::close(out);
  child.wait();
  return text;
}

TEST_F(PipeEvents, AnotherProcessIsClosedBeforeAnythingIsServed) {
  auto proxy = negotiating_proxy();
  const auto settings = settings_for(*proxy);
  auto tunnel = authenticate_with_deadline(settings);
  ASSERT_TRUE(tunnel) << tunnel.error().message();
  auto pipe = ProxyAuthPipe::open(next_proxy_auth_pipe_name(), settings, std::move(*tunnel));
  ASSERT_TRUE(pipe);
  // Let the unprivileged user reach the socket, so that only the peer check stands in its way.
  const auto folder = proxy_auth_pipe_folder().value();
  // Execute permission on both folders lets another user pass through them without listing them,
  // and connecting to a Unix socket needs write permission on the socket file itself.
  ASSERT_EQ(::chmod(runtime_dir_->path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
  ASSERT_EQ(::chmod((*pipe)->path().c_str(), 0666), 0);
  // Run as the same user but in another process, so file permissions and a matching user id are
  // not enough to be served.
  EXPECT_EQ(connect_from_child((*pipe)->path(), {}), "0\n");
  // setpriv needs the privilege to change ids; without it the child never runs and the output is
  // empty, not "0\n".
  EXPECT_EQ(connect_from_child((*pipe)->path(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}),
            "0\n");
  ::chmod(folder.c_str(), 0700);
  ::chmod(runtime_dir_->path().c_str(), 0700);
  // The pipe may log a refusal only after the child has gone, so the two lines are waited for.
  EXPECT_TRUE(testing::wait_until([&] { return ended_with("PermissionDenied") == 2; }));
  // Neither took the first tunnel nor started an authentication.
  EXPECT_EQ(verified(*proxy), 1u);
  // The first tunnel must still be unused: this process is served through it, and the count of
  // proofs stays at 1.
  auto own = platform::connect_unix_socket((*pipe)->path());
  ASSERT_TRUE(own && *own);
  ::send((*own)->fd(), kPlainRequest.data(), kPlainRequest.size(), MSG_NOSIGNAL);
  EXPECT_TRUE(read_to_end((*own)->fd()).starts_with("HTTP/1.1 200"));
  EXPECT_EQ(verified(*proxy), 1u);
}

TEST_F(ProxyAuth, ANeverAnsweringProxyRunsOutOfTime) {
  // Zero answered requests: the proxy accepts the CONNECT but never replies, so only the 300 ms
  // deadline can end the attempt.
  auto silent = negotiating_proxy({}, 0);
  auto settings = settings_for(*silent);
  settings.timeout = std::chrono::milliseconds(300);
  auto tunnel = authenticate_with_deadline(settings);
  ASSERT_FALSE(tunnel);
  EXPECT_EQ(tunnel.error().kind(), IoErrorKind::TimedOut);
  EXPECT_EQ(tunnel.error().message(), "proxy authentication timed out");

  // The client's own CONNECT gets its challenge; libcurl's never an answer.
  auto refusing_then_silent = negotiating_proxy({}, 1);
  HttpClientFactory factory;
  factory.outbound_proxy_policy = OutboundProxyPolicy::RespectSystemProxy;
  ClientOptions options;
  // Here the limit comes from the client's connect timeout, which has to cover the sign-in at the
  // proxy as well.
  options.connect_timeout = std::chrono::milliseconds(300);
  HttpClient client = build_routed_http_client(options, factory, RouteClass::Other, std::nullopt, std::nullopt);
  client.pool()->proxy_cache = std::make_shared<SystemProxyCache>([] { return std::chrono::steady_clock::now(); });
  client.pool()->read_proxy_settings = [port = refusing_then_silent->port()] {
    platform::DesktopProxySettings manual;
    manual.proxy = fmt::format("https=localhost:{}", port);
    return tl::expected<platform::DesktopProxySettings, platform::DesktopProxyFailure>(manual);
  };
  Request request;
  request.url = "https://localhost:9/";
  auto response = client.send(std::move(request));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(), "route-aware request timed out");
  // Both CONNECTs are in the log though only one was answered, which shows that the time ran out
  // during the sign-in and not before it.
  EXPECT_EQ(refusing_then_silent->request_log().size(), 2u);
}

}  // namespace
}  // namespace tarvo::http_client
