// Requests through a routed client against two HTTPS stand-ins on their own
// ports (two origins) and one plain HTTP stand-in: what a redirect does to
// method, body and headers, how far chains go, what crosses an origin, the
// one deadline of a call, and the network policy on every hop.

#include "http-client/handle/http_client.hpp"
#include "http-client/tests/log_capture.hpp"
#include "tests/support/http_stand_in.hpp"
#include "tests/support/proxy_stand_in.hpp"
#include "tests/support/wait.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <thread>

namespace tarvo::http_client {
namespace {

using testing::HttpStandIn;
using testing::SeenRequest;
using testing::StandInAnswer;

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The location is sent as given, so tests can pass a bare path as well as a full URL.
StandInAnswer redirect(int status, std::string location) { return {status, "", {{"Location", std::move(location)}}}; }

class RoutedClient : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = HttpStandIn::start().value();
    b_ = HttpStandIn::start().value();
    testing::HttpStandInOptions plain;
    plain.plain_http = true;
    plain_ = HttpStandIn::start(plain).value();
  }

  HttpClient client(HttpClientFactory factory = {}, ClientOptions options = {}) const {
    auto roots = parse_extra_root_certificate(read_file(a_->ca_file()) + read_file(b_->ca_file())).value();
    return build_routed_http_client(std::move(options), factory, RouteClass::Other, std::move(roots), std::nullopt);
  }

  // The last request the stand-in saw at `path`.
  static std::optional<SeenRequest> seen_at(const HttpStandIn& stand_in, const std::string& path) {
    std::optional<SeenRequest> last;
    // Later matches overwrite earlier ones. An empty result means the path was never requested,
    // which is how tests show that a hop was not sent.
    for (auto& request : stand_in.requests()) {
      if (request.path == path) last = std::move(request);
    }
    return last;
  }

  std::unique_ptr<HttpStandIn> a_;
  std::unique_ptr<HttpStandIn> b_;
  std::unique_ptr<HttpStandIn> plain_;
};

struct RedirectCase {
  int status;
  std::string method;
  bool streamed;
  std::string expected_method;  // at the target; empty: the redirect is the result
  bool body_kept;
  // Kept apart from body_kept because a GET has no body to keep and still carries its Content-Type
  // across a 302.
  bool body_headers_kept;
};

TEST_F(RoutedClient, RedirectsChangeMethodBodyAndHeadersByStatus) {
  // 301 and 302 turn POST into GET, and 303 does so for PUT but leaves HEAD alone, though its body
  // headers go all the same. 307 and 308 repeat method and body. A streamed body cannot be sent
  // twice, so there the 307 itself is handed back to the caller.
  const std::vector<RedirectCase> cases = {
      {301, "POST", false, "GET", false, false}, {302, "POST", false, "GET", false, false},
      {303, "PUT", false, "GET", false, false},  {303, "HEAD", false, "HEAD", false, false},
      {307, "POST", false, "POST", true, true},  {308, "POST", false, "POST", true, true},
      {307, "POST", true, "", false, false},     {302, "GET", false, "GET", false, true},
  };
  const HttpClient routed = client();
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} after {}{}", c.status, c.method, c.streamed ? " (streamed)" : ""));
    const std::string from = fmt::format("/redirect/{}", index);
    const std::string to = fmt::format("/target/{}", index++);
    a_->set_answer(from, redirect(c.status, to));
    Request request;
    request.method = c.method;
    request.url = a_->url(from);
    request.headers = {{"Content-Type", "text/plain"}, {"Content-Encoding", "identity"}, {"X-Kept", "yes"}};
    if (c.streamed) {
      // The flag makes the source good for one reading: the first call gives four bytes, the next
      // gives 0, which ends the body. It is shared so that copies of the function see the same
      // state.
      auto sent = std::make_shared<bool>(false);
      request.streamed_body = std::make_shared<StreamedBody>(StreamedBody{[sent](char* out, std::size_t size) {
        if (*sent || size < 4) return std::size_t{0};
        *sent = true;
        std::memcpy(out, "body", 4);
        return std::size_t{4};
      }, std::nullopt});
    } else if (c.method != "HEAD" && c.method != "GET") {
      request.body = "body";
    }
    auto response = routed.send(std::move(request));
    ASSERT_TRUE(response) << response.error().message();
    const auto target = seen_at(*a_, to);
    // With no expected method the redirect is the result, so there is no request at the target to
    // inspect.
    if (c.expected_method.empty()) {
      EXPECT_EQ(response->status, c.status);
      EXPECT_FALSE(target);
      continue;
    }
    EXPECT_EQ(response->status, 200);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->method, c.expected_method);
    EXPECT_EQ(target->body, c.body_kept ? "body" : "");
    EXPECT_EQ(target->header("X-Kept"), "yes");
    if (c.body_headers_kept) {
      EXPECT_EQ(target->header("Content-Type"), "text/plain");
    } else {
      // The test sets neither Content-Length nor Transfer-Encoding; either one would appear if the
      // second request were still framed as having a body.
      for (const char* name : {"Content-Type", "Content-Length", "Content-Encoding", "Transfer-Encoding"}) {
        EXPECT_FALSE(target->header(name)) << name;
      }
    }
  }
}

TEST_F(RoutedClient, ChainsStopAtTenRedirectsAndAtOtherSchemes) {
  // The loop gives /ten/10 a redirect too, which the end page set below replaces. Starting at
  // /ten/0 therefore takes exactly ten redirects, the most that is allowed, and /eleven/0 puts one
  // more in front.
  for (int i = 0; i < 11; ++i) {
    a_->set_answer(fmt::format("/ten/{}", i), redirect(302, fmt::format("/ten/{}", i + 1)));
  }
  a_->set_answer("/ten/10", {200, "end", {}});
  a_->set_answer("/eleven/0", redirect(302, "/ten/0"));
  a_->set_answer("/ftp", redirect(302, "ftp://127.0.0.1/"));
  a_->set_answer("/upper", redirect(302, fmt::format("HTTPS://localhost:{}/ten/10", a_->port())));
  // A byte outside ASCII makes the Location unusable, and the 302 comes back as an ordinary
  // response. An unsupported scheme, by contrast, is an error.
  a_->set_answer("/high-byte", redirect(302, "/ten/10\x80"));
  struct Case {
    std::string path;
    // No status means that the call must fail with exactly the message in error.
    std::optional<long> status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"/ten/0", 200, ""},
      {"/eleven/0", std::nullopt, "too many redirects"},
      {"/ftp", std::nullopt, "redirect target uses unsupported URL scheme: ftp"},
      {"/upper", 200, ""},
      {"/high-byte", 302, ""},
  };
  const HttpClient routed = client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Request request;
    request.url = a_->url(c.path);
    auto response = routed.send(std::move(request));
    if (c.status) {
      ASSERT_TRUE(response) << response.error().message();
      EXPECT_EQ(response->status, *c.status);
    } else {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().message(), c.error);
    }
  }
}

TEST_F(RoutedClient, CredentialsAndRefererFollowTheOrigin) {
  HttpClientFactory factory;
  factory.protect_sensitive_headers = true;
  const HttpClient routed = client(factory);
  // Header names are matched without regard to case: cookie2 is dropped as written here, and
  // X-Secret is covered by the lower-case x-secret in sensitive_headers.
  const HeaderMap credentials = {{"Authorization", "Bearer a"}, {"Cookie", "c=1"},  {"Proxy-Authorization", "Basic p"},
                                 {"WWW-Authenticate", "x"},     {"cookie2", "d=2"}, {"X-Secret", "s"},
                                 {"X-Plain", "p"}};
  const std::vector<std::string> dropped = {"Authorization", "Cookie", "Proxy-Authorization", "WWW-Authenticate",
                                            "cookie2", "X-Secret"};
  a_->set_answer("/cross/start", redirect(302, b_->url("/cross/landing")));
  a_->set_answer("/same/start", redirect(302, "/same/landing"));
  a_->set_answer("/down/start", redirect(302, plain_->url("/down/landing")));
  struct Case {
    std::string start;
    const HttpStandIn* lands_on;
    std::string landing;
    bool keeps_credentials;
    std::optional<std::string> referer;
  };
  // Crossing to another origin cuts the Referer to the origin and a slash. Within one origin it
  // keeps path and query but loses user:pw and #part. Going from https to http sends none.
  const std::vector<Case> cases = {
      {a_->url("/cross/start?q=1#part"), b_.get(), "/cross/landing", false,
       fmt::format("https://localhost:{}/", a_->port())},
      {fmt::format("https://user:pw@localhost:{}/same/start?q=1#part", a_->port()), a_.get(), "/same/landing", true,
       fmt::format("https://localhost:{}/same/start?q=1", a_->port())},
      {a_->url("/down/start"), plain_.get(), "/down/landing", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    Request request;
    request.url = c.start;
    request.headers = credentials;
    request.sensitive_headers = {"x-secret"};
    auto response = routed.send(std::move(request));
    ASSERT_TRUE(response) << response.error().message();
    const auto landed = seen_at(*c.lands_on, c.landing);
    ASSERT_TRUE(landed);
    EXPECT_EQ(landed->header("X-Plain"), "p");
    // One comparison serves both outcomes: the header must be present exactly when the hop stayed
    // within its origin.
    for (const auto& name : dropped) EXPECT_EQ(landed->header(name).has_value(), c.keeps_credentials) << name;
    EXPECT_EQ(landed->header("Referer"), c.referer);
  }
}

TEST_F(RoutedClient, AChangeOfProxyRouteDropsProxyAuthorization) {
  auto proxy = testing::ProxyStandIn::start().value();
  HttpClientFactory factory;
  factory.outbound_proxy_policy = OutboundProxyPolicy::RespectSystemProxy;
  const HttpClient routed = client(factory);
  // The cache is this client's own, so the first lookup reaches the reader below.
  routed.pool()->proxy_cache = std::make_shared<SystemProxyCache>([] { return std::chrono::steady_clock::now(); });
  // The desktop names the proxy for the first lookup and none afterwards:
  // the same origin, reached by another route.
  auto lookups = std::make_shared<std::atomic<int>>(0);
  routed.pool()->read_proxy_settings = [lookups, port = proxy->port()] {
    platform::DesktopProxySettings settings;
    // fetch_add returns the value before the addition, so only the first call sees 0 and names the
    // proxy. The test depends on the second hop looking up its route again instead of keeping the
    // first one.
    if (lookups->fetch_add(1) == 0) settings.proxy = fmt::format("https=127.0.0.1:{}", port);
    return tl::expected<platform::DesktopProxySettings, platform::DesktopProxyFailure>(settings);
  };
  a_->set_answer("/start", redirect(302, "/landing"));
  Request request;
  request.url = a_->url("/start");
  request.headers = {{"Proxy-Authorization", "Basic cHJveHk="}, {"Authorization", "Bearer kept"}};
  auto response = routed.send(std::move(request));
  ASSERT_TRUE(response) << response.error().message();
  // One entry in the log means the first hop was tunnelled and the second went direct.
  EXPECT_EQ(proxy->request_log().size(), 1u);
  const auto first = seen_at(*a_, "/start");
  const auto landed = seen_at(*a_, "/landing");
  ASSERT_TRUE(first && landed);
  // The origin itself received the header on the first hop, so its absence at /landing comes from
  // the change of route. Authorization belongs to the origin, which is unchanged, and stays.
  EXPECT_EQ(first->header("Proxy-Authorization"), "Basic cHJveHk=");
  EXPECT_FALSE(landed->header("Proxy-Authorization"));
  EXPECT_EQ(landed->header("Authorization"), "Bearer kept");
}

class RequestEventsOfRoutedClient : public RoutedClient {
 protected:
  // Being a fixture member, the capture is in place before the test body runs and sees the whole
  // call.
  CapturedLog log_;
};

TEST_F(RequestEventsOfRoutedClient, TheFinalEventNamesTheFirstMethodAndUrl) {
  a_->set_answer("/post", redirect(303, "/after"));
  Request request;
  request.method = "POST";
  request.url = a_->url("/post");
  request.body = "form";
  auto response = client().send(std::move(request));
  ASSERT_TRUE(response) << response.error().message();
  const auto completed = log_.lines_with("Request completed");
  // Two hops are made but one completion is logged. It pairs the method and URL the caller gave
  // with the status of the last hop, although that hop was a GET of /after.
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_NE(completed[0].find("method=POST url=" + a_->url("/post") + " status=200 OK"), std::string::npos)
      << completed[0];
}

TEST_F(RoutedClient, OneDeadlineForTheWholeCall) {
  const HttpClient routed = client();
  // A first request leaves a connection that could be reused, so the refusal below is not merely
  // the cost of connecting.
  Request warm;
  warm.url = a_->url("/warm");
  ASSERT_TRUE(routed.send(std::move(warm)));
  const std::size_t before = a_->request_count();

  Request spent;
  spent.url = a_->url("/never");
  // Zero means the time is already up, not that there is no limit; the unchanged request count
  // shows that nothing was sent.
  spent.total_timeout = std::chrono::milliseconds(0);
  auto refused = routed.send(std::move(spent));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "route-aware request timed out");
  EXPECT_EQ(a_->request_count(), before);

  a_->hold("/slow");
  constexpr auto kTimeout = std::chrono::milliseconds(400);
  Request slow;
  slow.url = a_->url("/slow");
  slow.total_timeout = kTimeout;
  const auto start = std::chrono::steady_clock::now();
  auto timed_out = routed.send(std::move(slow));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message(), "route-aware request timed out");
  EXPECT_LT(took, kTimeout + std::chrono::milliseconds(200));
  a_->release_held();
}

// Copies of the returned policy share one state through the pointer, which is what lets a test
// reach the leases of a client already built.
NetworkPolicy managed_policy(PolicyMode mode) {
  NetworkPolicy policy;
  policy.state = std::make_shared<common::PoisonMutex<NetworkPolicyState>>(NetworkPolicyState{std::move(mode), {}, 0});
  return policy;
}

TEST_F(RoutedClient, ARevocationDuringAHopEndsTheCallAndClosesItsConnection) {
  HttpClientFactory factory;
  factory.network_policy = managed_policy(Unrestricted{});
  const HttpClient routed = client(factory);
  a_->hold("/held");
  std::optional<HttpClientResult> result;
  // send blocks while the answer is held, so it needs a thread of its own. That thread writes
  // result, and the test reads it only after join.
  std::thread caller([&] {
    Request request;
    request.url = a_->url("/held");
    result = routed.send(std::move(request));
  });
  // Revoking before the request is on its way would test a refusal at the start instead of an
  // interruption.
  ASSERT_TRUE(a_->wait_until_held());
  {
    // The guard lives only in this block, so the state is unlocked before join and cannot keep the
    // calling thread waiting.
    auto state = std::move(*factory.network_policy.state->lock());
    for (const auto& lease : state->leases) {
      // Leases are held weakly: one whose call is already over locks to null and is skipped.
      if (auto live = lease.lock()) live->revoke();
    }
  }
  caller.join();
  // The outer test asks whether the thread stored a result, the inner one whether that result is
  // an error.
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error().message(), "application network permission was revoked");
  a_->release_held();
}

TEST_F(RoutedClient, ARedirectOutsideTheRestrictedHostsIsRefusedBeforeItIsSent) {
  HttpClientFactory factory;
  factory.network_policy = managed_policy(Restricted{{"localhost"}});
  a_->set_answer("/out", redirect(302, fmt::format("https://127.0.0.1:{}/landing", b_->port())));
  Request request;
  request.url = a_->url("/out");
  auto response = client(factory).send(std::move(request));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(), "destination denied by application network policy");
  // The count shows that the refusal came before anything reached the second origin, not after its
  // answer.
  EXPECT_EQ(b_->request_count(), 0u);
}

}  // namespace
}  // namespace tarvo::http_client
